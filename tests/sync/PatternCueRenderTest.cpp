// The sequencer's render cycle as a followed clock cues it: bar 0 on its own frame with no
// warm-up, stops on theirs, mid-cycle splits that change nothing, restarts on the bar line.
#include "sync/PatternCueRender.h"
#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

using namespace wendlethorn;
using namespace wendlethorn::sync;
using sequencer::WendlethornSequencerAudioUnit;

namespace {

// Renders a real sequencer unit through renderPatternCue and judges it by the MIDI it sends.
// CuedUnit builds the unit and logs its three-byte messages with their sample times, while
// startingAt supplies each cycle's cue for a transport that begins on a chosen frame. Bar 0 is
// cued once and the unit carries the pattern on from there, so the tests render their cycles in
// order and without gaps.
constexpr double kRate = 44100.0;
constexpr double kTempo = 120.0;
constexpr std::int64_t kFramesPerBar = 88200; // four quarter notes at 120 BPM and 44.1 kHz

struct Sent {
    std::int64_t time;
    std::array<std::uint8_t, 3> bytes;
    // Lets two whole logs be compared at once, times and bytes together.
    bool operator==(const Sent&) const = default;
};

// The mask drops the channel, and a note-on with velocity 0 is left out because MIDI treats it as
// a note-off.
bool isNoteOn(const Sent& s) {
    return (s.bytes[0] & 0xF0) == 0x90 && s.bytes[2] > 0;
}

// A sequencer unit whose MIDI lands in `sent`; the node at row 0, column 0 plays on every bar
// line unless a preset is given.
struct CuedUnit {
    std::shared_ptr<WendlethornSequencerAudioUnit> unit =
        WendlethornSequencerAudioUnit::create().value();
    std::vector<Sent> sent;

    explicit CuedUnit(int preset = -1) {
        // Reserved up front, and the block below drops messages once the capacity is used up, so
        // logging never allocates while a test counts allocations.
        sent.reserve(1 << 16);
        // The longest cycle rendered by these tests.
        unit->setMaximumFramesToRender(4096);
        // The block captures `this`, so a CuedUnit has to stay at the same address while its unit
        // can render.
        unit->setMIDIOutputEventBlock([this](plugin::AUEventSampleTime t, std::uint8_t,
                                             std::size_t length, const std::uint8_t* bytes) {
            if (length == 3 && sent.size() < sent.capacity()) {
                sent.push_back({t, {bytes[0], bytes[1], bytes[2]}});
            }
            return plugin::kNoError;
        });
        EXPECT_TRUE(unit->allocateRenderResources().ok());
        if (preset >= 0) {
            unit->setCurrentPreset(unit->factoryPresets().at(static_cast<std::size_t>(preset)));
        } else {
            const sequencer::NodeCoord n{0, 0};
            unit->kernel->setEnabled(true, std::span(&n, 1));
        }
    }

    // Renders `cycles` cycles of `block` frames from sample time `from`, each with the cue
    // `cueAt` gives for the cycle's first frame.
    template <typename CueAt>
    void run(std::int64_t from, std::int64_t block, int cycles, CueAt cueAt) {
        for (int i = 0; i < cycles; ++i) {
            const std::int64_t t = from + i * block;
            EXPECT_TRUE(renderPatternCue(*unit, cueAt(t, block), t, block)) << "at " << t;
        }
    }

    [[nodiscard]] std::vector<std::int64_t> noteOns() const {
        std::vector<std::int64_t> at;
        for (const Sent& s : sent) {
            if (isNoteOn(s)) {
                at.push_back(s.time);
            }
        }
        return at;
    }
};

// The cue of a transport that starts rolling at sample time `start` on a bar line.
auto startingAt(std::int64_t start) {
    // With start 300 and blocks of 512, the first cycle plays with bar 0 at offset 300 and later
    // ones just play. A cycle that ends exactly on `start` is still idle, as that frame belongs to
    // the next cycle.
    return [start](std::int64_t t, std::int64_t block) {
        PatternCue cue;
        cue.tempo = kTempo;
        if (t + block <= start) {
            return cue;
        }
        cue.playing = true;
        // Cycles that end by `start` have already returned, so here the offset lies within the
        // cycle, and in a gapless run just one cycle gets it.
        if (t <= start) {
            cue.barZeroOffset = start - t;
        }
        return cue;
    };
}

} // namespace

TEST(PatternCueRender, BarZeroSoundsOnTheCuedFrameWithoutTheWarmUp) {
    struct Case {
        std::int64_t start;
        std::int64_t block;
    };
    // Bar 0 on a cycle's first, middle and last frame, in a later short cycle, with cycles of a
    // single frame, and at offset 5 of the second long cycle.
    for (const Case c : {Case{0, 512}, Case{300, 512}, Case{511, 512}, Case{1000, 64}, Case{77, 1},
                         Case{4096 + 5, 4096}}) {
        CuedUnit u;
        u.run(0, c.block, static_cast<int>((c.start + 3 * kFramesPerBar) / c.block),
              startingAt(c.start));
        const auto ons = u.noteOns();
        ASSERT_GE(ons.size(), 2u) << "start " << c.start << " block " << c.block;
        EXPECT_EQ(ons[0], c.start) << "block " << c.block;
        // A bar line may round to a neighbouring frame, hence the margin of one.
        EXPECT_NEAR(static_cast<double>(ons[1] - ons[0]), static_cast<double>(kFramesPerBar), 1.0);
    }
}

