// Helpers of the sequencer editor tests.
#include "EditorTestSupport.h"

#include "editors/sequencer/EditorColors.h"

#include <QPainter>
#include <QtGlobal>

#include <cmath>

namespace wendlethorn::editors::test {

namespace {
// Test discovery runs the binary while building, outside CTest's environment; without a display
// the QApplication would abort, so default to the offscreen platform before main().
const bool kOffscreenByDefault = [] {
    // Set only when the variable is empty, so a platform chosen by whoever runs the tests is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    // The value only gives the constant an initializer, which is what makes the lambda run before
    // main().
    return true;
}();
} // namespace

void connectView(PatternView& view, const Kernel& kernel) {
    view.cells.emplace(kernel);
    view.cursorNodes.emplace(kernel, SweepBlock::Kind::node);
    view.cursorEdges.emplace(kernel, SweepBlock::Kind::edge);
    view.cursorPhases.emplace(kernel, SweepBlock::Kind::phase);
    view.cursorWraps.emplace(kernel, SweepBlock::Kind::wrap);
}

QImage renderView(PatternView& view) {
    QImage image(view.size(), QImage::Format_ARGB32_Premultiplied);
    // DrawChildren leaves out the window background, so pixels the view does not paint keep this
    // colour.
    image.fill(hostBackgroundColor());
    view.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

QColor pixelAt(const QImage& image, const QPointF& point) {
    // floor() finds the pixel that covers a point; a plain cast would move -0.5 to 0 instead of
    // -1.
    return image.pixelColor(static_cast<int>(std::floor(point.x())),
                            static_cast<int>(std::floor(point.y())));
}

bool near(const QColor& a, const QColor& b, int tolerance) {
    // Alpha is not compared.
    return std::abs(a.red() - b.red()) <= tolerance &&
           std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

QPoint widgetPoint(const PatternView& view, std::int64_t row, std::int64_t col) {
    // nodeCenter() returns an optional, so the view must be laid out with a grid before this is
    // called.
    const QPointF p = *view.nodeCenter(row, col) + view.viewOrigin();
    return {static_cast<int>(std::lround(p.x())), static_cast<int>(std::lround(p.y()))};
}

void enable(Kernel& kernel, std::int64_t row, std::int64_t col) {
    const NodeCoord n{row, col};
    // The span points at a local, which is enough because it is used during this call.
    kernel.setEnabled(true, std::span(&n, 1));
}

void bypass(Kernel& kernel, std::int64_t row, std::int64_t col) {
    const NodeCoord n{row, col};
    kernel.setBypassed(true, std::span(&n, 1));
}

void setByte(Kernel& kernel, std::int64_t row, std::int64_t col, std::int64_t byte,
             std::uint8_t value) {
    // Writes past the engine's setters. `byte` counts from 0 within the node's record;
    // kRecordBytes or more would land in another node.
    kernel.gridData[static_cast<std::size_t>(
        sequencer::nodeIndex(row, col) * sequencer::kRecordBytes + byte)] = value;
}

void publishSweep(Kernel& kernel, std::int64_t slot, double node, double edge, double phase,
                  double wrap, bool playing) {
    kernel.showCursorSnapshot(slot, {node, edge, phase, wrap});
    kernel.showPlayingSnapshot(playing);
}

std::vector<NodeCoord> allNodes() {
    std::vector<NodeCoord> nodes;
    // Row by row, the order in which the tests expect selections.
    for (std::int64_t row = 0; row < 8; ++row) {
        for (std::int64_t col = 0; col < 8; ++col) {
            nodes.push_back({row, col});
        }
    }
    return nodes;
}

} // namespace wendlethorn::editors::test
