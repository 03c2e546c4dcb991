// Knob artwork lookup, aspect-fit sizing and the drawn radio images.
#include "editors/instrument/KnobsStyleKit.h"

#include "editors/common/ResourceFiles.h"

#include <QFileInfo>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QImageReader>
#include <QPainter>
#include <QSvgRenderer>

#include <algorithm>
#include <cmath>

namespace wendlethorn::editors {

namespace {

// Turns sizes in points into images at the screen's pixel density, with a ratio of at least 1. The
// named artwork functions hand their frame's size to namedImage, which searches the resource
// folders, renders the first usable file through renderSvg or renderBitmap, and otherwise gives a
// transparent canvas. Both renderers get their size from aspectFitSize and paint on a blankCanvas,
// as the radio images do without a file. The caption functions paint on the caller's painter
// instead. No image is cached here, so each request for artwork searches and renders again.
double screenPixelRatio() {
    return qGuiApp != nullptr ? std::max(1.0, qGuiApp->devicePixelRatio()) : 1.0;
}

// Sizes arriving from layout code may be NaN or negative while a view is being set up.
double usableSide(double side) {
    // Infinity becomes 0 as well.
    return std::isfinite(side) && side > 0 ? side : 0;
}

// A transparent canvas of the given size in points, at the screen's pixel ratio.
QImage blankCanvas(const QSizeF& points) {
    const double ratio = screenPixelRatio();
    // A side of 80 points at a ratio of 1.5 gives 120 pixels.
    const auto w = static_cast<int>(std::lround(usableSide(points.width()) * ratio));
    const auto h = static_cast<int>(std::lround(usableSide(points.height()) * ratio));
    // A side that rounds to 0 pixels gives a null image; callers check for it before they open a
    // painter on the image.
    if (w <= 0 || h <= 0) {
        return {};
    }
    QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
    // Must be set before a painter opens on the image, so that callers can draw in points rather
    // than pixels.
    image.setDevicePixelRatio(ratio);
    image.fill(Qt::transparent);
    return image;
}

QImage renderSvg(const QString& path, double width, double height) {
    QSvgRenderer renderer(path);
    // The null image tells namedImage to go on to the PNG or the next folder.
    if (!renderer.isValid()) {
        return {};
    }
    const QSizeF size =
        KnobsStyleKit::aspectFitSize(QSizeF(renderer.defaultSize()), QSizeF(width, height));
    QImage image = blankCanvas(size);
    if (image.isNull()) {
        return image;
    }
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    // The target is the fitted size from the origin, so the artwork fills its canvas and no empty
    // margin pads it out to the requested box.
    renderer.render(&painter, QRectF(QPointF(0, 0), size));
    return image;
}

QImage renderBitmap(const QString& path, double width, double height) {
    QImageReader reader(path);
    const QImage source = reader.read();
    if (source.isNull()) {
        return {};
    }
    // The bitmap's pixel size serves only for its aspect ratio; the result is scaled up or down to
    // the box.
    const QSizeF size = KnobsStyleKit::aspectFitSize(QSizeF(source.size()), QSizeF(width, height));
    QImage image = blankCanvas(size);
    if (image.isNull()) {
        return image;
    }
    QPainter painter(&image);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(QRectF(QPointF(0, 0), size), source);
    return image;
}

// The ring stays inside the frame although the pen is centred on its edge: for a 20 point side the
// radius is 9 and the pen 1.6 wide, so it reaches 9.8 of the 10 available.
void drawRadioOutline(QPainter& painter, const QSizeF& size) {
    const double m = std::min(size.width(), size.height());
    const double diameter = 0.9 * m;
    QPen pen(Qt::white);
    pen.setWidthF(0.08 * m);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    const QPointF centre(size.width() / 2, size.height() / 2);
    painter.drawEllipse(centre, diameter / 2, diameter / 2);
}

QImage radioImage(const QRectF& frame, bool on) {
    QImage image = blankCanvas(frame.size());
    if (image.isNull()) {
        return image;
    }
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    drawRadioOutline(painter, frame.size());
    if (on) {
        const double m = std::min(frame.width(), frame.height());
        // The dot's radius is a quarter of the shorter side and the ring's inner edge lies at 0.41
        // of it, so a clear gap remains between them.
        const double dot = 0.5 * m;
        painter.setPen(Qt::NoPen);
        painter.setBrush(Qt::white);
        painter.drawEllipse(QPointF(frame.width() / 2, frame.height() / 2), dot / 2, dot / 2);
    }
    return image;
}

} // namespace

QSizeF KnobsStyleKit::aspectFitSize(const QSizeF& imageSize, const QSizeF& box) {
    const double boxW = usableSide(box.width());
    const double boxH = usableSide(box.height());
    const double imageW = usableSide(imageSize.width());
    const double imageH = usableSide(imageSize.height());
    if (imageW <= 0 || imageH <= 0) {
        // With no aspect ratio to keep, the box is returned as it is, without underlayScale.
        return {boxW, boxH};
    }
    // The smaller ratio decides: 200 x 100 artwork in an 80 x 80 box has ratios 0.4 and 0.8, so it
    // becomes 80 x 40.
    const double scale = std::min(boxW / imageW, boxH / imageH) * underlayScale;
    return {imageW * scale, imageH * scale};
}

QImage KnobsStyleKit::transparentImage(double width, double height) {
    return blankCanvas(QSizeF(width, height));
}

QFont KnobsStyleKit::captionFont() {
    QFont font = qGuiApp != nullptr ? QGuiApplication::font() : QFont();
    // A size in pixels replaces the application font's own size, so the caption does not grow with
    // the user's font setting.
    font.setPixelSize(11);
    font.setWeight(QFont::DemiBold);
    return font;
}

QColor KnobsStyleKit::captionTextColor() {
    return QColor::fromRgbF(1.0F, 1.0F, 1.0F, 0.95F);
}

QColor KnobsStyleKit::captionFillColor() {
    // The pointer artwork's outline ink (#10262a), mostly opaque so the caption stays legible
    // over the knob's rim and ticks.
    return QColor::fromRgbF(0x10 / 255.0F, 0x26 / 255.0F, 0x2a / 255.0F, 0.85F);
}

QColor KnobsStyleKit::captionRimColor() {
    return QColor::fromRgbF(1.0F, 1.0F, 1.0F, 0.16F);
}

// Measures with the font that drawCaption uses; the two must stay in step or the text no longer
// fits. The extra width equals the plate's height, which leaves half a height at each side for the
// round ends: text 40.3 wide in a font 13.2 high gives a height of 14 + 4 = 18 and a width of 41 +
// 18 = 59.
QSizeF KnobsStyleKit::captionSize(const QString& text) {
    const QFontMetricsF metrics(captionFont());
    const double height = std::ceil(metrics.height()) + 4;
    return {std::ceil(metrics.horizontalAdvance(text)) + height, height};
}

void KnobsStyleKit::drawCaption(QPainter& painter, const QRectF& frame, const QString& text) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // The half-point inset keeps the one-point rim wholly inside the frame; on the frame's edge
    // its outer half would be cut off by the widget.
    const QRectF plate = frame.adjusted(0.5, 0.5, -0.5, -0.5);
    const double radius = plate.height() / 2;
    QPen rim(captionRimColor());
    rim.setWidthF(1);
    painter.setPen(rim);
    painter.setBrush(captionFillColor());
    painter.drawRoundedRect(plate, radius, radius);
    painter.setFont(captionFont());
    painter.setPen(captionTextColor());
    painter.drawText(frame, Qt::AlignCenter, text);
    painter.restore();
}