TEST(PatternCueRender, ABarZeroAnnouncedBeyondTheCycleWaitsIntoTheNextOnes) {
    CuedUnit u;
    PatternCue first;
    first.tempo = kTempo;
    // The first cycle ends at 512, so bar 0 is due at offset 188 of the second. The cues after it
    // don't repeat the offset, so it has to be remembered.
    first.barZeroOffset = 700;
    EXPECT_TRUE(renderPatternCue(*u.unit, first, 0, 512));
    PatternCue rest;
    rest.tempo = kTempo;
    rest.playing = true;
    u.run(512, 512, 4, [&](std::int64_t, std::int64_t) { return rest; });
    ASSERT_FALSE(u.noteOns().empty());
    EXPECT_EQ(u.noteOns()[0], 700);
}

TEST(PatternCueRender, AStopEndsEveryNoteOnItsFrameAndASecondBarZeroMayFollowInTheCycle) {
    for (const bool restarts : {false, true}) {
        CuedUnit u;
        u.run(0, 512, 4, startingAt(0));
        // The four cycles end at frame 2048, well before the second bar line at 88200, so exactly
        // one note has begun.
        ASSERT_EQ(u.noteOns().size(), 1u);
        PatternCue cue;
        cue.tempo = kTempo;
        cue.stopOffset = 100;
        if (restarts) {
            cue.barZeroOffset = 400;
            cue.playing = true;
        }
        const std::size_t before = u.sent.size();
        EXPECT_TRUE(renderPatternCue(*u.unit, cue, 2048, 512));
        ASSERT_GE(u.sent.size(), before + 1);
        EXPECT_EQ(u.sent[before].time, 2048 + 100);
        // The log must show a real note-off status here; a note-on with velocity 0 would fail.
        EXPECT_EQ(u.sent[before].bytes[0] & 0xF0, 0x80) << "the note ends at the stop";
        if (restarts) {
            ASSERT_EQ(u.noteOns().size(), 2u);
            EXPECT_EQ(u.noteOns()[1], 2048 + 400);
        } else {
            // The note-off is the only message: one note was sounding, and nothing may start after
            // the stop.
            EXPECT_EQ(u.sent.size(), before + 1);
            EXPECT_FALSE(u.unit->kernel->inPlayThrough());
        }
    }
}

TEST(PatternCueRender, SplittingAtCueOffsetsRendersWhatOneCallWould) {
    // A busy factory pattern from bar 0 at frame 37: cycles of 64 frames against cycles of 4096.
    const int preset = 8; // "Clockwork"
    CuedUnit small(preset);
    CuedUnit large(preset);
    // A common multiple of both block sizes, so the two runs cover the same 262144 frames, nearly
    // three bars.
    const std::int64_t frames = 64 * 4096;
    small.run(0, 64, static_cast<int>(frames / 64), startingAt(37));
    large.run(0, 4096, static_cast<int>(frames / 4096), startingAt(37));
    // Keeps two empty or nearly empty logs from passing as equal.
    ASSERT_GT(small.noteOns().size(), 20u);
    EXPECT_EQ(small.sent, large.sent);
}

TEST(PatternCueRender, ARestartWhilePlayingWaitsForThePatternsNextBarLine) {
    CuedUnit steady;
    steady.run(0, 512, 400, startingAt(0));
    const auto ons = steady.noteOns();
    ASSERT_GE(ons.size(), 2u);

    CuedUnit restarted;
    // Stops at frame 51200, inside bar 0, which lasts until 88200.
    restarted.run(0, 512, 100, startingAt(0)); // into bar 0
    // Gives the unit its own state back, so the content stays the same but a restart is requested.
    // The cues that follow carry no bar 0, so that request is the only cause of the restart.
    restarted.unit->setFullState(restarted.unit->fullState());
    ASSERT_TRUE(restarted.unit->kernel->restartRequested());
    restarted.run(100 * 512, 512, 300, startingAt(0));
    const auto after = restarted.noteOns();
    ASSERT_GE(after.size(), 2u);
    EXPECT_EQ(after[1], ons[1]) << "bar 0 begins again where bar 1 would have";
    EXPECT_FALSE(restarted.unit->kernel->restartRequested());
}

TEST(PatternCueRender, AnEngineStoppedBehindTheCuesBackStaysSilentAndSaysSo) {
    CuedUnit u;
    u.run(0, 512, 4, startingAt(0));
    u.unit->kernel->prepareForRender(); // render resources allocated again
    PatternCue cue;
    cue.tempo = kTempo;
    // The transport plays but names no bar 0, so the reset kernel has no frame to enter on; the
    // call has to return false instead of starting by itself.
    cue.playing = true;
    EXPECT_FALSE(renderPatternCue(*u.unit, cue, 2048, 512));
    EXPECT_FALSE(u.unit->kernel->inPlayThrough()) << "no start edge with a warm-up";
}

TEST(PatternCueRender, RendersWithoutAllocating) {
    CuedUnit u(8);
    const auto cueAt = startingAt(100);
    // Opened after the unit and the cue function exist, so their setup isn't counted.
    test::AllocationScope scope;
    for (int i = 0; i < 2000; ++i) {
        const std::int64_t t = i * 256;
        PatternCue cue = cueAt(t, 256);
        // A stop and a new bar 0 ten frames apart bring the mid-cycle splits under the allocation
        // count too.
        if (i == 1500) {
            cue.stopOffset = 10;
            cue.barZeroOffset = 20;
        }
        (void)renderPatternCue(*u.unit, cue, t, 256);
    }
    EXPECT_EQ(scope.count(), 0);
}
