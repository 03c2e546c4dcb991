// Following an outside transport's bar lines: starts on and between bar lines, locates, loop
// jumps, skipped cycles and tempo changes, other metres, a transport without bars, bad input.
#include "sync/BarLineFollower.h"

#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

using namespace wendlethorn::sync;

namespace {

// Feeds a BarLineFollower one transport cycle after another and checks the cues it returns.
// TimebaseMaster computes an exact position for a frame and reports it rounded to ticks;
// rollUntilBarZero passes such cycles in until a cue carries bar zero, and the tests compare that
// frame with the master's unrounded bar line. The follower remembers earlier cycles, so frames
// must advance by exactly one block per call unless a test means to jump. Further tests build
// their cycles from a host's time position, without bars, or by hand with bad values.
constexpr double kRate = 48000.0;

// A JACK timebase master: beats run from frame 0 at its tempo (from the last tempo change), and
// it reports bar, beat and tick rounded down to whole ticks.
struct TimebaseMaster {
    double bpm = 97.0;
    double beatsPerBar = 4.0;
    double beatType = 4.0;
    double ticksPerBeat = 1920.0;
    std::int64_t anchorFrame = 0;
    double anchorBeats = 0.0;
    double frameRate = 0.0; // handed to the converter when above 0

    // At 97 BPM this is 2880000 / 97 = 29690.72 frames, so bar lines seldom fall on whole frames.
    [[nodiscard]] double framesPerBeat() const { return 60.0 * kRate / bpm; }
    [[nodiscard]] double beatsAt(std::int64_t frame) const {
        return anchorBeats + static_cast<double>(frame - anchorFrame) / framesPerBeat();
    }
    // The exact frame at which a beat count is reached.
    [[nodiscard]] double frameOfBeat(double beats) const {
        // The inverse of beatsAt, left fractional so that tests can measure how far a whole-frame
        // answer is off.
        return static_cast<double>(anchorFrame) + (beats - anchorBeats) * framesPerBeat();
    }
    void changeTempo(std::int64_t frame, double newBpm) {
        // Must run while the old anchor and tempo still stand. The beat count is then continuous
        // at the change: just the slope differs from this frame on.
        anchorBeats = beatsAt(frame);
        anchorFrame = frame;
        bpm = newBpm;
    }
    [[nodiscard]] TransportCycle at(std::int64_t frame, bool rolling = true) const {
        const double beats = beatsAt(frame);
        const double bar = std::floor(beats / beatsPerBar);
        // Beat count 21.5 in 4/4 gives bar 5 and 1.5 beats into it, hence beat 1 and tick 960 of
        // 1920; it is reported as bar 6, beat 2, tick 960, as JACK counts bars and beats from 1.
        const double inBar = beats - bar * beatsPerBar;
        const double beat = std::floor(inBar);
        // Rounding down hides up to a tick of the position, about 15.5 frames at 97 BPM and 1920
        // ticks per beat. This is the uncertainty the tolerances below allow for.
        const auto tick = static_cast<std::int32_t>(std::floor((inBar - beat) * ticksPerBeat));
        return transportFromJack(rolling, frame, true, static_cast<std::int32_t>(bar) + 1,
                                 static_cast<std::int32_t>(beat) + 1, tick, ticksPerBeat,
                                 beatsPerBar, beatType, bpm, frameRate);
    }
};

// One cycle's cue, with the frame it began at.
struct Seen {
    // Offsets in the cue count from this frame.
    std::int64_t frame;
    PatternCue cue;
};

// Rolls a transport from `from` in cycles of `block` until bar 0 comes or `limit` cycles pass.
std::vector<Seen> rollUntilBarZero(BarLineFollower& f, const TimebaseMaster& m, std::int64_t from,
                                   std::int64_t block, int limit = 10000) {
    std::vector<Seen> seen;
    std::int64_t frame = from;
    for (int i = 0; i < limit; ++i) {
        // The last argument is the tempo for a transport that gives none itself; with this master
        // the cues are expected to carry the master's tempo instead.
        const PatternCue cue = f.follow(m.at(frame), block, 120.0);
        seen.push_back({frame, cue});
        frame += block;
        // Checked after the push, so the cue with bar zero is the last element. If the limit runs
        // out, the last element has no bar zero.
        if (cue.barZeroOffset != kNoCue) {
            break;
        }
    }
    return seen;
}

// Returns -1 when the roll found no bar zero. The empty test must come first, as back() needs an
// element.
std::int64_t barZeroFrame(const std::vector<Seen>& seen) {
    return seen.empty() || seen.back().cue.barZeroOffset == kNoCue
               ? -1
               : seen.back().frame + seen.back().cue.barZeroOffset;
}

// Bar 3 at 97 BPM lies at frame 356288.66, so the first whole frame on it is 356289.
std::int64_t firstFrameAtOrAfter(double exact) {
    return static_cast<std::int64_t>(std::ceil(exact));
}

} // namespace

