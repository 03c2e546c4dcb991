// MIDI clock out: clocks on the ideal grid for a minute and across tempo changes, Start on bar 0,
// Stop at the stop, Song Position Pointer and Continue after a relocation, no allocation.
#include "sync/MidiClockGenerator.h"

#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

using namespace wendlethorn::sync;

namespace {

// Feeds a MidiClockGenerator hand-built cues and checks the messages it writes. ClockRecorder
// renders cycle after cycle, turns each offset within a cycle into an absolute frame and logs the
// message, and the tests compare that log with frames computed on their own. A bar 0 or a stop is
// cued in a single cycle and later cycles carry just the tempo, so the generator has to keep its
// running state between calls. The last three tests call render directly, with a one-message
// buffer, under an allocation count and with random cues.
struct Sent {
    std::int64_t frame = 0;
    std::array<std::uint8_t, 3> bytes{};
    std::uint8_t length = 0;
};

// Runs a generator cycle by cycle and keeps what it sends at absolute engine frames.
struct ClockRecorder {
    explicit ClockRecorder(double rate) : generator(rate) {}

    // Offsets count from the cycle's first frame, so the cycle that starts at frame 1024 logs an
    // offset of 10 as frame 1034. The frame counter moves on only after the messages are logged,
    // because it serves as the cycle's start until then.
    void cycle(const PatternCue& cue, std::int64_t frames) {
        const std::size_t n = generator.render(cue, frames, buffer);
        for (std::size_t i = 0; i < n; ++i) {
            ASSERT_GE(buffer[i].offset, 0);
            ASSERT_LT(buffer[i].offset, frames);
            sent.push_back({frame + buffer[i].offset, buffer[i].bytes, buffer[i].length});
        }
        frame += frames;
    }
    // Cycles of `block` frames at `tempo` up to engine frame `until`.
    void runUntil(std::int64_t until, std::int64_t block, double tempo) {
        // Only the tempo is set, so these cycles rely on PatternCue's defaults meaning neither a
        // stop nor a bar 0.
        PatternCue cue;
        cue.tempo = tempo;
        while (frame < until) {
            // The last cycle is cut short so that the run ends exactly on `until`: with blocks of
            // 333 up to frame 960000 it has 294 frames. The tempo change test needs this to know
            // where each tempo begins.
            cycle(cue, std::min(block, until - frame));
        }
    }
    // Leaves out Start, Stop and the other messages, so after a single start the index in the
    // result is the clock's number from bar 0.
    [[nodiscard]] std::vector<std::int64_t> clockFrames() const {
        std::vector<std::int64_t> frames;
        for (const Sent& s : sent) {
            if (s.bytes[0] == kTimingClock) {
                frames.push_back(s.frame);
            }
        }
        return frames;
    }

    MidiClockGenerator generator;
    std::array<SyncMidiMessage, 64> buffer{};
    std::vector<Sent> sent;
    std::int64_t frame = 0;
};

// The offset counts from the start of the cycle that gets the cue and may lie past its end; the
// generator then has to hold bar 0 for a later cycle.
PatternCue startCue(double tempo, std::int64_t barZeroOffset) {
    PatternCue cue;
    cue.tempo = tempo;
    cue.barZeroOffset = barZeroOffset;
    return cue;
}

// MIDI clock runs at 24 clocks per quarter note: 120 BPM at 48 kHz gives 60 * 48000 / (24 * 120) =
// 1000 frames.
long double framesPerClock(long double rate, long double tempo) {
    return 60.0L * rate / (24.0L * tempo);
}

} // namespace

