// The cost of merging a cycle's clock message into the JACK MIDI output, timed inside real
// process cycles: a render callback writes the cycle's notes spread over all frames but the
// last, then merges one clock message at the cycle's first frame (before the notes) or its
// last (after them). Needs a running JACK server (it never starts one), e.g.
//   jackd --no-realtime -d dummy -r 48000 -p 64
#include "host/audio/JackOutput.h"
#include "sync/MidiRealtime.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

using namespace wendlethorn;

namespace {

// Ends a benchmark whose server stopped cycling.
constexpr auto kCycleWait = std::chrono::seconds(2);

struct MergeProbe {
    std::atomic<host::JackOutput*> output{nullptr};
    std::size_t notes = 0;
    bool clockFirst = false;
    std::atomic<std::int64_t> mergeNs{0};
    std::atomic<std::uint64_t> cycles{0};
};

// Process thread: the cycle's notes, then the timed merge of one clock message.
void renderCycle(void* context, float* left, float* right, unsigned frames) noexcept {
    auto& probe = *static_cast<MergeProbe*>(context);
    std::fill_n(left, frames, 0.0F);
    std::fill_n(right, frames, 0.0F);
    host::JackOutput* output = probe.output.load(std::memory_order_acquire);
    if (output == nullptr || frames < 2) {
        return;
    }
    for (std::size_t i = 0; i < probe.notes; ++i) {
        const std::uint8_t note[3]{static_cast<std::uint8_t>(i % 2 == 0 ? 0x90 : 0x80), 60,
                                   static_cast<std::uint8_t>(i % 2 == 0 ? 100 : 0)};
        output->writeMidi(static_cast<std::int64_t>(i * (frames - 1) / probe.notes), note, 3);
    }
    const sync::SyncMidiMessage clock{
        probe.clockFirst ? 0 : std::int64_t{frames} - 1, {sync::kTimingClock, 0, 0}, 1};
    const auto start = std::chrono::steady_clock::now();
    output->mergeMidi({&clock, 1});
    const auto end = std::chrono::steady_clock::now();
    probe.mergeNs.store(std::chrono::duration_cast<std::chrono::nanoseconds>(end - start).count(),
                        std::memory_order_relaxed);
    probe.cycles.fetch_add(1, std::memory_order_release);
}

// range(0): notes written in each cycle; range(1): 1 when the clock message is at frame 0.
void BM_JackMergeMidi(benchmark::State& state) {
    ::setenv("JACK_NO_START_SERVER", "1", 1);
    MergeProbe probe;
    probe.notes = static_cast<std::size_t>(state.range(0));
    probe.clockFirst = state.range(1) != 0;
    auto opened = host::JackOutput::open("wendlethorn-merge-bench", &renderCycle, &probe);
    if (!opened) {
        state.SkipWithError("no JACK server (start one: jackd --no-realtime -d dummy -p 64)");
        return;
    }
    std::unique_ptr<host::JackOutput> output = std::move(opened.value());
    if (!output->activate()) {
        state.SkipWithError("the JACK client could not be activated");
        return;
    }
    probe.output.store(output.get(), std::memory_order_release);
    for (auto _ : state) {
        const std::uint64_t seen = probe.cycles.load(std::memory_order_acquire);
        const auto deadline = std::chrono::steady_clock::now() + kCycleWait;
        while (probe.cycles.load(std::memory_order_acquire) == seen) {
            if (std::chrono::steady_clock::now() > deadline) {
                state.SkipWithError("the JACK server stopped cycling");
                break;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
        state.SetIterationTime(static_cast<double>(probe.mergeNs.load(std::memory_order_relaxed)) *
                               1e-9);
    }
    probe.output.store(nullptr, std::memory_order_release);
    state.counters["notes_per_cycle"] = static_cast<double>(probe.notes);
}

BENCHMARK(BM_JackMergeMidi)
    ->ArgsProduct({{0, 8, 64, 512}, {0, 1}})
    ->ArgNames({"notes", "clock_first"})
    ->UseManualTime()
    ->Iterations(1000)
    ->Unit(benchmark::kNanosecond);

} // namespace
