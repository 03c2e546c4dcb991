// Lattice lines, node discs, labels and markers of the pattern view.
#include "editors/sequencer/PatternLayerPainter.h"

#include "editors/sequencer/EditorColors.h"

#include <QFont>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QPainterPath>
#include <QPen>

#include <array>
#include <cmath>
#include <optional>

namespace wendlethorn::editors {

namespace {

using sequencer::kRecordBytes;
using sequencer::nodeIndex;

// Paints the grid from its raw bytes in two independent passes. drawLatticeLines gathers the joins
// into one path and strokes it once, while drawNodes goes node by node and lays the disc, label,
// direction glyph and marks over each other in that order. Both skip nodes by the same bypass bit,
// so with the same cells no line ends where a disc is left out. No state is kept between calls,
// but the painter's pen and brush stay changed afterwards.
std::uint8_t fieldByte(const GridBytes& cells, std::int64_t row, std::int64_t col,
                       std::int64_t byte) {
    return cells[static_cast<std::size_t>(nodeIndex(row, col) * kRecordBytes + byte)];
}

bool bypassedIn(const GridBytes* cells, std::int64_t row, std::int64_t col) {
    return cells != nullptr && (fieldByte(*cells, row, col, sequencer::kBypassByte) & 1) != 0;
}

// Text is laid out at this pixel size and scaled, so any fractional size draws exactly.
constexpr double kReferenceTextSize = 100.0;

// drawCenteredText measures with this font and scales the result; hinting is off because glyphs
// fitted to whole pixels at size 100 would not scale evenly.
QFont labelFont() {
    QFont font = QGuiApplication::font();
    font.setPixelSize(static_cast<int>(kReferenceTextSize));
    font.setWeight(QFont::DemiBold);
    font.setHintingPreference(QFont::PreferNoHinting);
    return font;
}

QPen markerPen(const QColor& colour, double width) {
    QPen pen(colour, width);
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    return pen;
}

// (ux, uy) is a unit vector along an axis, with y growing downwards. The shaft runs 0.8 s to
// either side of the centre, and the head's arms go back from the tip at 45 degrees. With s = 10
// and (0, -1) the tip lies 8 above the centre and the arms end 4.5 to each side, 4.5 below the
// tip.
void strokeArrow(QPainterPath& path, const QPointF& c, double s, double ux, double uy) {
    const QPointF tip(c.x() + 0.8 * s * ux, c.y() + 0.8 * s * uy);
    path.moveTo(c.x() - 0.8 * s * ux, c.y() - 0.8 * s * uy);
    path.lineTo(tip);
    const double a = 0.45 * s;
    path.moveTo(tip.x() + a * (-ux - uy), tip.y() + a * (ux - uy));
    path.lineTo(tip);
    path.lineTo(tip.x() + a * (uy - ux), tip.y() + a * (-uy - ux));
}

// k is +1 for a turn to the right and -1 for its mirror image. It flips the stem, the tip and the
// head together, so each x offset must carry it. With s = 10 and k = +1 the stem stands 4 left of
// the centre and the tip 6.5 right of it.
void turnArrow(QPainterPath& path, const QPointF& c, double s, double k) {
    const double stemX = c.x() - 0.4 * s * k;
    const QPointF tip(c.x() + 0.65 * s * k, c.y() - 0.3 * s);
    path.moveTo(stemX, c.y() + 0.75 * s);
    path.lineTo(stemX, c.y() - 0.3 * s);
    path.lineTo(tip);
    const double h = 0.45 * s * k;
    path.moveTo(tip.x() - h, tip.y() + h);
    path.lineTo(tip);
    path.lineTo(tip.x() - h, tip.y() - h);
}

void uTurn(QPainterPath& path, const QPointF& c, double s) {
    const double a = 0.45 * s;
    const double top = c.y() - 0.15 * s;
    path.moveTo(c.x() - a, c.y() + 0.75 * s);
    path.lineTo(c.x() - a, top);
    // Control points 4a/3 above the legs make the curve peak at exactly a, close to a half circle
    // of radius a.
    path.cubicTo(c.x() - a, top - 4 * a / 3, c.x() + a, top - 4 * a / 3, c.x() + a, top);
    path.lineTo(c.x() + a, c.y() + 0.6 * s);
    path.moveTo(c.x(), c.y() + 0.6 * s - a);
    path.lineTo(c.x() + a, c.y() + 0.6 * s);
    path.lineTo(c.x() + 2 * a, c.y() + 0.6 * s - a);
}

} // namespace

QString noteLabel(int note) {
    static constexpr std::array<const char*, 12> kNames{"C",  "C#", "D",  "D#", "E",  "F",
                                                        "F#", "G",  "G#", "A",  "A#", "B"};
    // In C++ the remainder of a negative note is negative, so 12 is added before the second
    // remainder to keep the array index in 0 to 11.
    const int pitchClass = ((note % 12) + 12) % 12;
    // Taking the pitch class off first makes the division exact, so negative notes do not round
    // towards zero: -1 gives B, (-1 - 11) / 12 - 1 = -2.
    const int octave = (note - pitchClass) / 12 - 1;
    return QString::fromLatin1(kNames[static_cast<std::size_t>(pitchClass)]) +
           QString::number(octave);
}

QString nodeLabel(const GridBytes& cells, std::int64_t row, std::int64_t col) {
    const int stored = fieldByte(cells, row, col, sequencer::kNoteByte);
    // A stored 0 means unset, so it never shows as "C-1": row 0 falls back to 48, "C3", and row 7
    // to 55, "G3".
    return noteLabel(stored != 0 ? stored : 48 + static_cast<int>(row));
}

void drawCenteredText(QPainter& painter, const QString& text, const QPointF& centre, double size,
                      const QColor& colour) {
    const QFont font = labelFont();
    const QFontMetricsF metrics(font);
    const double scale = size / kReferenceTextSize;
    const double width = metrics.horizontalAdvance(text) * scale;
    const double height = metrics.height() * scale;
    painter.save();
    // The offset uses scaled sizes and so must come before scale(); after it, drawing is in the
    // font's 100-pixel units, which is why the baseline below takes the unscaled ascent.
    painter.translate(centre.x() - width / 2, centre.y() - height / 2);
    painter.scale(scale, scale);
    painter.setFont(font);
    painter.setPen(colour);
    painter.drawText(QPointF(0, metrics.ascent()), text);
    painter.restore();
}

void drawLatticeLines(QPainter& painter, const PatternGeometry& g, const GridBytes* cells,
                      bool walls) {
    QPainterPath path;
    // One line of 8 nodes: position i of line `line` is a (row, col).
    const auto walk = [&](auto nodeOf) {
        // Last non-bypassed position on this line. It starts empty in each walk, so no segment
        // runs from one row or column into the next.
        std::optional<int> previous;
        for (int i = 0; i < 8; ++i) {
            const sequencer::NodeCoord n = nodeOf(i);
            if (bypassedIn(cells, n.row, n.col)) {
                continue;
            }
            // With only position 3 bypassed, 2 is joined straight to 4 when walls are off; with
            // walls on, 2 is not 4 - 1 and the gap stays open.
            if (previous && (!walls || *previous == i - 1)) {
                const sequencer::NodeCoord p = nodeOf(*previous);
                path.moveTo(g.nodeCenter(p.row, p.col));
                path.lineTo(g.nodeCenter(n.row, n.col));
            }
            previous = i;
        }
    };
    for (std::int64_t row = 7; row >= 0; --row) {
        walk([row](int i) { return sequencer::NodeCoord{row, i}; });
    }
    for (std::int64_t col = 0; col < 8; ++col) {
        walk([col](int i) { return sequencer::NodeCoord{7 - i, col}; });
    }

    QPen pen(Qt::white, g.lineWidth);
    pen.setCapStyle(Qt::FlatCap);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(path);
}

void drawNodes(QPainter& painter, const PatternGeometry& g, const GridBytes* cells) {
    const double r = g.nodeRadius;
    QPen outline(Qt::white, g.lineWidth);
    for (std::int64_t row = 7; row >= 0; --row) {
        for (std::int64_t col = 0; col < 8; ++col) {
            if (bypassedIn(cells, row, col)) {
                continue;
            }
            const QPointF c = g.nodeCenter(row, col);
            const bool enabled =
                cells != nullptr && (fieldByte(*cells, row, col, sequencer::kEnabledDropByte) & 1);
            // Set again for each node, because the glyph and the marks of the node before leave
            // their own pen and brush on the painter.
            painter.setPen(outline);
            painter.setBrush(enabled ? activeNodeColor() : inactiveNodeColor());
            painter.drawEllipse(c, r, r);
            if (cells == nullptr) {
                continue;
            }

            const QColor ink = enabled ? QColor(Qt::black) : QColor(Qt::white);
            drawCenteredText(painter, nodeLabel(*cells, row, col), QPointF(c.x(), c.y() - 0.48 * r),
                             0.62 * r, ink);
            drawDirectionGlyph(painter, fieldByte(*cells, row, col, sequencer::kDirectionByte),
                               QPointF(c.x(), c.y() + 0.48 * r), 0.5 * r, ink);

            QPainterPath marks;
            // Only the low four bits of the spawn byte decide whether the plus on the left of the
            // disc appears.
            if ((fieldByte(*cells, row, col, sequencer::kSpawnByte) & 0x0F) != 0) {
                const QPointF m(c.x() - 0.6 * r, c.y());
                marks.moveTo(m.x() - 0.2 * r, m.y());
                marks.lineTo(m.x() + 0.2 * r, m.y());
                marks.moveTo(m.x(), m.y() - 0.2 * r);
                marks.lineTo(m.x(), m.y() + 0.2 * r);
            }
            if (fieldByte(*cells, row, col, sequencer::kAbsorbByte) != 0) {
                const QPointF m(c.x() + 0.6 * r, c.y());
                // 0.7071 is about 1 / sqrt(2), which gives the cross on the right diagonal arms as
                // long as the 0.2 r arms of the plus.
                const double d = 0.2 * r * 0.7071;
                marks.moveTo(m.x() - d, m.y() - d);
                marks.lineTo(m.x() + d, m.y() + d);
                marks.moveTo(m.x() - d, m.y() + d);
                marks.lineTo(m.x() + d, m.y() - d);
            }
            if (!marks.isEmpty()) {
                painter.setPen(markerPen(ink, std::max(0.12 * r, 1.0)));
                painter.setBrush(Qt::NoBrush);
                painter.drawPath(marks);
            }
        }
    }
}

void drawDirectionGlyph(QPainter& painter, int code, const QPointF& centre, double s,
                        const QColor& colour) {
    // The question mark is text, not a stroked path, so it is done before the path and pen are set
    // up.
    if (code == 8) {
        drawCenteredText(painter, QStringLiteral("?"), centre, 1.9 * s, colour);
        return;
    }
    QPainterPath path;
    switch (code) {
    case 1:
        turnArrow(path, centre, s, +1);
        break;
    case 2:
        turnArrow(path, centre, s, -1);
        break;
    case 3:
        uTurn(path, centre, s);
        break;
    case 4:
        // y grows downwards, so -1 points up.
        strokeArrow(path, centre, s, 0, -1);
        break;
    case 5:
        strokeArrow(path, centre, s, 0, 1);
        break;
    case 6:
        strokeArrow(path, centre, s, 1, 0);
        break;
    case 7:
        strokeArrow(path, centre, s, -1, 0);
        break;
    default:
        // Any other code, 0 included, returns before the painter is touched.
        return;
    }
    // The stroke grows with the glyph but never gets thinner than 1: s = 10 gives 2.4, s = 3 gives
    // 1 instead of 0.72.
    painter.setPen(markerPen(colour, std::max(0.24 * s, 1.0)));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(path);
}

} // namespace wendlethorn::editors
