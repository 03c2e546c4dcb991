// Grid geometry and hit test of the pattern view.
#include "editors/sequencer/PatternGeometry.h"

#include <algorithm>
#include <cmath>

namespace wendlethorn::editors {

// Derives each length of the grid from the smaller side of the bounds, then maps a point back to a
// node by undoing that layout. forBounds has to succeed first, since nodeAt divides by the pitch.
// A side of 320 gives a pitch of 40 and puts the outer centres 140 from the middle.
std::optional<PatternGeometry> PatternGeometry::forBounds(const QRectF& bounds) noexcept {
    PatternGeometry g;
    g.side = std::min(bounds.width(), bounds.height());
    if (!(g.side > 40)) {
        return std::nullopt;
    }
    g.pitch = g.side * 0.125;
    g.x0 = bounds.center().x() - 3.5 * g.pitch;
    g.y0 = bounds.center().y() - 3.5 * g.pitch;
    g.lineWidth = std::max(g.pitch * 0.045, 1.0);
    g.nodeRadius = g.pitch * 0.3;
    g.haloRadius = g.pitch * 0.45;
    return g;
}

std::optional<sequencer::NodeCoord> PatternGeometry::nodeAt(const QPointF& point) const noexcept {
    // std::round rounds halves away from zero.
    const double c = std::round((point.x() - x0) / pitch);
    const double r = std::round((point.y() - y0) / pitch);
    // Negated so that a NaN fails too, before the integer casts.
    if (!(c >= 0 && c <= 7 && r >= 0 && r <= 7)) {
        return std::nullopt;
    }
    const auto col = static_cast<std::int64_t>(c);
    const auto row = 7 - static_cast<std::int64_t>(r);
    const QPointF centre = nodeCenter(row, col);
    const double dx = point.x() - centre.x();
    const double dy = point.y() - centre.y();
    // Under half a pitch, so only the nearest centre can match.
    const double hit = 0.45 * pitch;
    if (dx * dx + dy * dy > hit * hit) {
        return std::nullopt;
    }
    return sequencer::NodeCoord{row, col};
}

} // namespace wendlethorn::editors
