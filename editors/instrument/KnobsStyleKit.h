// Knob artwork at any requested size: named images from the resource folders and two drawn
// radio-button images.
#pragma once

#include <QColor>
#include <QFont>
#include <QImage>
#include <QRectF>
#include <QSizeF>
#include <QString>

class QPainter;

namespace wendlethorn::editors {

// Every function takes a frame of which only the width and height (points) are used, and
// returns an image whose device-independent size is in points; its pixels follow the screen's
// device pixel ratio. Missing artwork never fails: it gives a fully transparent image of the
// requested size. Main thread only.
class KnobsStyleKit {
public:
    // Scale applied to a named image's fitted size.
    static constexpr double underlayScale = 1;

    [[nodiscard]] static QImage imageOfOverlay(const QRectF& frame);
    [[nodiscard]] static QImage imageOfEarth(const QRectF& frame);
    [[nodiscard]] static QImage imageOfAir(const QRectF& frame);
    [[nodiscard]] static QImage imageOfFire(const QRectF& frame);
    [[nodiscard]] static QImage imageOfWater(const QRectF& frame);
    [[nodiscard]] static QImage imageOfAlacrity(const QRectF& frame);
    [[nodiscard]] static QImage imageOfBravado(const QRectF& frame);
    [[nodiscard]] static QImage imageOfChemistry(const QRectF& frame);
    [[nodiscard]] static QImage imageOfDispersion(const QRectF& frame);
    [[nodiscard]] static QImage imageOfSplash(const QRectF& frame);
    [[nodiscard]] static QImage imageOfRadioOff(const QRectF& frame);
    [[nodiscard]] static QImage imageOfRadioOn(const QRectF& frame);

    // The named image ("EarthUnderlay", "KnobOverlay", ...) from the first resource folder that
    // has images/<name>.svg or images/<name>.png, at the largest size with the image's own
    // aspect ratio that fits in width x height; an image without a usable size of its own
    // fills width x height.
    [[nodiscard]] static QImage namedImage(const QString& name, double width, double height);

    // The largest size with imageSize's aspect ratio that fits in box, times underlayScale.
    // An image size with a zero (or negative) side gives box itself.
    [[nodiscard]] static QSizeF aspectFitSize(const QSizeF& imageSize, const QSizeF& box);

    // A fully transparent image of width x height points.
    [[nodiscard]] static QImage transparentImage(double width, double height);

    // The knob caption ("Water 0.62"): light type on a rounded plate of the pointer's dark
    // teal ink, with the faint white rim of the pointer artwork.
    [[nodiscard]] static QFont captionFont();
    [[nodiscard]] static QColor captionTextColor();
    [[nodiscard]] static QColor captionFillColor();
    [[nodiscard]] static QColor captionRimColor();
    // The size in points of a caption plate holding `text`.
    [[nodiscard]] static QSizeF captionSize(const QString& text);
    // Draws the plate filling `frame` (points) with `text` centred on it.
    static void drawCaption(QPainter& painter, const QRectF& frame, const QString& text);
};

} // namespace wendlethorn::editors
