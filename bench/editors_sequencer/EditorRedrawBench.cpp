// Drawing cost of the sequencer editor at 880 x 604 points: a redraw from the cached layers
// with sixteen sweeps and a selection, a playing frame of only the moved sprites, a rebuild of
// the layers, and the whole editor.
#include "editors/common/HostColors.h"
#include "editors/sequencer/WendlethornAUViewControllerMac.h"

#include <QApplication>
#include <QImage>
#include <QPainter>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <span>
#include <vector>

using namespace wendlethorn;
using namespace wendlethorn::editors;
using sequencer::NodeCoord;

namespace {

constexpr QSize kEditorSize{880, 604};

// Every marker kind on screen: half the nodes sounding, turns, spawns, absorbs, a few bypassed.
void buildMarkedGrid(sequencer::WendlethornSequencerKernel& k) {
    std::vector<NodeCoord> sounding, markers;
    for (std::int64_t row = 0; row < 8; ++row) {
        for (std::int64_t col = 0; col < 8; ++col) {
            if ((row + col) % 2 == 0) {
                sounding.push_back({row, col});
            }
            if ((row * 3 + col) % 5 == 0) {
                markers.push_back({row, col});
            }
        }
    }
    k.setEnabled(true, sounding);
    k.fillScale(0, 0, 3, 1);
    k.setDirection(3, markers);
    k.setSpawnFrequency(2, markers);
    k.setAbsorb(30, markers);
    k.setBypassed(true, std::vector<NodeCoord>{{2, 5}, {6, 1}});
}

// Sixteen sweeps in flight, as the render thread publishes them.
void publishSweeps(sequencer::WendlethornSequencerKernel& k) {
    for (std::int64_t slot = 0; slot < sequencer::kMaxCursors; ++slot) {
        k.showCursorSnapshot(
            slot, {static_cast<double>(slot * 4), static_cast<double>(slot * 4 + 1), 0.3, 0.0});
    }
    k.showPlayingSnapshot(true);
}

struct Scene {
    sequencer::WendlethornSequencerKernel kernel;
    WendlethornAUViewControllerMac editor;
    QImage target{kEditorSize, QImage::Format_ARGB32_Premultiplied};

    Scene() {
        buildMarkedGrid(kernel);
        publishSweeps(kernel);
        editor.setKernel(&kernel);
        editor.resize(kEditorSize);
        editor.show();
        editor.applySelectPattern(SelectPattern::checkerboard);
        editor.tick();
    }
    PatternView& view() { return *editor.patternView(); }
};

// Wall-clock milliseconds per redraw over the whole timed loop.
class RedrawClock {
public:
    void report(benchmark::State& state) const {
        const std::chrono::duration<double, std::milli> spent =
            std::chrono::steady_clock::now() - start_;
        state.counters["ms_per_redraw"] =
            spent.count() /
            static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
    }

private:
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

void BM_GridRedrawFromCachedLayers(benchmark::State& state) {
    Scene scene;
    {
        QPainter warm(&scene.target);
        scene.view().draw(warm);
    }
    const auto builds = scene.view().layerRebuildCount();
    const RedrawClock clock;
    for (auto _ : state) {
        QPainter painter(&scene.target);
        scene.view().draw(painter);
    }
    if (scene.view().layerRebuildCount() != builds) {
        state.SkipWithError("the cached layers were rebuilt");
    }
    clock.report(state);
}
BENCHMARK(BM_GridRedrawFromCachedLayers)->Unit(benchmark::kMillisecond);

void BM_GridLayerRebuild(benchmark::State& state) {
    Scene scene;
    const RedrawClock clock;
    for (auto _ : state) {
        scene.view().invalidateLayers();
        QPainter painter(&scene.target);
        scene.view().draw(painter);
    }
    clock.report(state);
}
BENCHMARK(BM_GridLayerRebuild)->Unit(benchmark::kMillisecond);

// One playing frame as the view paints it: sixteen sweeps move on by a sixtieth of a step and
// only the pixels of the sprites that moved are drawn again, against the whole redraw above.
void BM_PlayingFrameOfMovedSprites(benchmark::State& state) {
    Scene scene;
    PatternView& view = scene.view();
    {
        QPainter warm(&scene.target);
        view.draw(warm);
    }
    constexpr double kScale = 1.0;
    constexpr std::int64_t kFramesPerStep = 60;
    PatternView::SweepPlacement shown = view.sweepPlacement(kScale);
    std::int64_t frame = 0;
    double pixels = 0;
    const RedrawClock clock;
    for (auto _ : state) {
        ++frame;
        const double phase =
            static_cast<double>(frame % kFramesPerStep) / static_cast<double>(kFramesPerStep);
        for (std::size_t slot = 0; slot < 16; ++slot) {
            scene.kernel.cursorPhaseBuf[slot] = phase;
        }
        const PatternView::SweepPlacement now = view.sweepPlacement(kScale);
        const QRegion dirty = view.sweepChange(shown, now, kScale);
        shown = now;
        QPainter painter(&scene.target);
        painter.setClipRegion(dirty);
        for (const QRect& r : dirty) {
            painter.fillRect(r, hostBackgroundColor());
            pixels += static_cast<double>(r.width()) * r.height();
        }
        view.draw(painter, dirty);
    }
    clock.report(state);
    state.counters["pixels_per_frame"] =
        pixels / static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
}
BENCHMARK(BM_PlayingFrameOfMovedSprites)->Unit(benchmark::kMillisecond);

// The whole editor widget as a frame shows it: background, strip, grid and two open panels.
void BM_EditorRedrawWithPanels(benchmark::State& state) {
    Scene scene;
    scene.editor.openNodeEditorForSelection();
    scene.editor.showScaleFill();
    scene.editor.render(&scene.target);
    const RedrawClock clock;
    for (auto _ : state) {
        scene.editor.render(&scene.target);
    }
    clock.report(state);
}
BENCHMARK(BM_EditorRedrawWithPanels)->Unit(benchmark::kMillisecond);

} // namespace

// The editor needs a QApplication; without a display it runs on the offscreen platform.
int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
