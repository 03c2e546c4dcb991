// A locked pattern cued to start at a song position plays there what a play from bar 0 plays:
// inline at once, from a worker thread on a later bar line, and a loop repeats every pass.
#include "presets/WendlethornFactory.h"
#include "support/AllocationCounter.h"
#include "sync/MidiClockFollower.h"
#include "sync/MidiRealtime.h"
#include "sync/PatternCueRender.h"

#include <gtest/gtest.h>

#include <ostream>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <thread>
#include <vector>

using namespace wendlethorn;
using namespace wendlethorn::sync;
using sequencer::WendlethornSequencerAudioUnit;

namespace {

constexpr double kTempo = 120.0;
constexpr std::int64_t kBlock = 512;
constexpr std::uint64_t kSeed = 77;

struct Sent {
    std::int64_t time;
    std::array<std::uint8_t, 3> bytes;
    bool operator==(const Sent&) const = default;
};

void PrintTo(const Sent& s, std::ostream* os) {
    *os << s.time << ":" << int{s.bytes[0]} << "/" << int{s.bytes[1]} << "/" << int{s.bytes[2]};
}

bool isNoteOn(const Sent& s) {
    return (s.bytes[0] & 0xF0) == 0x90 && s.bytes[2] > 0;
}

// A locked factory pattern whose MIDI lands in `sent`.
struct LockedUnit {
    std::shared_ptr<WendlethornSequencerAudioUnit> unit =
        WendlethornSequencerAudioUnit::create().value();
    std::vector<Sent> sent;

    explicit LockedUnit(std::size_t preset, double rate = 44100.0) {
        sent.reserve(1 << 18);
        EXPECT_TRUE(unit->outputBus->setFormat(plugin::AudioFormat::standard(rate, 2)).ok());
        unit->setMaximumFramesToRender(4096);
        unit->setMIDIOutputEventBlock([this](plugin::AUEventSampleTime t, std::uint8_t,
                                             std::size_t length, const std::uint8_t* bytes) {
            if (length == 3 && sent.size() < sent.capacity()) {
                sent.push_back({t, {bytes[0], bytes[1], bytes[2]}});
            }
            return plugin::kNoError;
        });
        EXPECT_TRUE(unit->allocateRenderResources().ok());
        unit->setCurrentPreset(unit->factoryPresets().at(preset));
        unit->kernel->setPatternLock({true, kSeed});
        unit->kernel->hostTempo = kTempo;
    }

    // One cycle from sample time t; bar 0 of song position `songPosition` (sixteenths) at
    // sample time `line` when the cycle holds it.
    bool cycle(std::int64_t t, std::int64_t line, std::int64_t songPosition) {
        PatternCue cue;
        cue.tempo = kTempo;
        cue.playing = t + kBlock > line;
        if (t <= line && line < t + kBlock) {
            cue.barZeroOffset = line - t;
            cue.barZeroSongPosition = songPosition;
        }
        return renderPatternCue(*unit, cue, t, kBlock);
    }

    [[nodiscard]] std::int64_t barFrame(std::int64_t bar) const {
        return unit->kernel->barStartFrame(bar);
    }

    // The note-ons from `from` up to `to`, their times taken from `from`.
    [[nodiscard]] std::vector<Sent> noteOns(std::int64_t from, std::int64_t to) const {
        std::vector<Sent> out;
        for (const Sent& s : sent) {
            if (isNoteOn(s) && s.time >= from && s.time < to) {
                out.push_back({s.time - from, s.bytes});
            }
        }
        return out;
    }
};

// A MIDI message at a frame.
struct ClockMessage {
    std::int64_t frame;
    std::array<std::uint8_t, 3> bytes;
    std::size_t length;
};

// A MIDI clock at kTempo, exact to the frame: `clocks` clocks from frame `first` on, after the
// messages `before`.
std::vector<ClockMessage> clockAfter(std::vector<ClockMessage> before, std::int64_t first,
                                     std::int64_t clocks, double rate) {
    const double interval = rate * 60.0 / (kTempo * static_cast<double>(kClocksPerQuarter));
    for (std::int64_t c = 0; c < clocks; ++c) {
        const auto frame =
            first + static_cast<std::int64_t>(std::llround(static_cast<double>(c) * interval));
        before.push_back({frame, {kTimingClock, 0, 0}, 1});
    }
    return before;
}

// Plays a unit from a MIDI clock as the program follows one: each cycle's messages into the
// follower, its cue into the unit.
void followClock(LockedUnit& u, const std::vector<ClockMessage>& in, std::int64_t until) {
    MidiClockFollower follower(u.unit->kernel->sampleRate);
    std::size_t next = 0;
    for (std::int64_t t = 0; t < until; t += kBlock) {
        while (next < in.size() && in[next].frame < t + kBlock) {
            follower.receive(in[next].bytes.data(), in[next].length, in[next].frame - t);
            ++next;
        }
        EXPECT_TRUE(renderPatternCue(*u.unit, follower.finishCycle(kBlock, kTempo), t, kBlock))
            << "at " << t;
    }
}

// A play from bar 0 on sample time 0 for `bars` bars.
LockedUnit reference(std::size_t preset, std::int64_t bars) {
    LockedUnit r(preset);
    const std::int64_t end = r.barFrame(bars);
    for (std::int64_t t = 0; t < end; t += kBlock) {
        EXPECT_TRUE(r.cycle(t, 0, 0));
    }
    return r;
}

} // namespace

