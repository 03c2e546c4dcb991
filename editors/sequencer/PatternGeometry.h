// Where the grid's nodes lie inside the pattern view, and which node a point hits.
#pragma once

#include "sequencer/NodeRecord.h"

#include <QPointF>
#include <QRectF>

#include <optional>

namespace wendlethorn::editors {

// Everything follows from the view's bounds: the grid is the centred square whose side is the
// smaller of width and height, and the outer node centres lie half a pitch inside it.
// Coordinates have y growing downwards; row 7 is the top row.
struct PatternGeometry {
    double side = 0;  // edge of the grid square
    double pitch = 0; // distance between neighbouring node centres
    double x0 = 0;    // centre of the top-left node (row 7, column 0)
    double y0 = 0;
    double lineWidth = 0;  // lattice lines and node outlines
    double nodeRadius = 0; // node discs
    double haloRadius = 0; // play halos, selection rings and the hit radius

    // Grids of side 40 or less are too small to draw or click: none.
    [[nodiscard]] static std::optional<PatternGeometry> forBounds(const QRectF& bounds) noexcept;

    [[nodiscard]] QPointF nodeCenter(std::int64_t row, std::int64_t col) const noexcept {
        return {x0 + pitch * static_cast<double>(col), y0 + pitch * static_cast<double>(7 - row)};
    }
    [[nodiscard]] QRectF gridRect() const noexcept {
        return {x0 - pitch / 2, y0 - pitch / 2, 8 * pitch, 8 * pitch};
    }
    // The node whose centre lies within the hit radius of `point` (the boundary counts).
    [[nodiscard]] std::optional<sequencer::NodeCoord> nodeAt(const QPointF& point) const noexcept;
};

} // namespace wendlethorn::editors