TEST(MidiClockOut, EveryClockOfAMinuteIsWithinHalfAFrameOfTheIdealGrid) {
    struct Case {
        double rate;
        double tempo;
        std::int64_t block;
    };
    // Most of these intervals are not whole frames, for instance 1237.11 at 97 BPM. Blocks of 1000
    // at 123 BPM are longer than the 975.6 frames between clocks, so one cycle can hold two, while
    // blocks of 7 leave most cycles empty and put bar 0 in the sixth cycle.
    for (const Case c : {Case{48000, 97, 256}, Case{48000, 123, 1000}, Case{44100, 131, 64},
                         Case{96000, 60.5, 4096}, Case{48000, 240, 7}}) {
        SCOPED_TRACE(::testing::Message()
                     << c.rate << " Hz, " << c.tempo << " BPM, blocks of " << c.block);
        constexpr std::int64_t kBarZero = 37;
        ClockRecorder r(c.rate);
        r.cycle(startCue(c.tempo, kBarZero), c.block);
        r.runUntil(static_cast<std::int64_t>(60 * c.rate), c.block, c.tempo);
        const std::vector<std::int64_t> clocks = r.clockFrames();
        // A minute holds 24 * tempo clocks, 2328 at 97 BPM; the margin covers the late bar 0 and
        // the end of the run. Without this check an empty log would leave `worst` at 0 and pass.
        ASSERT_NEAR(static_cast<double>(clocks.size()), 60.0 * c.tempo / 60.0 * 24.0, 2.0);
        const long double fpc = framesPerClock(c.rate, c.tempo);
        long double worst = 0;
        for (std::size_t k = 0; k < clocks.size(); ++k) {
            // Each ideal frame is multiplied out from bar 0 rather than summed, so drift shows: an
            // interval rounded to 1237 frames at 97 BPM would be about 264 frames off by the
            // minute's last clock.
            const long double ideal = kBarZero + static_cast<long double>(k) * fpc;
            worst = std::max(worst, std::fabs(static_cast<long double>(clocks[k]) - ideal));
        }
        // Rounding to the nearest frame misses by half a frame at most; the small extra allows for
        // floating-point error.
        EXPECT_LE(worst, 0.5L + 1e-6L);
    }
}

TEST(MidiClockOut, ClocksKeepTheirPhaseAndStayOnTheGridAcrossTempoChanges) {
    constexpr double kRate = 48000;
    for (const std::int64_t block : {256, 333}) {
        SCOPED_TRACE(::testing::Message() << "blocks of " << block);
        ClockRecorder r(kRate);
        constexpr std::int64_t kBarZero = 0;
        r.cycle(startCue(97, kBarZero), block);
        r.runUntil(20 * 48000, block, 97);
        const std::int64_t firstChange = r.frame;
        r.runUntil(40 * 48000, block, 131);
        const std::int64_t secondChange = r.frame;
        r.runUntil(60 * 48000, block, 64.25);

        // The ideal grid: the clock count grows at each tempo from the frame it took effect.
        struct Segment {
            std::int64_t from;
            long double tempo;
        };
        const std::array<Segment, 3> segments{
            {{kBarZero, 97}, {firstChange, 131}, {secondChange, 64.25}}};
        // Walks the segments with a running clock count until the one holding `clock`, then
        // measures from that segment's first frame. The first 20 seconds at 97 BPM hold 776
        // clocks, so clock 777 lies one 131 BPM interval after frame 960000, at about 960916.03. A
        // clock right on a change gets the same frame from either segment, so rounding in the
        // comparison does no harm.
        const auto idealFrameOf = [&](std::int64_t clock) {
            long double clocksAtStart = 0;
            for (std::size_t s = 0; s < segments.size(); ++s) {
                const long double fpc = framesPerClock(kRate, segments[s].tempo);
                const long double end =
                    s + 1 < segments.size()
                        ? clocksAtStart + (segments[s + 1].from - segments[s].from) / fpc
                        : 1e30L;
                if (static_cast<long double>(clock) < end) {
                    return segments[s].from + (clock - clocksAtStart) * fpc;
                }
                clocksAtStart = end;
            }
            // Not reached, as the last segment's end of 1e30 is above any clock number; it gives
            // the lambda a value on every path.
            return 0.0L;
        };
        const std::vector<std::int64_t> clocks = r.clockFrames();
        ASSERT_GT(clocks.size(), 2300u); // 776 + 1048 + 514
        for (std::size_t k = 0; k < clocks.size(); ++k) {
            ASSERT_LE(std::fabs(static_cast<long double>(clocks[k]) -
                                idealFrameOf(static_cast<std::int64_t>(k))),
                      0.5L + 1e-6L)
                << "clock " << k << " at frame " << clocks[k];
        }
    }
}

TEST(MidiClockOut, StartComesJustBeforeTheFirstClockOnBarZerosFrame) {
    struct Case {
        std::int64_t barZeroOffset; // from the first cycle's start
        std::int64_t block;
    };
    // Bar 0 on the cycle's first frame, inside the cycle, on the first frame of the fifth cycle,
    // and deep in one long cycle.
    for (const Case c : {Case{0, 256}, Case{100, 256}, Case{1024, 256}, Case{1024, 4096}}) {
        SCOPED_TRACE(::testing::Message()
                     << "bar 0 at " << c.barZeroOffset << ", blocks of " << c.block);
        ClockRecorder r(48000);
        r.cycle(startCue(120, c.barZeroOffset), c.block);
        r.runUntil(8192, c.block, 120);
        ASSERT_GE(r.sent.size(), 3u);
        // Start and the first clock share a frame, so only their order in the log shows that Start
        // went first.
        EXPECT_EQ(r.sent[0].bytes[0], kStartMessage);
        EXPECT_EQ(r.sent[0].frame, c.barZeroOffset);
        EXPECT_EQ(r.sent[1].bytes[0], kTimingClock);
        EXPECT_EQ(r.sent[1].frame, c.barZeroOffset);
        EXPECT_EQ(r.sent[2].frame, c.barZeroOffset + 1000); // 120 BPM at 48 kHz
    }
}