TEST(BarLineFollowing, AStartOnABarLineBeginsBarZeroOnThatFrame) {
    for (const double bar : {0.0, 3.0, 16.0}) {
        SCOPED_TRACE(::testing::Message() << "bar " << bar);
        TimebaseMaster m;
        BarLineFollower f(kRate);
        const std::int64_t start = firstFrameAtOrAfter(m.frameOfBeat(bar * 4));
        const PatternCue cue = f.follow(m.at(start), 256, 120.0);
        EXPECT_EQ(cue.cause, CueCause::Start);
        // The start frame lies up to a frame past the exact line, and must still count as being on
        // it rather than wait a whole bar.
        EXPECT_EQ(cue.barZeroOffset, 0);
        EXPECT_FALSE(cue.barZeroResumes);
        // Song positions count sixteenths, 16 to a 4/4 bar: bar 3 is 48.
        EXPECT_EQ(cue.barZeroSongPosition, static_cast<std::int64_t>(bar) * 16);
        EXPECT_TRUE(cue.playing);
        EXPECT_DOUBLE_EQ(cue.tempo, 97.0);
    }
}

TEST(BarLineFollowing, AStartBetweenBarLinesWaitsSilentlyForTheNextOne) {
    struct Case {
        double beatInBar; // from 0
        std::int64_t block;
        double ticksPerBeat;
    };
    // Beat 3.9999 is about 3 frames before the bar line, less than one tick, so bar zero falls in
    // the first cycle. The other cases wait for five cycles or more.
    for (const Case c : {Case{0.5, 256, 1920}, Case{2.25, 1024, 1920}, Case{3.99, 64, 1920},
                         Case{1.7, 4096, 1920}, Case{0.5, 256, 192}, Case{3.9999, 256, 1920}}) {
        SCOPED_TRACE(::testing::Message() << "beat " << c.beatInBar << ", blocks of " << c.block
                                          << ", " << c.ticksPerBeat << " ticks per beat");
        TimebaseMaster m;
        m.ticksPerBeat = c.ticksPerBeat;
        BarLineFollower f(kRate);
        const std::int64_t start = firstFrameAtOrAfter(m.frameOfBeat(5 * 4 + c.beatInBar));
        const std::vector<Seen> seen = rollUntilBarZero(f, m, start, c.block);
        // Leaves out the last cycle, the one that brings bar zero. Writing i + 1 keeps the
        // comparison from wrapping on an empty list.
        for (std::size_t i = 0; i + 1 < seen.size(); ++i) {
            EXPECT_TRUE(seen[i].cue.waiting);
            EXPECT_FALSE(seen[i].cue.playing);
        }
        // The start lies in bar 5, so the line to wait for is that of bar 6.
        const double line = m.frameOfBeat(6 * 4);
        const std::int64_t got = barZeroFrame(seen);
        // A wait of one cycle or more narrows the tick down to a frame; a bar line in the first
        // cycle is placed to within half a tick.
        const double allowed = seen.size() > 4 ? 1.0 : 0.5 * m.framesPerBeat() / c.ticksPerBeat + 1;
        // For beat 3.9999 the tolerance is half of 15.46 frames plus 1, about 8.7; the longer
        // waits must hit within one frame.
        EXPECT_NEAR(static_cast<double>(got), line, allowed);
        EXPECT_EQ(seen.back().cue.barZeroSongPosition, 6 * 16);
    }
}

