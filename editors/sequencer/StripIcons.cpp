// Strip icons: SVG files from the resource folders, with drawn stand-ins.
#include "editors/sequencer/StripIcons.h"

#include "editors/common/ResourceFiles.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QStringList>
#include <QSvgRenderer>

#include <cmath>
#include <numbers>

namespace wendlethorn::editors {

namespace {

// File names tried in order, without the ".svg".
QStringList fileNames(StripIcon icon) {
    // The order is the priority: stripIconFile() takes the first name that has a file, so a
    // "gearshape.svg" wins over a "gear.svg".
    switch (icon) {
    case StripIcon::lasso:
        return {"lasso"};
    case StripIcon::sliders:
        return {"slider.horizontal.3", "sliders", "slider"};
    case StripIcon::musicNote:
        return {"music.quarternote.3", "music.note", "music-note",
                "music_note",          "musicnote",  "note"};
    case StripIcon::gear:
        return {"gearshape", "gear"};
    case StripIcon::xmarkCircle:
        return {"xmark.circle", "x-mark", "xmark", "x_mark", "x-mark-circle"};
    }
    // Reached only by a value outside the enumeration; the empty list then makes stripIconFile()
    // report no file.
    return {};
}

// Stand-in drawings in a unit square (0..1, y down), stroked and filled in white.
void drawFallback(QPainter& p, StripIcon icon) {
    // The pen width is in unit-square coordinates as well, so it grows with the caller's scale:
    // 0.08 is 2 pixels wide in a 25-pixel pixmap.
    QPen pen(Qt::white, 0.08);
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    switch (icon) {
    case StripIcon::lasso: {
        p.drawEllipse(QPointF(0.55, 0.38), 0.33, 0.22);
        QPainterPath tail;
        tail.moveTo(0.34, 0.55);
        tail.cubicTo(0.28, 0.7, 0.42, 0.78, 0.3, 0.92);
        p.drawPath(tail);
        p.drawEllipse(QPointF(0.34, 0.6), 0.05, 0.05);
        break;
    }
    case StripIcon::sliders: {
        const double knobs[3] = {0.65, 0.35, 0.55};
        for (int i = 0; i < 3; ++i) {
            // Three tracks at y = 0.25, 0.5 and 0.75. The brush is switched off and on around them
            // so that only the knobs are filled.
            const double y = 0.25 + 0.25 * i;
            p.setBrush(Qt::NoBrush);
            p.drawLine(QPointF(0.1, y), QPointF(0.9, y));
            p.setBrush(Qt::white);
            p.drawEllipse(QPointF(knobs[i], y), 0.08, 0.08);
        }
        break;
    }
    case StripIcon::musicNote: {
        p.drawLine(QPointF(0.56, 0.72), QPointF(0.56, 0.12));
        QPainterPath flag;
        flag.moveTo(0.56, 0.12);
        flag.cubicTo(0.62, 0.3, 0.84, 0.3, 0.78, 0.5);
        p.drawPath(flag);
        // The note head is an ellipse tilted about its own centre, so the painter is moved there
        // and turned first; restore() drops both, along with the white brush.
        p.save();
        p.translate(0.42, 0.75);
        p.rotate(-25);
        p.setBrush(Qt::white);
        p.drawEllipse(QPointF(0, 0), 0.16, 0.11);
        p.restore();
        break;
    }
    case StripIcon::gear: {
        // Each tooth is a short thick radial line, from radius 0.28 on the body's edge out to
        // 0.43. Flat caps keep its ends square and its length exact.
        QPen teeth(Qt::white, 0.13);
        teeth.setCapStyle(Qt::FlatCap);
        p.setPen(teeth);
        for (int i = 0; i < 8; ++i) {
            // Eight teeth, 45 degrees apart.
            const double a = i * std::numbers::pi / 4;
            p.drawLine(QPointF(0.5 + 0.28 * std::cos(a), 0.5 + 0.28 * std::sin(a)),
                       QPointF(0.5 + 0.43 * std::cos(a), 0.5 + 0.43 * std::sin(a)));
        }
        // Back to the thin round pen, or the body and the hub would be outlined at the teeth's
        // width of 0.13.
        p.setPen(pen);
        p.drawEllipse(QPointF(0.5, 0.5), 0.28, 0.28);
        p.drawEllipse(QPointF(0.5, 0.5), 0.1, 0.1);
        break;
    }
    case StripIcon::xmarkCircle:
        p.drawEllipse(QPointF(0.5, 0.5), 0.4, 0.4);
        p.drawLine(QPointF(0.35, 0.35), QPointF(0.65, 0.65));
        p.drawLine(QPointF(0.65, 0.35), QPointF(0.35, 0.65));
        break;
    }
}

} // namespace

QString stripIconFile(StripIcon icon) {
    for (const QString& name : fileNames(icon)) {
        const QString path = ResourceFiles::findFile(QStringLiteral("icons/") + name + ".svg");
        if (!path.isEmpty()) {
            return path;
        }
    }
    return {};
}

QIcon stripIcon(StripIcon icon, int pixelSize, double devicePixelRatio) {
    // Rounded up to whole device pixels: 13 points at a ratio of 1.5 give 19.5, hence 20. At least
    // 1, since a pixmap without a size is null and cannot be painted on.
    const int side = std::max(1, static_cast<int>(std::ceil(pixelSize * devicePixelRatio)));
    QPixmap pixmap(side, side);
    pixmap.fill(Qt::transparent);
    {
        // The painter lives in its own block so that it has finished with the pixmap before the
        // ratio is set and the icon is made from it.
        QPainter p(&pixmap);
        p.setRenderHint(QPainter::Antialiasing);
        const QString file = stripIconFile(icon);
        QSvgRenderer svg;
        if (!file.isEmpty() && svg.load(file)) {
            svg.setAspectRatioMode(Qt::KeepAspectRatio);
            svg.render(&p, QRectF(0, 0, side, side));
            // The strip shows its icons in white whatever colour the artwork uses.
            p.setCompositionMode(QPainter::CompositionMode_SourceIn);
            // SourceIn keeps the alpha already in the pixmap and replaces the colour, so
            // transparent areas stay clear and smoothed edges stay smooth.
            p.fillRect(QRectF(0, 0, side, side), Qt::white);
        } else {
            p.scale(side, side);
            drawFallback(p, icon);
        }
    }
    // Set only after painting: the code above works in device pixels, and an earlier ratio would
    // scale its coordinates a second time.
    pixmap.setDevicePixelRatio(devicePixelRatio);
    return QIcon(pixmap);
}

} // namespace wendlethorn::editors
