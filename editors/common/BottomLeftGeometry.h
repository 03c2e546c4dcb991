// Conversion of frames given with a bottom-left origin (y up) into Qt's top-left widget frames.
#pragma once

#include <QRect>
#include <QRectF>

#include <cmath>

namespace wendlethorn::editors {

// The host window, the instrument editor and the help window lay their children out with the
// origin at the bottom left. This is the one place where such a frame becomes a Qt geometry:
// y_qt = H - y - h, with H the height of the containing view. Edges are rounded, not the
// origin and size separately, so neighbouring frames never open a one-pixel seam.
[[nodiscard]] inline QRectF flippedFromBottomLeft(const QRectF& frame, double containerHeight) {
    return {frame.x(), containerHeight - frame.y() - frame.height(), frame.width(), frame.height()};
}

[[nodiscard]] inline QRect widgetRectFromBottomLeft(const QRectF& frame, double containerHeight) {
    const QRectF flipped = flippedFromBottomLeft(frame, containerHeight);
    const auto left = static_cast<int>(std::lround(flipped.left()));
    const auto top = static_cast<int>(std::lround(flipped.top()));
    const auto right = static_cast<int>(std::lround(flipped.left() + flipped.width()));
    const auto bottom = static_cast<int>(std::lround(flipped.top() + flipped.height()));
    return {left, top, right - left, bottom - top};
}

} // namespace wendlethorn::editors