TEST(BarLineFollowing, WithTheFrameRateAMasterCountingFromFrameZeroGivesItsBarLinesToTheFrame) {
    struct Case {
        double beats;          // where the transport starts
        std::int64_t frameAdd; // frames added to the first frame at or after those beats
        std::int64_t block;
    };
    // Starts on bar lines (on their frame, the frame before, the one after), between them, just
    // before them, with cycles of a few frames to many.
    for (const Case c :
         {Case{0, 0, 256}, Case{16 * 4, 0, 256}, Case{16 * 4, -1, 256}, Case{16 * 4, 1, 1024},
          Case{2 * 4 + 1.5, 0, 256}, Case{2 * 4 + 1.5, 0, 64}, Case{5 * 4 + 3.9999, 0, 256},
          Case{7 * 4 + 3.0, 7, 4096}, Case{40 * 4 + 0.25, 3, 128}}) {
        SCOPED_TRACE(::testing::Message() << "beats " << c.beats << " + " << c.frameAdd
                                          << " frames, blocks of " << c.block);
        TimebaseMaster m;
        // Gives the converter the rate, with which a frame number can be turned into beats. That
        // works here because this master's beats run from frame 0 at one tempo.
        m.frameRate = kRate;
        BarLineFollower f(kRate);
        const std::int64_t start = firstFrameAtOrAfter(m.frameOfBeat(c.beats)) + c.frameAdd;
        const std::vector<Seen> seen = rollUntilBarZero(f, m, start, c.block);
        const double startBeats = m.beatsAt(start);
        // The bar line at the start (less than a frame before it), else the next one.
        double lineBar = std::ceil(startBeats / 4);
        // Bar 16 lies at frame 1900206.19. Starting at 1900207 is 0.81 frames late and still
        // counts as bar 16; one frame more is 1.81 late, so bar 17 is expected.
        if ((startBeats - std::floor(startBeats / 4) * 4) * m.framesPerBeat() < 1.0) {
            lineBar = std::floor(startBeats / 4);
        }
        // One frame is allowed in every case here, even when the line falls in the first cycle.
        EXPECT_NEAR(static_cast<double>(barZeroFrame(seen)), m.frameOfBeat(lineBar * 4), 1.0);
        EXPECT_EQ(seen.back().cue.barZeroSongPosition, static_cast<std::int64_t>(lineBar) * 16);
    }
}

TEST(BarLineFollowing, WithTheFrameRateAMasterCountingFromElsewhereKeepsItsTicks) {
    // After a tempo change the master's beats no longer run from frame 0 at its tempo: its
    // ticks are all there is, and a bar line in the first cycle comes to within half a tick.
    TimebaseMaster m;
    m.frameRate = kRate;
    // Moves the anchor away from frame 0, so dividing a frame number by the new beat length no
    // longer gives the master's beat count.
    m.changeTempo(1000003, 131.0);
    BarLineFollower f(kRate);
    // 0.001 beat at 131 BPM is about 22 frames, so the line of bar 31 lies inside the first cycle
    // of 256.
    const std::int64_t start = firstFrameAtOrAfter(m.frameOfBeat(30 * 4 + 3.999));
    const std::vector<Seen> seen = rollUntilBarZero(f, m, start, 256);
    // A tick is 11.45 frames at this tempo, which allows about 6.7 frames.
    EXPECT_NEAR(static_cast<double>(barZeroFrame(seen)), m.frameOfBeat(31 * 4),
                0.5 * m.framesPerBeat() / m.ticksPerBeat + 1);
}

