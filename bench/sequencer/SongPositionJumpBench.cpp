// A followed transport jumps to bar 1000 of the busiest factory pattern, locked, at 48 kHz in
// 256-frame cycles paced as in real time: how long until the catch-up on the worker is exact, and
// the most CPU time the audio thread spends in one cycle meanwhile and in the eight bars after
// (where it keeps its state on every bar line); and how long the program's
// quit waits for its catch-up thread in the middle of a jump.
#include "../ThreadClock.h"
#include "host/core/CatchUpWorker.h"
#include "presets/WendlethornFactory.h"
#include "sync/PatternCueRender.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

using namespace wendlethorn;
using sequencer::WendlethornSequencerAudioUnit;

namespace {

constexpr double kRate = 48000.0;
constexpr double kTempo = 120.0;
constexpr std::int64_t kBlock = 256;
constexpr std::int64_t kJumpBar = 1000;
constexpr std::int64_t kSixteenthsPerBar = 16;

struct Player {
    std::shared_ptr<WendlethornSequencerAudioUnit> unit =
        WendlethornSequencerAudioUnit::create().value();
    std::int64_t noteOns = 0;

    explicit Player(std::size_t preset) {
        (void)unit->outputBus->setFormat(plugin::AudioFormat::standard(kRate, 2));
        unit->setMaximumFramesToRender(4096);
        unit->setMIDIOutputEventBlock(
            [this](plugin::AUEventSampleTime, std::uint8_t, std::size_t, const std::uint8_t* b) {
                noteOns += (b[0] & 0xF0) == 0x90 && b[2] > 0;
                return plugin::kNoError;
            });
        (void)unit->allocateRenderResources();
        unit->setFullState(presets::WendlethornFactory::entries()[preset].sequencerState);
        unit->kernel->setPatternLock({true, 1});
    }

    void cycle(std::int64_t t, std::int64_t songPosition, bool jump) {
        sync::PatternCue cue;
        cue.tempo = kTempo;
        cue.playing = true;
        if (jump) {
            cue.stopOffset = 0;
            cue.barZeroOffset = 0;
            cue.barZeroSongPosition = songPosition;
        }
        (void)sync::renderPatternCue(*unit, cue, t, kBlock);
    }
};

// The factory pattern with the most notes in its first 16 bars, locked.
std::size_t busiestPreset() {
    std::size_t best = 1;
    std::int64_t most = -1;
    for (std::size_t i = 1; i < presets::WendlethornFactory::entries().size(); ++i) {
        Player p(i);
        const std::int64_t frames = 16 * 4 * 60 * static_cast<std::int64_t>(kRate) / 120;
        for (std::int64_t t = 0; t < frames; t += kBlock) {
            p.cycle(t, 0, t == 0);
        }
        if (p.noteOns > most) {
            most = p.noteOns;
            best = i;
        }
    }
    return best;
}

void BM_JumpToBar1000OnAWorker(benchmark::State& state) {
    const std::size_t preset = busiestPreset();
    for (auto _ : state) {
        Player p(preset);
        sequencer::SongPositionCatchUp& catchUp = *p.unit->catchUp;
        catchUp.setInline(false);
        std::atomic<bool> running{true};
        std::atomic<double> exactAfter{0.0};
        const auto jumpedAt = std::chrono::steady_clock::now();
        std::thread worker([&] {
            while (running.load()) {
                if (catchUp.wantsWork() && catchUp.work()) {
                    if (exactAfter.load() == 0.0) {
                        exactAfter = std::chrono::duration<double>(
                                         std::chrono::steady_clock::now() - jumpedAt)
                                         .count();
                    }
                } else {
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
            }
        });
        const auto period = std::chrono::duration<double>(static_cast<double>(kBlock) / kRate);
        auto deadline = jumpedAt;
        double mostCycle = 0.0;
        std::int64_t t = 0;
        for (bool first = true; first || catchUp.pending(); first = false, t += kBlock) {
            const double before = bench::threadCpuSeconds();
            p.cycle(t, kJumpBar * kSixteenthsPerBar, first);
            mostCycle = std::max(mostCycle, bench::threadCpuSeconds() - before);
            deadline += std::chrono::duration_cast<std::chrono::steady_clock::duration>(period);
            std::this_thread::sleep_until(deadline);
        }
        // Eight bars more as it plays on, keeping its state on every bar line.
        const std::int64_t entry = t;
        const auto barFrames = static_cast<std::int64_t>(4.0 * 60.0 * kRate / kTempo);
        double mostPlaying = 0.0;
        for (; t < entry + 8 * barFrames; t += kBlock) {
            const double before = bench::threadCpuSeconds();
            p.cycle(t, 0, false);
            mostPlaying = std::max(mostPlaying, bench::threadCpuSeconds() - before);
        }
        running = false;
        worker.join();
        state.counters["most_cycle_playing_us"] = mostPlaying * 1e6;
        state.counters["seconds_until_exact"] = exactAfter.load();
        state.counters["seconds_until_entry"] = static_cast<double>(entry) / kRate;
        state.counters["entry_bar"] = static_cast<double>(catchUp.lastBar());
        state.counters["most_cycle_us"] = mostCycle * 1e6;
        state.counters["most_cycle_share"] = mostCycle / period.count();
    }
    state.counters["preset"] = static_cast<double>(preset);
}
BENCHMARK(BM_JumpToBar1000OnAWorker)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// The program quits while its catch-up thread plays towards a bar it would need hours for: the
// wall time the main thread waits in the thread's end, the most of several quits.
void BM_QuitDuringACatchUp(benchmark::State& state) {
    constexpr std::int64_t kFarBar = 10'000'000;
    constexpr int kQuits = 20;
    const std::size_t preset = busiestPreset();
    for (auto _ : state) {
        double most = 0.0;
        double total = 0.0;
        for (int q = 0; q < kQuits; ++q) {
            Player p(preset);
            auto worker = std::make_unique<host::CatchUpWorker>(p.unit);
            p.cycle(0, kFarBar * kSixteenthsPerBar, true);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            const auto before = std::chrono::steady_clock::now();
            worker.reset();
            const double waited =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - before).count();
            most = std::max(most, waited);
            total += waited;
        }
        state.counters["most_quit_ms"] = most * 1e3;
        state.counters["mean_quit_ms"] = total / kQuits * 1e3;
    }
}
BENCHMARK(BM_QuitDuringACatchUp)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