TEST(MidiClockOut, StopGoesOutAtTheStopAfterTheClocksBeforeItAndNothingFollows) {
    ClockRecorder r(48000);
    r.cycle(startCue(97, 0), 256);
    r.runUntil(256 * 100, 256, 97);
    PatternCue stop;
    stop.tempo = 97;
    stop.stopOffset = 200;
    // Taken before the cycle moves the recorder on: 25600 + 200 = 25800. The next clock would have
    // been due near 25979, so it must not appear.
    const std::int64_t stopFrame = r.frame + 200;
    r.cycle(stop, 256);
    // Another second without cues, in which a generator still running would send about 39 clocks.
    r.runUntil(r.frame + 48000, 256, 97);

    ASSERT_FALSE(r.sent.empty());
    const Sent& last = r.sent.back();
    EXPECT_EQ(last.bytes[0], kStopMessage);
    EXPECT_EQ(last.frame, stopFrame);
    ASSERT_GE(r.sent.size(), 2u);
    EXPECT_LT(r.sent[r.sent.size() - 2].frame, stopFrame);
    EXPECT_FALSE(r.generator.running());
}

TEST(MidiClockOut, ARelocationSendsStopThenSongPositionAndContinueOnTheNewBarZero) {
    struct Case {
        std::int64_t songPosition; // sixteenths
        std::uint8_t lsb;
        std::uint8_t msb;
    };
    // The position is sent as two 7-bit halves, low one first: 256 is 2 * 128 + 0, and 48 fits in
    // the low byte as 0x30.
    for (const Case c : {Case{256, 0x00, 0x02}, Case{16 * 3 + 0, 0x30, 0x00},
                         Case{100000, 0x7F, 0x7F}}) { // beyond 14 bits: the largest position
        SCOPED_TRACE(::testing::Message() << "song position " << c.songPosition);
        ClockRecorder r(48000);
        r.cycle(startCue(97, 0), 256);
        r.runUntil(256 * 40, 256, 97);
        const std::size_t before = r.sent.size();
        PatternCue relocated;
        relocated.tempo = 97;
        // Stop and the new bar 0 share one cycle, 200 frames apart, so the generator has to handle
        // both in that order within one render call.
        relocated.stopOffset = 0;
        relocated.barZeroOffset = 200;
        relocated.barZeroResumes = true;
        relocated.barZeroSongPosition = c.songPosition;
        const std::int64_t cycleStart = r.frame;
        r.cycle(relocated, 256);
        r.runUntil(r.frame + 4800, 256, 97);

        ASSERT_GE(r.sent.size(), before + 5);
        // The pointer stays valid because nothing is logged after this; another cycle could make
        // the vector reallocate.
        const Sent* s = &r.sent[before];
        EXPECT_EQ(s[0].bytes[0], kStopMessage);
        EXPECT_EQ(s[0].frame, cycleStart);
        EXPECT_EQ(s[1].bytes[0], kSongPositionPointer);
        EXPECT_EQ(s[1].length, 3);
        EXPECT_EQ(s[1].bytes[1], c.lsb);
        EXPECT_EQ(s[1].bytes[2], c.msb);
        EXPECT_EQ(s[1].frame, cycleStart + 200);
        EXPECT_EQ(s[2].bytes[0], kContinueMessage);
        EXPECT_EQ(s[2].frame, cycleStart + 200);
        EXPECT_EQ(s[3].bytes[0], kTimingClock);
        EXPECT_EQ(s[3].frame, cycleStart + 200);
        // The clock starts its grid again at the new bar 0.
        EXPECT_EQ(s[4].frame, cycleStart + 200 + std::llround(60.0 * 48000 / (24 * 97)));
    }
}

TEST(MidiClockOut, AStopBeforeAnAnnouncedBarZeroCancelsIt) {
    ClockRecorder r(48000);
    r.cycle(startCue(120, 1024), 256); // bar 0 after the internal clock's warm-up
    PatternCue stop;
    stop.tempo = 120;
    // The stop falls on frame 256, 768 frames before the announced bar 0. Nothing has started by
    // then, so not even a Stop message may go out.
    stop.stopOffset = 0;
    r.cycle(stop, 256);
    r.runUntil(48000, 256, 120);
    EXPECT_TRUE(r.sent.empty());
}