TEST(BarLineFollowing, ALocateWhileRollingStopsAndRealignsAtTheNextBarLine) {
    struct Case {
        double toBeat; // where the locate lands, in beats from the start
        double expectedLine;
    };
    // A locate to bar 17 (JACK's count) lands on a bar line: bar 0 there at once.
    for (const Case c : {Case{16 * 4, 16 * 4}, Case{16 * 4 + 1.5, 17 * 4}, Case{2.0, 4.0}}) {
        SCOPED_TRACE(::testing::Message() << "locate to beat " << c.toBeat);
        TimebaseMaster m;
        BarLineFollower f(kRate);
        std::vector<Seen> seen = rollUntilBarZero(f, m, 0, 256);
        ASSERT_EQ(barZeroFrame(seen), 0);
        // Bar zero came in the first cycle, so the next one starts one block later.
        std::int64_t frame = 256;
        // A steady roll to frame 25856, still within the first bar, shows that plain playing gives
        // no stop before the jump.
        for (int i = 0; i < 100; ++i, frame += 256) {
            const PatternCue cue = f.follow(m.at(frame), 256, 120.0);
            ASSERT_TRUE(cue.playing);
            ASSERT_EQ(cue.stopOffset, kNoCue);
        }
        const std::int64_t target = firstFrameAtOrAfter(m.frameOfBeat(c.toBeat));
        const PatternCue jump = f.follow(m.at(target), 256, 120.0);
        EXPECT_EQ(jump.cause, CueCause::Relocation);
        // The old pattern ends on the first frame of the cycle that lands elsewhere, whether or
        // not a bar line is there.
        EXPECT_EQ(jump.stopOffset, 0);
        std::int64_t got = -1;
        std::int64_t position = -1;
        // Landing on a bar line puts the stop and the new bar zero in the same cue; otherwise bar
        // zero comes in a later cycle.
        if (jump.barZeroOffset != kNoCue) {
            got = target + jump.barZeroOffset;
            position = jump.barZeroSongPosition;
            EXPECT_TRUE(jump.barZeroResumes);
        } else {
            EXPECT_TRUE(jump.waiting);
            // Goes on exactly one block after the jump, since a gap here would be a second
            // relocation.
            seen = rollUntilBarZero(f, m, target + 256, 256);
            got = barZeroFrame(seen);
            position = seen.back().cue.barZeroSongPosition;
            EXPECT_TRUE(seen.back().cue.barZeroResumes);
            // The stop was already given with the jump and must not come again when the pattern
            // resumes.
            EXPECT_EQ(seen.back().cue.stopOffset, kNoCue);
        }
        EXPECT_NEAR(static_cast<double>(got), m.frameOfBeat(c.expectedLine), 1.0);
        // Beats times 4 gives sixteenths: the line at beat 68 is position 272.
        EXPECT_EQ(position, static_cast<std::int64_t>(c.expectedLine) * 4);
    }
}

TEST(BarLineFollowing, ASkippedCycleRealignsAtTheNextBarLine) {
    TimebaseMaster m;
    BarLineFollower f(kRate);
    ASSERT_EQ(barZeroFrame(rollUntilBarZero(f, m, 0, 256)), 0);
    std::int64_t frame = 256;
    for (int i = 0; i < 50; ++i, frame += 256) {
        ASSERT_TRUE(f.follow(m.at(frame), 256, 120.0).playing);
    }
    // The loop has already stepped to the next cycle, frame 13056; this second step leaves that
    // one out and goes on at 13312.
    frame += 256; // the server skipped a cycle
    const PatternCue skipped = f.follow(m.at(frame), 256, 120.0);
    EXPECT_EQ(skipped.cause, CueCause::Relocation);
    EXPECT_EQ(skipped.stopOffset, 0);
    // Frame 13312 is about 0.45 beats into the bar, so no line falls in this cycle.
    EXPECT_TRUE(skipped.waiting);
    const std::vector<Seen> seen = rollUntilBarZero(f, m, frame + 256, 256);
    // Rounds up to the next multiple of four beats, here beat 4 at frame 118762.89.
    const double nextLine = m.frameOfBeat(std::ceil(m.beatsAt(frame) / 4) * 4);
    EXPECT_NEAR(static_cast<double>(barZeroFrame(seen)), nextLine, 1.0);
}