TEST(SongPositionCatchUp, AStartAtBarSeventeenPlaysBarSeventeenOfAPlayFromTheStart) {
    constexpr std::int64_t kBar = 16; // bar 17 counted from 1
    constexpr std::int64_t kLine = 3 * kBlock + 123;
    for (std::size_t preset = 1; preset < presets::WendlethornFactory::entries().size(); ++preset) {
        SCOPED_TRACE(presets::WendlethornFactory::entries()[preset].name);
        const LockedUnit r = reference(preset, kBar + 4);
        LockedUnit u(preset);
        const std::int64_t end = kLine + u.barFrame(kBar + 4) - u.barFrame(kBar);
        std::int64_t allocations = 0;
        for (std::int64_t t = 0; t < end; t += kBlock) {
            const test::AllocationScope scope;
            EXPECT_TRUE(u.cycle(t, kLine, kBar * 16)) << "at " << t;
            allocations += scope.count();
        }
        EXPECT_EQ(allocations, 0);
        const auto expected = r.noteOns(r.barFrame(kBar), r.barFrame(kBar + 4));
        ASSERT_FALSE(expected.empty());
        EXPECT_EQ(u.noteOns(kLine, end), expected);
        EXPECT_TRUE(u.noteOns(0, kLine).empty());
    }
}