QImage KnobsStyleKit::namedImage(const QString& name, double width, double height) {
    if (!name.isEmpty()) {
        const QString stem = QStringLiteral("images/") + name;
        // Folder order comes before format: a PNG in an earlier folder wins over an SVG in a later
        // one. A file that exists but cannot be rendered does not end the search.
        for (const QString& folder : ResourceFiles::folders()) {
            const QString svg = folder + QLatin1Char('/') + stem + QStringLiteral(".svg");
            if (QFileInfo::exists(svg)) {
                QImage image = renderSvg(svg, width, height);
                if (!image.isNull()) {
                    return image;
                }
            }
            const QString png = folder + QLatin1Char('/') + stem + QStringLiteral(".png");
            if (QFileInfo::exists(png)) {
                QImage image = renderBitmap(png, width, height);
                if (!image.isNull()) {
                    return image;
                }
            }
        }
    }
    // Also reached when the requested size is empty, since each render is then null; the result is
    // a null image in that case.
    return transparentImage(width, height);
}

QImage KnobsStyleKit::imageOfOverlay(const QRectF& frame) {
    return namedImage(QStringLiteral("KnobOverlay"), frame.width(), frame.height());
}

QImage KnobsStyleKit::imageOfEarth(const QRectF& frame) {
    return namedImage(QStringLiteral("EarthUnderlay"), frame.width(), frame.height());
}

QImage KnobsStyleKit::imageOfAir(const QRectF& frame) {
    return namedImage(QStringLiteral("AirUnderlay"), frame.width(), frame.height());
}

QImage KnobsStyleKit::imageOfFire(const QRectF& frame) {
    return namedImage(QStringLiteral("FireUnderlay"), frame.width(), frame.height());
}

QImage KnobsStyleKit::imageOfWater(const QRectF& frame) {
    return namedImage(QStringLiteral("WaterUnderlay"), frame.width(), frame.height());
}

QImage KnobsStyleKit::imageOfAlacrity(const QRectF& frame) {
    return namedImage(QStringLiteral("AlacrityUnderlay"), frame.width(), frame.height());
}

QImage KnobsStyleKit::imageOfBravado(const QRectF& frame) {
    return namedImage(QStringLiteral("BravadoUnderlay"), frame.width(), frame.height());
}

QImage KnobsStyleKit::imageOfChemistry(const QRectF& frame) {
    return namedImage(QStringLiteral("ChemistryUnderlay"), frame.width(), frame.height());
}

QImage KnobsStyleKit::imageOfDispersion(const QRectF& frame) {
    return namedImage(QStringLiteral("DispersionUnderlay"), frame.width(), frame.height());
}

QImage KnobsStyleKit::imageOfSplash(const QRectF& frame) {
    return namedImage(QStringLiteral("WendlethornUnderlay"), frame.width(), frame.height());
}

QImage KnobsStyleKit::imageOfRadioOff(const QRectF& frame) {
    return radioImage(frame, false);
}

QImage KnobsStyleKit::imageOfRadioOn(const QRectF& frame) {
    return radioImage(frame, true);
}

} // namespace wendlethorn::editors