TEST(BarLineFollowing, APositionThatJumpsWithoutAFrameJumpIsARelocation) {
    TimebaseMaster m;
    BarLineFollower f(kRate);
    ASSERT_EQ(barZeroFrame(rollUntilBarZero(f, m, 0, 256)), 0);
    ASSERT_TRUE(f.follow(m.at(256), 256, 120.0).playing);
    // The frames still run on from 256 to 512, so the jump shows only in the reported bar, beat
    // and tick.
    m.anchorBeats += 1.5; // the master renumbers its beats on its own
    const PatternCue cue = f.follow(m.at(512), 256, 120.0);
    EXPECT_EQ(cue.cause, CueCause::Relocation);
    EXPECT_EQ(cue.stopOffset, 0);
}

TEST(BarLineFollowing, ATempoChangeIsFollowedInTheCycleThatReportsIt) {
    TimebaseMaster m;
    BarLineFollower f(kRate);
    ASSERT_EQ(barZeroFrame(rollUntilBarZero(f, m, 0, 256)), 0);
    std::int64_t frame = 256;
    for (; frame < 256 * 300; frame += 256) {
        ASSERT_TRUE(f.follow(m.at(frame), 256, 120.0).playing);
    }
    // Changed on the cycle's first frame, so the position is continuous and just the tempo
    // differs. That is why a tempo change is expected below and not a relocation.
    m.changeTempo(frame, 131.0);
    const PatternCue changed = f.follow(m.at(frame), 256, 120.0);
    EXPECT_EQ(changed.cause, CueCause::TempoChange);
    EXPECT_DOUBLE_EQ(changed.tempo, 131.0);
    EXPECT_EQ(changed.stopOffset, kNoCue);
    EXPECT_TRUE(changed.playing);
    // Runs on to frame 153600, past the bar line at beat 4 near frame 107872, so the new tempo
    // must also hold across a line without a stop.
    for (frame += 256; frame < 256 * 600; frame += 256) {
        const PatternCue cue = f.follow(m.at(frame), 256, 120.0);
        ASSERT_TRUE(cue.playing);
        ASSERT_EQ(cue.stopOffset, kNoCue);
        // The change is reported once; from the next cycle on the new tempo is simply the tempo.
        ASSERT_EQ(cue.cause, CueCause::None);
    }
}

TEST(BarLineFollowing, BarLinesFollowTheTransportsOwnMetre) {
    struct Case {
        double beatsPerBar;
        double beatType;
        double bpm;
        double beatInBar;
        double patternTempo;
        std::int64_t sixteenthsPerBar;
    };
    // Pattern tempo counts quarters and the transport's beats follow its beat type: 180 eighths a
    // minute are 90 quarters, and a 7/8 bar has 7 * 16 / 8 = 14 sixteenths.
    for (const Case c : {Case{3, 4, 90, 1.0, 90, 12}, Case{7, 8, 180, 3.0, 90, 14},
                         Case{6, 8, 120, 5.5, 60, 12}, Case{5, 4, 140, 0.25, 140, 20}}) {
        SCOPED_TRACE(::testing::Message() << c.beatsPerBar << "/" << c.beatType);
        TimebaseMaster m;
        m.beatsPerBar = c.beatsPerBar;
        m.beatType = c.beatType;
        m.bpm = c.bpm;
        BarLineFollower f(kRate);
        // Starts within bar 2, so the next line is that of bar 3: in 7/8, from beat 17 to beat 21,
        // at song position 42.
        const double startBeat = 2 * c.beatsPerBar + c.beatInBar;
        const std::int64_t start = firstFrameAtOrAfter(m.frameOfBeat(startBeat));
        const std::vector<Seen> seen = rollUntilBarZero(f, m, start, 256);
        EXPECT_NEAR(static_cast<double>(barZeroFrame(seen)), m.frameOfBeat(3 * c.beatsPerBar), 1.0);
        EXPECT_EQ(seen.back().cue.barZeroSongPosition, 3 * c.sixteenthsPerBar);
        EXPECT_DOUBLE_EQ(seen.back().cue.tempo, c.patternTempo);
    }
}