TEST(MidiClockOut, AFullBufferDropsAndCountsMessagesAndTheGridGoesOn) {
    MidiClockGenerator g(48000);
    std::array<SyncMidiMessage, 1> tiny{};
    PatternCue cue = startCue(240, 0);
    // At 240 BPM clocks are 500 frames apart, so nine of them, at 0 to 4000, fall in this cycle
    // and find the only slot taken by Start.
    ASSERT_EQ(g.render(cue, 4096, tiny), 1u); // Start; clocks of the cycle are dropped
    EXPECT_GT(g.droppedCount(), 0u);
    // Left at 0, the offset would cue a second bar 0 and restart the grid instead of continuing
    // it.
    cue.barZeroOffset = kNoCue;
    std::array<SyncMidiMessage, 64> room{};
    const std::size_t n = g.render(cue, 4096, room);
    ASSERT_GT(n, 0u);
    EXPECT_EQ(room[0].offset, 9 * 500 - 4096); // the tenth clock, 500 frames apart
}

TEST(MidiClockOut, RenderingNeverAllocates) {
    MidiClockGenerator g(48000);
    std::array<SyncMidiMessage, 64> buffer{};
    std::int64_t sent = 0;
    wendlethorn::test::AllocationScope scope;
    for (int i = 0; i < 20000; ++i) {
        PatternCue cue;
        // Integer division holds each tempo for 500 cycles, stepping from 90 up to 226.5 BPM.
        cue.tempo = 90.0 + (i / 500) * 3.5;
        // Starts alternate between resuming and plain ones, and the last position, 18000, is
        // beyond the 14-bit limit of 16383. Each later start follows a stop in the cycle before
        // it.
        if (i % 3000 == 0) {
            cue.barZeroOffset = 17;
            cue.barZeroResumes = i % 6000 == 0;
            cue.barZeroSongPosition = i;
        }
        if (i % 3000 == 2999) {
            cue.stopOffset = 5;
        }
        sent += static_cast<std::int64_t>(g.render(cue, 256, buffer));
    }
    EXPECT_EQ(scope.count(), 0);
    // Shows that the loop did send messages, since a silent generator would pass the allocation
    // check too.
    EXPECT_GT(sent, 1000);
}

TEST(MidiClockOut, ArbitraryCuesNeverCrashAndKeepMessagesInTheirCycle) {
    constexpr std::uint64_t kSeed = 77;
    SCOPED_TRACE(::testing::Message() << "seed " << kSeed);
    std::mt19937_64 rng(kSeed);
    MidiClockGenerator g(44100);
    std::array<SyncMidiMessage, 16> buffer{};
    const std::array<double, 6> tempi{97.0, 0.0, -3.0, 1e9, std::nan(""), 240.0};
    for (int i = 0; i < 20000; ++i) {
        PatternCue cue;
        cue.tempo = tempi[rng() % tempi.size()];
        // Offsets run from -100 to 499, so cues also fall before the cycle and past its end.
        cue.stopOffset = rng() % 5 == 0 ? static_cast<std::int64_t>(rng() % 600) - 100 : kNoCue;
        cue.barZeroOffset = rng() % 5 == 0 ? static_cast<std::int64_t>(rng() % 600) - 100 : kNoCue;
        if (rng() % 50 == 0) {
            cue.barZeroOffset = INT64_MAX;
        }
        cue.barZeroResumes = rng() % 2 == 0;
        cue.barZeroSongPosition = static_cast<std::int64_t>(rng()) / 3;
        // Lengths run from -10 to 1013. For zero or negative ones render has to return no
        // messages, since no offset can be at least 0 and also below `frames`.
        const auto frames = static_cast<std::int64_t>(rng() % 1024) - 10;
        const std::size_t n = g.render(cue, frames, buffer);
        // Starting at 0 makes the first comparison reject negative offsets; later ones require the
        // order never to go back.
        std::int64_t previous = 0;
        for (std::size_t k = 0; k < n; ++k) {
            ASSERT_GE(buffer[k].offset, previous);
            ASSERT_LT(buffer[k].offset, frames);
            ASSERT_TRUE(buffer[k].length == 1 || buffer[k].length == 3);
            // Both data bytes are checked even for one-byte messages, so unused bytes must stay
            // below 0x80 as well.
            ASSERT_LT(buffer[k].bytes[1], 0x80);
            ASSERT_LT(buffer[k].bytes[2], 0x80);
            previous = buffer[k].offset;
        }
    }
}
