// The whole pipeline offline: the sequencer rendered inside the instrument's cycle by the
// driver, playing each factory preset at 48 kHz in blocks of 256.
#include "bench/ThreadClock.h"
#include "host/core/OfflinePipeline.h"
#include "presets/WendlethornFactory.h"

#include <benchmark/benchmark.h>

using namespace wendlethorn;
using namespace wendlethorn::plugin;

namespace {

// Loads the preset numbered by range(0) into both plug-ins, plays it past its start untimed, then
// divides this thread's CPU time by the frames rendered. A failed setup step skips the case before
// the timed loop.
void BM_PipelineRender(benchmark::State& state) {
    constexpr AUAudioFrameCount kBlock = 256;
    constexpr double kRate = 48000.0;
    const auto presetIndex = static_cast<std::int64_t>(state.range(0));
    const auto& entries = presets::WendlethornFactory::entries();
    // A negative index would turn into a huge size_t, so this one comparison bounds both ends.
    if (static_cast<std::size_t>(presetIndex) >= entries.size()) {
        state.SkipWithError("no such factory preset");
        return;
    }
    auto made = host::OfflinePipeline::create();
    if (!made) {
        state.SkipWithError("the plug-ins could not be created");
        return;
    }
    host::OfflinePipeline& pipeline = *made.value();
    const AUAudioUnitPreset preset{presetIndex,
                                   entries[static_cast<std::size_t>(presetIndex)].name};
    pipeline.sequencer->setCurrentPreset(preset);
    pipeline.instrument->setCurrentPreset(preset);
    pipeline.sequencer->setTempo(entries[static_cast<std::size_t>(presetIndex)].tempo);
    // Unlike create() above, a true result here means failure.
    if (pipeline.prepare(kRate, kBlock)) {
        state.SkipWithError("the pipeline could not be prepared");
        return;
    }
    host::OfflineEngine& engine = pipeline.engine();
    // 4 * 48000 / 256 is 750 blocks, exactly four seconds of audio.
    for (int i = 0; i < 4 * 48000 / static_cast<int>(kBlock); ++i) { // past the first bars
        (void)engine.render(kBlock);
    }

    const double cpuStart = bench::threadCpuSeconds();
    for (auto _ : state) {
        (void)engine.render(kBlock);
        benchmark::DoNotOptimize(engine.left().data());
    }
    const double cpu = bench::threadCpuSeconds() - cpuStart;
    const double frames = static_cast<double>(state.iterations()) * kBlock;
    // At 48 kHz real time allows about 20833 ns per frame, so 100 ns per frame gives a
    // realtime_factor of about 208.
    state.counters["ns_per_frame"] = cpu * 1e9 / frames;
    state.counters["realtime_factor"] = (frames / kRate) / cpu;
    state.SetLabel(entries[static_cast<std::size_t>(presetIndex)].name);
}
// One case per factory preset, however many there are.
const int kRegistered = [] {
    // The initializer runs for its registration alone, with the preset count read at run time.
    // DenseRange includes its upper end, hence count - 1.
    const auto count = static_cast<std::int64_t>(presets::WendlethornFactory::entries().size());
    benchmark::RegisterBenchmark("BM_PipelineRender", BM_PipelineRender)
        ->DenseRange(0, count - 1)
        ->MinTime(2.0);
    return 0;
}();

} // namespace