TEST(BarLineFollowing, AHostPositionPlacesBarZeroOnItsNextBarLineExactly) {
    // An LV2 host starting at bar 3 beat 2 (counting from 1), 120 BPM, 4/4: 3 beats to wait.
    BarLineFollower f(kRate);
    const double framesPerBeat = 24000;
    std::int64_t frame = 1000000;
    // Beats since the start of bar 2, from 0, so 1.0 is the host's second beat.
    double beat = 1.0;
    std::int64_t got = -1;
    for (int i = 0; i < 1000 && got < 0; ++i) {
        const double bar = 2 + std::floor(beat / 4);
        // Splits the running count into a bar and a beat within it, both counted from 0, which is
        // where the JACK values differ.
        const TransportCycle t = transportFromTimePosition(1.0, static_cast<double>(frame), true,
                                                           bar, std::fmod(beat, 4.0), 4, 4, 120);
        const PatternCue cue = f.follow(t, 512, 100.0);
        if (cue.barZeroOffset != kNoCue) {
            got = frame + cue.barZeroOffset;
            EXPECT_EQ(cue.barZeroSongPosition, 3 * 16);
        }
        frame += 512;
        beat += 512 / framesPerBeat;
    }
    // Three beats are 72000 frames, 140 cycles of 512 and 320 frames more, so the cue comes at
    // offset 320 of the 141st cycle. It must match to the frame.
    EXPECT_EQ(got, 1000000 + 3 * 24000);
}

TEST(BarLineFollowing, AHostLoopJumpBackToABarLineRestartsBarZeroThere) {
    // A loop of 3.5 beats from bar 2 (counting from 0), 120 BPM at 48 kHz.
    BarLineFollower f(kRate);
    const std::int64_t loopStart = 8 * 24000;
    // The loop covers beats 8 to 11.5 and never reaches the line at beat 12, so each bar zero
    // after the first has to come from the jump back.
    const std::int64_t loopEnd = loopStart + 84000;
    std::int64_t frame = loopStart;
    int restarts = 0;
    for (int i = 0; i < 2000; ++i) {
        const double beats = static_cast<double>(frame) / 24000;
        const TransportCycle t =
            transportFromTimePosition(1.0, static_cast<double>(frame), true, std::floor(beats / 4),
                                      std::fmod(beats, 4.0), 4, 4, 120);
        const PatternCue cue = f.follow(t, 500, 100.0);
        // Nothing was playing before the first cycle, so it brings bar zero without a stop and is
        // kept apart from the restarts.
        if (i == 0) {
            ASSERT_EQ(cue.barZeroOffset, 0);
        } else if (cue.stopOffset != kNoCue) {
            ++restarts;
            EXPECT_EQ(cue.cause, CueCause::Relocation);
            EXPECT_EQ(cue.stopOffset, 0);
            EXPECT_EQ(cue.barZeroOffset, 0);
            EXPECT_TRUE(cue.barZeroResumes);
            EXPECT_EQ(cue.barZeroSongPosition, 2 * 16);
        } else {
            ASSERT_TRUE(cue.playing);
        }
        frame += 500;
        // 84000 frames are exactly 168 cycles of 500, so the wrap falls between two cycles and the
        // next one starts right on the bar line.
        if (frame >= loopEnd) {
            frame = loopStart; // the host loops at its cycle's edge
        }
    }
    // 2000 cycles of 168 per pass give 11 jumps; the bound makes sure that the restart branch
    // really ran.
    EXPECT_GT(restarts, 5);
}

