// The sequencer engine's render cost with sixteen running sweeps on a busy grid at 48 kHz.
#include "sequencer/WendlethornSequencerKernel.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

using namespace wendlethorn::sequencer;

namespace {

// Sixteen sweeps that never leave: two "Once" spawners per row, no absorb, every other node
// sounding, speeds and turns scattered so sweeps cross and fire often.
void buildBusyGrid(WendlethornSequencerKernel& k) {
    std::vector<NodeCoord> all, sounding, spawners;
    for (std::int64_t row = 0; row < 8; ++row) {
        for (std::int64_t col = 0; col < 8; ++col) {
            all.push_back({row, col});
            if ((row + col) % 2 == 0) {
                sounding.push_back({row, col});
            }
            if (col == 0 || col == 4) {
                spawners.push_back({row, col});
            }
        }
    }
    k.setSpawnFrequency(0, all);
    k.setEnabled(true, sounding);
    k.fillScale(0, 0, 3, 1);
    k.setSpawnFrequency(1, spawners);
    k.setSpawnDirection(4, spawners);
    k.setSpeed(2, std::vector<NodeCoord>{{1, 1}, {5, 5}, {2, 6}});
    k.setSpeed(11, std::vector<NodeCoord>{{3, 3}, {6, 2}});
    k.setSpeed(12, std::vector<NodeCoord>{{4, 4}, {0, 7}});
    k.setDirection(1, std::vector<NodeCoord>{{2, 2}, {5, 1}});
    k.setDirection(8, std::vector<NodeCoord>{{6, 6}, {1, 5}});
    k.setCursorLimit(16);
}

void BM_SequencerProcess(benchmark::State& state) {
    constexpr std::int64_t kBlock = 256;
    WendlethornSequencerKernel k;
    k.prepare(48000.0);
    buildBusyGrid(k);
    std::int64_t events = 0;
    k.midiOut = [&events](std::int64_t, std::uint8_t, std::uint8_t, std::uint8_t) { ++events; };
    for (int i = 0; i < 48000 / kBlock; ++i) { // past the warm-up, all sixteen sweeps running
        k.process(kBlock);
    }
    std::int64_t running = 0;
    for (bool a : k.curActive) {
        running += a;
    }
    if (running != 16) {
        state.SkipWithError("expected sixteen running sweeps");
    }

    for (auto _ : state) {
        k.process(kBlock);
        benchmark::ClobberMemory();
    }
    const double frames = static_cast<double>(state.iterations()) * kBlock;
    state.counters["ns_per_frame"] = benchmark::Counter(
        frames * 1e-9, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["realtime_factor"] =
        benchmark::Counter(frames / 48000.0, benchmark::Counter::kIsRate);
    state.counters["sweeps"] = static_cast<double>(running);
}
BENCHMARK(BM_SequencerProcess);

// A jump to bar 1000 of the busy grid, locked: a worker's engine plays the bars before it
// silently (the time until the jump is exact), and the rendering engine takes the state over
// between two calls (the most the audio thread does for the jump).
void BM_CatchUpToBar1000(benchmark::State& state) {
    constexpr std::int64_t kBar = 1000;
    constexpr std::int64_t kChunk = 4096;
    for (auto _ : state) {
        WendlethornSequencerKernel worker;
        worker.prepare(48000.0);
        buildBusyGrid(worker);
        worker.setPatternLock({true, 1});
        const std::int64_t frames = kPlayEdgeWarmupFrames + worker.barStartFrame(kBar);
        for (std::int64_t done = 0; done < frames; done += kChunk) {
            worker.process(std::min(kChunk, frames - done));
        }
        benchmark::DoNotOptimize(worker.capturePlayThrough());
    }
    state.counters["bars"] = static_cast<double>(kBar);
}
BENCHMARK(BM_CatchUpToBar1000)->Unit(benchmark::kMillisecond);

void BM_AdoptCaughtUpPlayThrough(benchmark::State& state) {
    WendlethornSequencerKernel worker;
    worker.prepare(48000.0);
    buildBusyGrid(worker);
    worker.setPatternLock({true, 1});
    const std::int64_t frames = kPlayEdgeWarmupFrames + worker.barStartFrame(8);
    for (std::int64_t done = 0; done < frames; done += 4096) {
        worker.process(std::min<std::int64_t>(4096, frames - done));
    }
    const PlayThroughState caughtUp = worker.capturePlayThrough();
    WendlethornSequencerKernel player;
    player.prepare(48000.0);
    buildBusyGrid(player);
    for (auto _ : state) {
        player.adoptPlayThrough(caughtUp);
        benchmark::ClobberMemory();
    }
    state.counters["state_bytes"] = static_cast<double>(sizeof(PlayThroughState));
}
BENCHMARK(BM_AdoptCaughtUpPlayThrough);

} // namespace
