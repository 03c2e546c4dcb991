// The instrument's LV2 bundle in a lilv host, as a plug-in host runs it: 48 kHz, blocks of 256,
// the knobs and held notes of BM_InstrumentRender.
#include "LilvTestHost.h"
#include "bench/ThreadClock.h"

#include <benchmark/benchmark.h>

#include <cstdint>

namespace {

constexpr double kSampleRate = 48000.0;
constexpr std::uint32_t kBlock = 256;

void BM_LV2InstrumentRun(benchmark::State& state) {
    wendlethorn::test::LilvTestWorld world;
    if (world.plugin == nullptr) {
        state.SkipWithError("the bundle was not found");
        return;
    }
    wendlethorn::test::LilvTestInstance lv2(world, kSampleRate, kBlock, kBlock);
    if (!lv2.ok()) {
        state.SkipWithError("instantiation failed");
        return;
    }
    // Earth, Air, Fire, Water, Alacrity, Bravado, Chemistry, Dispersion: every feature on.
    lv2.knobPorts = {1.0f, 0.5f, 1.0f, 0.7f, 0.0f, 0.7f, 0.5f, 1.0f};
    const auto voices = state.range(0);
    for (std::int64_t v = 0; v < voices; ++v) {
        lv2.sendMidi(0, 0x90, static_cast<std::uint8_t>(36 + 3 * v), 100);
    }
    for (int i = 0; i < 250; ++i) { // past the attack
        lv2.run(kBlock);
    }

    const double cpuStart = wendlethorn::bench::threadCpuSeconds();
    for (auto _ : state) {
        lv2.run(kBlock);
        benchmark::DoNotOptimize(lv2.left.data());
        benchmark::ClobberMemory();
    }
    const double cpuSeconds = wendlethorn::bench::threadCpuSeconds() - cpuStart;
    const auto frames = static_cast<double>(state.iterations()) * kBlock;
    state.counters["ns_per_frame"] = cpuSeconds * 1e9 / frames;
    state.counters["realtime_factor"] = frames / kSampleRate / cpuSeconds;
}
BENCHMARK(BM_LV2InstrumentRun)->Arg(1)->Arg(16);

} // namespace