TEST(BarLineFollowing, WithoutBarsBarLinesRunFromFrameZeroAtTheTransportsTempo) {
    struct Case {
        std::int64_t start;
        double tempo;
        std::int64_t expected;
        std::int64_t sixteenths;
    };
    // 120 BPM at 48 kHz: a pattern bar of 96000 frames; 97 BPM: 118762.886... frames.
    for (const Case c : {Case{10000, 120, 96000, 16}, Case{192000, 120, 192000, 32},
                         Case{200000, 97, 237526, 32}, Case{0, 97, 0, 0}}) {
        SCOPED_TRACE(::testing::Message() << "start " << c.start << " at " << c.tempo);
        BarLineFollower f(kRate);
        std::int64_t got = -1;
        // 200000 frames are longer than a bar at either tempo, so the search has room to meet a
        // line.
        for (std::int64_t frame = c.start; got < 0 && frame < c.start + 200000; frame += 256) {
            // With the third argument false the transport has no bar position, and the frame
            // number and the tempo passed to follow() must do.
            const TransportCycle t = transportFromJack(true, frame, false, 0, 0, 0, 0, 0, 0, 0);
            const PatternCue cue = f.follow(t, 256, c.tempo);
            EXPECT_DOUBLE_EQ(cue.tempo, c.tempo);
            if (cue.barZeroOffset != kNoCue) {
                got = frame + cue.barZeroOffset;
                EXPECT_EQ(cue.barZeroSongPosition, c.sixteenths);
            }
        }
        EXPECT_EQ(got, c.expected);
    }
}

TEST(BarLineFollowing, WithoutBarsATempoChangeMovesTheBarLinesAndRealigns) {
    BarLineFollower f(kRate);
    const auto at = [](std::int64_t frame) {
        return transportFromJack(true, frame, false, 0, 0, 0, 0, 0, 0, 0);
    };
    ASSERT_EQ(f.follow(at(0), 256, 120).barZeroOffset, 0);
    std::int64_t frame = 256;
    for (; frame < 50000; frame += 256) {
        ASSERT_TRUE(f.follow(at(frame), 256, 120).playing);
    }
    const PatternCue changed = f.follow(at(frame), 256, 150);
    // Bar lines are counted from frame 0, so another tempo shifts them all: frame 50176 is 0.52
    // bars in at 120 BPM and 0.65 at 150. The position has jumped, unlike a tempo change of a
    // master that reports bars.
    EXPECT_EQ(changed.cause, CueCause::Relocation);
    EXPECT_EQ(changed.stopOffset, 0);
    std::int64_t got = -1;
    for (frame += 256; got < 0 && frame < 200000; frame += 256) {
        const PatternCue cue = f.follow(at(frame), 256, 150);
        if (cue.barZeroOffset != kNoCue) {
            got = frame + cue.barZeroOffset;
        }
    }
    EXPECT_EQ(got, 76800); // 150 BPM: bars of 76800 frames from frame 0
}

TEST(BarLineFollowing, AStopEndsThePatternAtTheCyclesFirstFrame) {
    TimebaseMaster m;
    BarLineFollower f(kRate);
    ASSERT_EQ(barZeroFrame(rollUntilBarZero(f, m, 0, 256)), 0);
    const PatternCue stopped = f.follow(m.at(256, false), 256, 120.0);
    EXPECT_EQ(stopped.cause, CueCause::Stop);
    EXPECT_EQ(stopped.stopOffset, 0);
    EXPECT_FALSE(stopped.playing);
    EXPECT_FALSE(stopped.waiting);
    // Stopped while still waiting for a bar line: nothing was playing, nothing to stop.
    const std::int64_t mid = firstFrameAtOrAfter(m.frameOfBeat(1.5));
    // The transport had stopped, so this is a fresh start at beat 1.5, in the middle of a bar, and
    // not a locate.
    EXPECT_TRUE(f.follow(m.at(mid), 256, 120.0).waiting);
    const PatternCue early = f.follow(m.at(mid + 256, false), 256, 120.0);
    // The cause still says that the transport stopped, but no stop offset is given because no
    // pattern was sounding.
    EXPECT_EQ(early.stopOffset, kNoCue);
    EXPECT_EQ(early.cause, CueCause::Stop);
}