TEST(SongPositionCatchUp, AWorkerThreadCatchesUpAndThePatternEntersOnALaterBarLineInPlace) {
    constexpr std::size_t kPreset = 4;
    constexpr std::int64_t kBar = 40;
    constexpr std::int64_t kLine = 2 * kBlock;
    LockedUnit u(kPreset);
    u.unit->catchUp->setInline(false);
    std::atomic<bool> running{true};
    std::thread worker([&] {
        while (running.load()) {
            if (!u.unit->catchUp->wantsWork() || !u.unit->catchUp->work()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
    });
    // Paced so that the worker has some time; it enters wherever it is ready.
    std::int64_t t = 0;
    std::int64_t allocations = 0;
    for (; t < kLine + kBlock || u.unit->catchUp->pending(); t += kBlock) {
        const test::AllocationScope scope;
        EXPECT_TRUE(u.cycle(t, kLine, kBar * 16)) << "at " << t;
        allocations += scope.count();
        if ((t / kBlock) % 8 == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_LT(t, u.barFrame(200)) << "no catch-up";
    }
    running = false;
    worker.join();
    EXPECT_EQ(allocations, 0);

    const std::int64_t entered = u.unit->catchUp->lastBar();
    EXPECT_GT(entered, kBar);
    const std::int64_t entryAt = kLine + u.barFrame(entered) - u.barFrame(kBar);
    const std::int64_t end = entryAt + u.barFrame(3);
    for (; t < end; t += kBlock) {
        EXPECT_TRUE(u.cycle(t, kLine, kBar * 16));
    }
    const LockedUnit r = reference(kPreset, entered + 3);
    const auto expected = r.noteOns(r.barFrame(entered), r.barFrame(entered + 3));
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(u.noteOns(entryAt, end), expected);
    EXPECT_TRUE(u.noteOns(0, entryAt).empty()) << "silent until the entry";
}

TEST(SongPositionCatchUp, ALoopBackToBarFiveRepeatsTheSameNotesEveryPass) {
    constexpr std::size_t kPreset = 6;
    constexpr std::int64_t kLoopBar = 4; // bar 5 counted from 1
    constexpr int kPasses = 3;
    LockedUnit u(kPreset);
    const std::int64_t passFrames = u.barFrame(kLoopBar + 4) - u.barFrame(kLoopBar);
    // Each pass the transport comes back to the loop's start: a stop and a new bar 0 there.
    const std::int64_t passBlocks = (passFrames + kBlock - 1) / kBlock;
    std::vector<std::int64_t> starts;
    std::int64_t t = 0;
    for (int pass = 0; pass < kPasses; ++pass) {
        starts.push_back(t);
        for (std::int64_t b = 0; b < passBlocks; ++b, t += kBlock) {
            PatternCue cue;
            cue.tempo = kTempo;
            cue.playing = true;
            if (b == 0) {
                cue.stopOffset = 0;
                cue.barZeroOffset = 0;
                cue.barZeroSongPosition = kLoopBar * 16;
            }
            EXPECT_TRUE(renderPatternCue(*u.unit, cue, t, kBlock));
        }
    }
    const auto first = u.noteOns(starts[0], starts[0] + passFrames);
    ASSERT_FALSE(first.empty());
    for (int pass = 1; pass < kPasses; ++pass) {
        EXPECT_EQ(u.noteOns(starts[pass], starts[pass] + passFrames), first) << "pass " << pass;
    }
    const LockedUnit r = reference(kPreset, kLoopBar + 4);
    EXPECT_EQ(first, r.noteOns(r.barFrame(kLoopBar), r.barFrame(kLoopBar + 4)));
}

TEST(SongPositionCatchUp, AJumpBackAfterANewSeedPlaysTheNewSeedsBarsNotTheKeptOnes) {
    constexpr std::size_t kPreset = 6;
    constexpr std::int64_t kLoopBar = 4;
    constexpr std::uint64_t kOtherSeed = 78;
    LockedUnit u(kPreset);
    u.unit->catchUp->setInline(true);
    const std::int64_t firstPass = u.barFrame(kLoopBar + 4);
    std::int64_t t = 0;
    for (; t < firstPass; t += kBlock) {
        EXPECT_TRUE(u.cycle(t, 0, 0));
    }
    // A new seed between two passes: the bars kept under the old one no longer stand.
    u.unit->kernel->setPatternLock({true, kOtherSeed});
    const std::int64_t line = t;
    const std::int64_t end = line + u.barFrame(kLoopBar + 4) - u.barFrame(kLoopBar);
    std::int64_t allocations = 0;
    for (; t < end; t += kBlock) {
        const test::AllocationScope scope;
        PatternCue cue;
        cue.tempo = kTempo;
        cue.playing = true;
        if (t == line) {
            cue.stopOffset = 0;
            cue.barZeroOffset = 0;
            cue.barZeroSongPosition = kLoopBar * 16;
        }
        EXPECT_TRUE(renderPatternCue(*u.unit, cue, t, kBlock));
        allocations += scope.count();
    }
    EXPECT_EQ(allocations, 0);
    LockedUnit r(kPreset);
    r.unit->kernel->setPatternLock({true, kOtherSeed});
    for (std::int64_t s = 0; s < r.barFrame(kLoopBar + 4); s += kBlock) {
        EXPECT_TRUE(r.cycle(s, 0, 0));
    }
    const auto expected = r.noteOns(r.barFrame(kLoopBar), r.barFrame(kLoopBar + 4));
    ASSERT_NE(expected, u.noteOns(u.barFrame(kLoopBar), u.barFrame(kLoopBar + 4)))
        << "the seeds play the same bars";
    EXPECT_EQ(u.noteOns(line, end), expected);
}

TEST(SongPositionCatchUp,
     ContinueAfterASongPositionToBarSeventeenPlaysWhatAPlayFromStartPlaysThere) {
    constexpr std::int64_t kBar = 16; // bar 17 counted from 1
    constexpr std::int64_t kBars = 4;
    constexpr std::int64_t kFirstClock = 600;
    for (const std::size_t preset : {2U, 4U, 7U}) {
        SCOPED_TRACE(presets::WendlethornFactory::entries()[preset].name);
        // At 48 kHz a clock at 120 BPM falls on every 1000th frame, exactly.
        constexpr double kRate = 48000.0;
        LockedUnit r(preset, kRate);
        // The clock's bars, exact to the frame at this rate and tempo.
        const auto barFrames = static_cast<std::int64_t>(
            std::llround(kRate * 60.0 / kTempo * static_cast<double>(kQuartersPerPatternBar)));
        followClock(r,
                    clockAfter({{100, {kStartMessage, 0, 0}, 1}}, kFirstClock,
                               (kBar + kBars) * kClocksPerPatternBar, kRate),
                    kFirstClock + (kBar + kBars) * barFrames);
        const std::int64_t barLine = kFirstClock + kBar * barFrames;
        const auto expected = r.noteOns(barLine, barLine + kBars * barFrames);
        ASSERT_FALSE(expected.empty());

        // The source sets its song position to bar 17 while stopped, then continues there.
        constexpr std::int64_t kSixteenths = kBar * 16;
        LockedUnit u(preset, kRate);
        followClock(
            u,
            clockAfter({{100, {kSongPositionPointer, kSixteenths & 0x7F, (kSixteenths >> 7)}, 3},
                        {200, {kContinueMessage, 0, 0}, 1}},
                       kFirstClock, kBars * kClocksPerPatternBar, kRate),
            kFirstClock + kBars * barFrames);
        EXPECT_TRUE(u.noteOns(0, kFirstClock).empty());
        EXPECT_EQ(u.noteOns(kFirstClock, kFirstClock + kBars * barFrames), expected);
    }
}
