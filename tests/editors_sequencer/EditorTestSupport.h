// Helpers of the sequencer editor tests: an engine, pixels, node positions.
#pragma once

#include "editors/sequencer/PatternView.h"
#include "sequencer/NodeRecord.h"
#include "sequencer/WendlethornSequencerKernel.h"

#include <QColor>
#include <QImage>
#include <QPoint>
#include <QPointF>

#include <cstdint>
#include <ostream>
#include <span>
#include <vector>

namespace wendlethorn::sequencer {
inline void PrintTo(const NodeCoord& n, std::ostream* os) {
    *os << "(" << n.row << ", " << n.col << ")";
}
} // namespace wendlethorn::sequencer

namespace wendlethorn::editors::test {

using sequencer::NodeCoord;
using Kernel = sequencer::WendlethornSequencerKernel;

// Points the view at every block of the engine, as the editor does.
void connectView(PatternView& view, const Kernel& kernel);

// The view drawn through its paint event onto the editor's background.
[[nodiscard]] QImage renderView(PatternView& view);

// The colour at a point given in the view's coordinates (or an image's own coordinates).
[[nodiscard]] QColor pixelAt(const QImage& image, const QPointF& point);

// Channels within `tolerance` of each other.
[[nodiscard]] bool near(const QColor& a, const QColor& b, int tolerance = 6);

// A node centre in the widget's whole-pixel coordinates, for mouse events.
[[nodiscard]] QPoint widgetPoint(const PatternView& view, std::int64_t row, std::int64_t col);

// One-node helpers around the engine's grid writes.
void enable(Kernel& kernel, std::int64_t row, std::int64_t col);
void bypass(Kernel& kernel, std::int64_t row, std::int64_t col);
// Writes a raw grid byte (test thread only, no render running).
void setByte(Kernel& kernel, std::int64_t row, std::int64_t col, std::int64_t byte,
             std::uint8_t value);

// Puts one sweep into the engine's snapshot blocks, as the render thread publishes it.
void publishSweep(Kernel& kernel, std::int64_t slot, double node, double edge, double phase,
                  double wrap, bool playing = true);

[[nodiscard]] std::vector<NodeCoord> allNodes();

} // namespace wendlethorn::editors::test