TEST(BarLineFollowing, BadTransportValuesNeverCrashAndFallBack) {
    constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
    constexpr double kInf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* what;
        TransportCycle t;
        double fallback;
    };
    // Fills the cycle by hand instead of through the converters, so that the bad values reach the
    // follower as they are.
    const auto withBars = [](double bpm, double bpb, double unit, double bar, double beat) {
        TransportCycle t;
        t.rolling = true;
        t.frame = 1000;
        t.hasBarBeat = true;
        t.beatsPerMinute = bpm;
        t.beatsPerBar = bpb;
        t.beatUnit = unit;
        t.bar = bar;
        t.barBeat = beat;
        return t;
    };
    // The last field is the tempo to fall back on; the final two cases make that one unusable as
    // well, with NaN and -5.
    for (const Case& c : {Case{"NaN tempo", withBars(kNaN, 4, 4, 0, 0), 100},
                          Case{"zero beats per bar", withBars(120, 0, 4, 0, 1), 100},
                          Case{"infinite bar", withBars(120, 4, 4, kInf, 1), 100},
                          Case{"negative beat", withBars(120, 4, 4, 3, -7.25), 100},
                          Case{"beat past the bar", withBars(120, 4, 4, 3, 9.5), 100},
                          Case{"huge tempo", withBars(1e300, 4, 4, 1, 1), 100},
                          Case{"NaN fallback", withBars(0, 4, 4, 0, 0), kNaN},
                          Case{"beat unit 0", withBars(120, 4, 0, 0, 0), -5}}) {
        SCOPED_TRACE(c.what);
        BarLineFollower f(kRate);
        for (int i = 0; i < 3; ++i) {
            TransportCycle t = c.t;
            // The frames run on block by block while bar and beat stand still, so later cycles are
            // also at odds with the position.
            t.frame += i * 64;
            const PatternCue cue = f.follow(t, 64, c.fallback);
            EXPECT_TRUE(std::isfinite(cue.tempo));
            // Whatever comes in, the tempo must end up finite and between 1 and 4000.
            EXPECT_GE(cue.tempo, 1.0);
            EXPECT_LE(cue.tempo, 4000.0);
            // Either there is no bar zero or it lies inside this cycle of 64 frames, so an offset
            // can be used as an index into the cycle.
            EXPECT_TRUE(cue.barZeroOffset == kNoCue ||
                        (cue.barZeroOffset >= 0 && cue.barZeroOffset < 64));
        }
    }
    const TransportCycle lv2 =
        transportFromTimePosition(kNaN, kInf, true, kNaN, kNaN, kNaN, kNaN, kNaN);
    // A speed of NaN must read as not rolling, and an infinite frame as frame 0.
    EXPECT_FALSE(lv2.rolling);
    EXPECT_EQ(lv2.frame, 0);
}

TEST(BarLineFollowing, FollowingNeverAllocates) {
    TimebaseMaster m;
    BarLineFollower f(kRate);
    // Counted to show that the run really placed bar lines; a follower that did nothing would pass
    // the allocation check too.
    std::int64_t barZeros = 0;
    // Opened after the follower is built, so allocations made by its construction would not count.
    wendlethorn::test::AllocationScope scope;
    std::int64_t frame = 12345;
    for (int i = 0; i < 20000; ++i) {
        // The uneven periods mix 20 locates with tempo changes between 80 and 140 BPM, so the
        // paths for jumping, waiting and resuming are measured along with steady playing.
        if (i % 1000 == 500) {
            frame += 77777; // a locate
        }
        if (i % 1500 == 700) {
            m.changeTempo(frame, 80.0 + (i % 7) * 10);
        }
        // The transport stands still for the last 100 of every 5000 cycles, which brings stops and
        // new starts into the run.
        const PatternCue cue = f.follow(m.at(frame, i % 5000 < 4900), 256, 120.0);
        barZeros += cue.barZeroOffset != kNoCue;
        frame += 256;
    }
    EXPECT_EQ(scope.count(), 0);
    EXPECT_GT(barZeros, 10);
}
