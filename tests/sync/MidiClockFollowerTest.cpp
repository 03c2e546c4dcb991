// MIDI clock in: a steady tempo from a jittery clock, tempo changes settled within a beat, bar 0
// on the first clock after Start, Stop where it arrives, Continue and Song Position Pointer on
// the next bar line, no allocation.
#include "sync/MidiClockFollower.h"
#include "sync/ClockTempoEstimator.h"

#include "sync/MidiRealtime.h"

#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

using namespace wendlethorn::sync;

namespace {

// Builds streams of timed MIDI bytes, feeds them to a MidiClockFollower in audio-sized cycles, and
// checks the cue that comes back from each cycle. ClockSource makes clock streams with controlled
// error, while the transport tests place their bytes by hand. In most tests follow() plays the
// part of the audio callback: it calls receive() for the messages of a cycle, then finishCycle()
// once, and records the cue. Cue offsets count from the start of their cycle, so the tests add the
// cycle's frame before comparing positions. At this rate, clocks 1000 frames apart mean 120 BPM:
// 60 × 48000 / (24 × 1000).
constexpr double kRate = 48000.0;

// One message on the absolute frame timeline of a test; follow() turns the frame into an offset
// within a cycle. `length` defaults to 1 because clock, Start, Continue and Stop are single bytes,
// with the other two left at zero.
struct Incoming {
    std::int64_t frame = 0;
    std::array<std::uint8_t, 3> bytes{};
    std::size_t length = 1;
};

Incoming byte(std::int64_t frame, std::uint8_t status) {
    return {frame, {status, 0, 0}, 1};
}
// Splits the position into two 7-bit halves, low half first, as MIDI data bytes must keep their
// top bit clear. 200 becomes 72 and 1, since 1 × 128 + 72 = 200. Only 14 bits survive, so
// positions have to stay below 16384.
Incoming songPosition(std::int64_t frame, std::int64_t sixteenths) {
    return {frame,
            {kSongPositionPointer, static_cast<std::uint8_t>(sixteenths & 0x7F),
             static_cast<std::uint8_t>((sixteenths >> 7) & 0x7F)},
            3};
}

// A clock source: clock frames at a tempo per span of time, each moved by jitter drawn evenly
// from ±jitter × the clock interval, or, for an input read once per cycle (the ALSA sequencer
// without timestamps), moved to the first frame of the cycle it arrives in. A source that
// carries its jitter on moves each clock from the one before instead (jack_midi_clock's jitter),
// so its clocks wander off the ideal grid.
struct ClockSource {
    // Spans must be in ascending order, as each one ends where the next begins. The first span's
    // `fromSecond` is not read: clocks start at second 0 whatever it holds.
    struct Span {
        double fromSecond;
        double tempo;
    };
    std::vector<Span> spans;
    double jitter = 0.0;
    // Must be at least 1, because it is a divisor; 1 leaves every frame where it is.
    std::int64_t quantum = 1;
    std::uint64_t seed = 1;
    bool carried = false;

    // Ideal clock times (fractional frames) up to `seconds`, phase-continuous across spans.
    [[nodiscard]] std::vector<double> idealFrames(double seconds) const {
        std::vector<double> frames;
        double t = 0.0;
        for (std::size_t s = 0; s < spans.size(); ++s) {
            const double end = s + 1 < spans.size() ? spans[s + 1].fromSecond : seconds;
            const double interval = 60.0 / (24.0 * spans[s].tempo);
            // `t` is not reset between spans, so the first clock of a new tempo comes one old
            // interval after the last clock of the old one, and only the gaps after it have the
            // new length.
            while (t < end) {
                frames.push_back(t * kRate);
                t += interval;
            }
        }
        return frames;
    }
    [[nodiscard]] std::vector<Incoming> clocks(double seconds, std::int64_t from) const {
        std::mt19937_64 rng(seed);
        std::uniform_real_distribution<double> spread(-1.0, 1.0);
        std::vector<Incoming> out;
        const std::vector<double> ideal = idealFrames(seconds);
        double wandered = 0.0;
        for (std::size_t i = 0; i < ideal.size(); ++i) {
            // The last clock has no successor and borrows the interval before it, so a source has
            // to yield at least two clocks.
            const double interval =
                i + 1 < ideal.size() ? ideal[i + 1] - ideal[i] : ideal[i] - ideal[i - 1];
            // The jitter scales with the tempo. At 123 BPM the interval is about 975.6 frames, so
            // a jitter of 0.10 moves a clock by up to about 97.6 frames either way.
            double moved = ideal[i] + jitter * interval * spread(rng);
            // `wandered` is the total distance from the ideal grid so far. Each clock adds its own
            // draw to it, which makes the error a random walk instead of one bounded by the
            // jitter.
            if (carried) {
                moved += wandered;
                wandered = moved - ideal[i];
            }
            // A first clock moved to before zero is held at zero, so the remainder below rounds
            // down: with a quantum of 256, frame 976 becomes 768.
            auto frame = from + static_cast<std::int64_t>(std::llround(std::max(moved, 0.0)));
            frame -= frame % quantum;
            out.push_back(byte(frame, kTimingClock));
        }
        // follow() stops at the first message that belongs to a later cycle, so one out of order
        // would hold back those behind it. Large jitter can swap neighbours.
        std::stable_sort(out.begin(), out.end(),
                         [](const Incoming& a, const Incoming& b) { return a.frame < b.frame; });
        return out;
    }
};

// The cue of one cycle with that cycle's first frame, which is needed to turn the cue's offsets
// into absolute frames.
struct Seen {
    std::int64_t frame;
    PatternCue cue;
};

// Feeds timed messages to a follower in cycles of `block` frames up to `until`.
std::vector<Seen> follow(MidiClockFollower& f, const std::vector<Incoming>& in, std::int64_t until,
                         std::int64_t block) {
    std::vector<Seen> seen;
    std::size_t next = 0;
    for (std::int64_t frame = 0; frame < until; frame += block) {
        // The end of a cycle is exclusive: with 256-frame blocks, a message at 256 goes to the
        // second cycle at offset 0, and one at 300 at offset 44. Messages beyond the last cycle
        // are not delivered, so tests may queue more clocks than they play.
        while (next < in.size() && in[next].frame < frame + block) {
            f.receive(in[next].bytes.data(), in[next].length, in[next].frame - frame);
            ++next;
        }
        seen.push_back({frame, f.finishCycle(block, 100.0)});
    }
    return seen;
}

// Returns an absolute frame, or -1 when no cue from index `from` on holds a bar 0. `from` counts
// cycles, not frames, and lets a test skip the bar 0 that Start itself caused.
std::int64_t firstBarZero(const std::vector<Seen>& seen, std::size_t from = 0) {
    for (std::size_t i = from; i < seen.size(); ++i) {
        if (seen[i].cue.barZeroOffset != kNoCue) {
            return seen[i].frame + seen[i].cue.barZeroOffset;
        }
    }
    return -1;
}

} // namespace

TEST(MidiClockIn, AJitteryClockGivesASteadyTempo) {
    struct Case {
        const char* what;
        double tempo;
        double jitter;
        std::int64_t quantum;
        std::int64_t block;
    };
    // In the read-once cases the quantum equals the block, so each clock lands on its cycle's
    // first frame. At 140 BPM the interval is about 857 frames, shorter than the 1024-frame cycle,
    // so some cycles bring two clocks with the same frame: the first two both arrive at 0.
    for (const Case c : {Case{"clean", 123, 0.0, 1, 256}, Case{"10% jitter", 123, 0.10, 1, 256},
                         Case{"20% jitter", 123, 0.20, 1, 256},
                         Case{"10% jitter, 64-frame blocks", 97, 0.10, 1, 64},
                         Case{"read once per 256-frame cycle", 123, 0.0, 256, 256},
                         Case{"read once per 1024-frame cycle", 140, 0.0, 1024, 1024}}) {
        for (const std::uint64_t seed : {1u, 2u, 3u}) {
            SCOPED_TRACE(::testing::Message() << c.what << ", seed " << seed);
            ClockSource source{{{0.0, c.tempo}}, c.jitter, c.quantum, seed};
            MidiClockFollower f(kRate);
            // The follower is told how coarse the timestamps are.
            f.setTimestampResolution(static_cast<double>(c.quantum));
            const std::vector<Seen> seen =
                follow(f, source.clocks(60.0, 0), static_cast<std::int64_t>(60 * kRate), c.block);
            double worst = 0.0;
            // At 123 BPM this is 46829 frames; every later cycle in the minute counts, so a single
            // bad reading fails the case.
            const auto settled = static_cast<std::int64_t>(2 * 60.0 / c.tempo * kRate); // 2 beats
            for (const Seen& s : seen) {
                if (s.frame >= settled) {
                    worst = std::max(worst, std::fabs(s.cue.tempo - c.tempo));
                }
            }
            EXPECT_LE(worst, 0.5);
        }
    }
}

// A clock whose jitter is carried on has no tempo of its own beyond what its clocks played: the
// tempo is read as the line through the last eight beats of clocks, never cut short by runs that
// only look like a tempo change.
TEST(MidiClockIn, AClockThatCarriesItsJitterOnIsReadAsTheTempoItsClocksPlayed) {
    for (const double jitter : {0.10, 0.20}) {
        for (const std::uint64_t seed : {1u, 2u, 3u, 4u, 5u}) {
            SCOPED_TRACE(::testing::Message() << jitter * 100 << "% jitter, seed " << seed);
            ClockSource source{{{0.0, 123}}, jitter, 1, seed, true};
            const std::vector<Incoming> clocks = source.clocks(60.0, 0);
            MidiClockFollower f(kRate);
            const std::vector<Seen> seen =
                follow(f, clocks, static_cast<std::int64_t>(60 * kRate), 256);
            std::vector<double> frames;
            for (const Incoming& c : clocks) {
                frames.push_back(static_cast<double>(c.frame));
            }
            double worst = 0.0;
            std::size_t heard = 0; // clocks received by the end of the cycle
            for (const Seen& s : seen) {
                // Counts the clocks the follower had received when it gave this cue, so both
                // tempos rest on the same input. The 256 here has to match the block passed to
                // follow().
                while (heard < frames.size() &&
                       frames[heard] < static_cast<double>(s.frame + 256)) {
                    ++heard;
                }
                // Until a full window has arrived there is no reference line to compare with.
                if (heard < ClockTempoEstimator::kWindow) {
                    continue;
                }
                // The least-squares period of the last eight beats of clocks.
                const auto n = static_cast<double>(ClockTempoEstimator::kWindow);
                const std::size_t first = heard - ClockTempoEstimator::kWindow;
                double sy = 0.0;
                for (std::size_t i = first; i < heard; ++i) {
                    // Taking frames relative to the window's first clock keeps the sums small and
                    // leaves the slope unchanged.
                    sy += frames[i] - frames[first];
                }
                const double mx = (n - 1.0) / 2.0;
                const double my = sy / n;
                double sxx = 0.0;
                double sxy = 0.0;
                for (std::size_t i = first; i < heard; ++i) {
                    const double dx = static_cast<double>(i - first) - mx;
                    sxx += dx * dx;
                    sxy += dx * (frames[i] - frames[first] - my);
                }
                // sxy / sxx is the slope of the line in frames per clock; about 975.6 frames gives
                // back 123 BPM.
                const double played = 60.0 * kRate / (24.0 * (sxy / sxx));
                worst = std::max(worst, std::fabs(s.cue.tempo - played));
            }
            EXPECT_LE(worst, 0.5);
        }
    }
}

TEST(MidiClockIn, ATempoChangeSettlesWithinABeat) {
    struct Case {
        double from;
        double to;
        double jitter;
        std::int64_t quantum;
        double afterOneBeat; // BPM from the new tempo, from one beat after the change on
        double afterTwoBeats;
    };
    // One beat of clocks at 10% jitter measures a tempo to about ±0.25 BPM (one deviation).
    for (const Case c : {Case{123, 140, 0.0, 1, 0.01, 0.01}, Case{123, 100, 0.0, 1, 0.01, 0.01},
                         Case{123, 124.5, 0.0, 1, 0.01, 0.01}, Case{123, 140, 0.10, 1, 1.0, 0.5},
                         Case{140, 97, 0.10, 1, 1.0, 0.5}, Case{123, 140, 0.0, 256, 0.5, 0.5}}) {
        for (const std::uint64_t seed : {7u, 8u, 9u}) {
            SCOPED_TRACE(::testing::Message()
                         << c.from << " to " << c.to << " BPM, jitter " << c.jitter
                         << ", read every " << c.quantum << " frames, seed " << seed);
            constexpr double kChange = 10.0;
            ClockSource source{{{0.0, c.from}, {kChange, c.to}}, c.jitter, c.quantum, seed};
            MidiClockFollower f(kRate);
            f.setTimestampResolution(static_cast<double>(c.quantum));
            const std::vector<Seen> seen =
                follow(f, source.clocks(20.0, 0), static_cast<std::int64_t>(20 * kRate), 256);
            // The beat is measured at the new tempo: 140 BPM gives about 20571 frames.
            const double oneBeat = 60.0 / c.to * kRate;
            double worstOne = 0.0;
            double worstTwo = 0.0;
            for (const Seen& s : seen) {
                // Negative before the change, so cycles at the old tempo count towards neither
                // limit.
                const double since = static_cast<double>(s.frame) - kChange * kRate;
                const double error = std::fabs(s.cue.tempo - c.to);
                if (since >= oneBeat) {
                    worstOne = std::max(worstOne, error);
                }
                // These cycles count towards the first limit too; with jitter the second is
                // tighter, 0.5 BPM against 1.0.
                if (since >= 2 * oneBeat) {
                    worstTwo = std::max(worstTwo, error);
                }
            }
            EXPECT_LE(worstOne, c.afterOneBeat);
            EXPECT_LE(worstTwo, c.afterTwoBeats);
        }
    }
}

TEST(MidiClockIn, StartBeginsBarZeroOnTheFirstClockAfterIt) {
    struct Case {
        std::int64_t start;
        std::int64_t firstClock; // the first clock after Start
        bool clockAtStartsFrame; // a clock just before Start, at its frame, does not count
    };
    // In the last case a clock and Start share frame 300, so only their order of arrival tells
    // that the clock came first. The next clock is 1000 frames on, which keeps the spacing at 120
    // BPM.
    for (const Case c : {Case{100, 300, false}, Case{250, 700, false}, Case{300, 1300, true}}) {
        SCOPED_TRACE(::testing::Message() << "Start at " << c.start);
        MidiClockFollower f(kRate);
        std::vector<Incoming> in;
        if (c.clockAtStartsFrame) {
            in.push_back(byte(c.start, kTimingClock));
        }
        in.push_back(byte(c.start, kStartMessage));
        for (int k = 0; k < 200; ++k) {
            in.push_back(byte(c.firstClock + k * 1000, kTimingClock));
        }
        const std::vector<Seen> seen = follow(f, in, 48000, 256);
        EXPECT_EQ(firstBarZero(seen), c.firstClock);
        EXPECT_NEAR(seen.back().cue.tempo, 120.0, 1e-9);
        EXPECT_TRUE(seen.back().cue.playing);
    }
}

TEST(MidiClockIn, StopStopsThePatternWhereItArrives) {
    MidiClockFollower f(kRate);
    std::vector<Incoming> in{byte(0, kStartMessage)};
    for (int k = 0; k < 20; ++k) {
        in.push_back(byte(10 + k * 1000, kTimingClock));
    }
    // Falls between two clocks, in the cycle that starts at 19712, so the expected offset is 65:
    // the stop is not moved to a clock or a cycle edge.
    in.push_back(byte(19777, kStopMessage));
    const std::vector<Seen> seen = follow(f, in, 48000, 256);
    int stops = 0;
    for (const Seen& s : seen) {
        if (s.cue.stopOffset != kNoCue) {
            ++stops;
            EXPECT_EQ(s.frame + s.cue.stopOffset, 19777);
            EXPECT_EQ(s.cue.cause, CueCause::Stop);
        }
    }
    EXPECT_EQ(stops, 1);
    EXPECT_FALSE(seen.back().cue.playing);
    EXPECT_FALSE(seen.back().cue.waiting);
}

TEST(MidiClockIn, ContinueAndSongPositionResumeOnTheNextBarLine) {
    struct Case {
        const char* what;
        std::int64_t pointer;      // sixteenths, or -1 for none
        std::int64_t clocksBefore; // clocks played after Start before the Stop
        std::int64_t clocksToLine; // clocks after Continue before bar 0's clock
        std::int64_t songPosition; // sixteenths of that bar line
    };
    // A sixteenth is 6 clocks and a bar here 96. Pointer 8 is clock 48, leaving 48 to the line at
    // sixteenth 16. Pointer 81 is clock 486, leaving 90 to clock 576, sixteenth 96. Without a
    // pointer the count goes on from the 50 clocks played, leaving 46.
    for (const Case c : {Case{"pointer on a bar line", 16, 10, 0, 16},
                         Case{"pointer two quarters in", 8, 10, 48, 16},
                         Case{"pointer past bar 5", 5 * 16 + 1, 10, 90, 6 * 16},
                         Case{"no pointer, stopped at clock 50", -1, 50, 46, 16}}) {
        SCOPED_TRACE(c.what);
        MidiClockFollower f(kRate);
        std::vector<Incoming> in{byte(0, kStartMessage)};
        std::int64_t t = 500;
        for (int k = 0; k < c.clocksBefore; ++k, t += 1000) {
            in.push_back(byte(t, kTimingClock));
        }
        in.push_back(byte(t, kStopMessage));
        t += 5000;
        if (c.pointer >= 0) {
            in.push_back(songPosition(t, c.pointer));
        }
        in.push_back(byte(t + 10, kContinueMessage));
        const std::int64_t continued = t + 500;
        for (int k = 0; k < 200; ++k) {
            in.push_back(byte(continued + k * 1000, kTimingClock));
        }
        const std::vector<Seen> seen = follow(f, in, 300000, 256);
        std::size_t after = 0;
        // Skips the bar 0 of the first Start. The cycle that contains `t` may be skipped as well,
        // but the first clock after Continue comes 500 frames after `t`, more than one 256-frame
        // block, so the new bar 0 can't be lost with it.
        while (seen[after].frame < t) {
            ++after;
        }
        EXPECT_EQ(firstBarZero(seen, after), continued + c.clocksToLine * 1000);
        for (std::size_t i = after; i < seen.size(); ++i) {
            if (seen[i].cue.barZeroOffset != kNoCue) {
                EXPECT_TRUE(seen[i].cue.barZeroResumes);
                EXPECT_EQ(seen[i].cue.barZeroSongPosition, c.songPosition);
                break;
            }
            // Up to the bar line the pattern must stay silent, even though clocks are already
            // arriving.
            EXPECT_FALSE(seen[i].cue.playing);
        }
    }
}

TEST(MidiClockIn, ASongPositionWhilePlayingStopsAndRealignsAtTheNextBarLine) {
    MidiClockFollower f(kRate);
    std::vector<Incoming> in{byte(0, kStartMessage)};
    std::int64_t t = 100;
    for (int k = 0; k < 30; ++k, t += 1000) {
        in.push_back(byte(t, kTimingClock));
    }
    // Sent halfway between two clocks, at frame 29600. The next clock, at 30100, stands for clock
    // 24 of the bar, so the line at clock 96 comes 72 clocks later, at 102100.
    in.push_back(songPosition(t - 500, 4)); // one quarter into bar 0: 72 clocks to the line
    for (int k = 0; k < 100; ++k, t += 1000) {
        in.push_back(byte(t, kTimingClock));
    }
    const std::vector<Seen> seen = follow(f, in, 200000, 256);
    std::int64_t stopAt = -1;
    std::size_t i = 0;
    for (; i < seen.size(); ++i) {
        if (seen[i].cue.stopOffset != kNoCue) {
            stopAt = seen[i].frame + seen[i].cue.stopOffset;
            EXPECT_EQ(seen[i].cue.cause, CueCause::Relocation);
            break;
        }
    }
    EXPECT_EQ(stopAt, 100 + 30 * 1000 - 500);
    // The search starts after the cycle with the stop, which leaves out the bar 0 at frame 100.
    EXPECT_EQ(firstBarZero(seen, i + 1), 100 + (30 + 72) * 1000);
}

TEST(MidiClockIn, FollowingNeverAllocates) {
    MidiClockFollower f(kRate);
    ClockSource source{{{0.0, 123}, {10.0, 140}}, 0.1, 1, 42};
    std::vector<Incoming> in = source.clocks(20.0, 0);
    // Start goes in front of the clocks, so that even a clock at frame 0 comes after it and can
    // begin bar 0.
    in.insert(in.begin(), byte(0, kStartMessage));
    in.push_back(byte(in.back().frame, kStopMessage));
    std::int64_t playing = 0;
    std::size_t next = 0;
    // Counting starts only once the messages are built. The loop below repeats follow() by hand
    // because follow() grows a vector of its own and would add to the count.
    wendlethorn::test::AllocationScope scope;
    for (std::int64_t frame = 0; frame < 20 * 48000; frame += 256) {
        while (next < in.size() && in[next].frame < frame + 256) {
            f.receive(in[next].bytes.data(), in[next].length, in[next].frame - frame);
            ++next;
        }
        playing += f.finishCycle(256, 120.0).playing;
    }
    EXPECT_EQ(scope.count(), 0);
    // Guards against passing with a follower that never played; the run has 3750 cycles.
    EXPECT_GT(playing, 1000);
}

TEST(MidiClockIn, ArbitraryBytesAndOffsetsNeverCrashAndKeepTheCueSane) {
    constexpr std::uint64_t kSeed = 20261219;
    SCOPED_TRACE(::testing::Message() << "seed " << kSeed);
    std::mt19937_64 rng(kSeed);
    MidiClockFollower f(kRate);
    const std::array<std::uint8_t, 8> statuses{
        kTimingClock, kStartMessage, kContinueMessage,     kStopMessage,
        0xFE,         0x90,          kSongPositionPointer, 0x00};
    for (int cycle = 0; cycle < 20000; ++cycle) {
        // Zero is among the lengths drawn, so empty cycles are covered too.
        const auto frames = static_cast<std::int64_t>(rng() % 2048);
        for (std::uint64_t i = rng() % 6; i > 0; --i) {
            std::array<std::uint8_t, 3> bytes{statuses[rng() % statuses.size()],
                                              static_cast<std::uint8_t>(rng()),
                                              static_cast<std::uint8_t>(rng())};
            // Offsets run from -1024 to 3071, so messages fall before, inside and beyond the
            // cycle, and about one in 97 gets the largest offset there is. Lengths run from 0 to 3
            // and often don't fit the status byte.
            const auto offset = static_cast<std::int64_t>(rng() % 4096) - 1024;
            f.receive(bytes.data(), rng() % 4, rng() % 97 == 0 ? INT64_MAX : offset);
        }
        const PatternCue cue = f.finishCycle(frames, 120.0);
        // ASSERT ends the test at the first bad cue; the follower keeps its state across all
        // cycles, so later failures could merely follow from the first.
        ASSERT_TRUE(std::isfinite(cue.tempo));
        ASSERT_GT(cue.tempo, 0.0);
        ASSERT_FALSE(cue.playing && cue.waiting);
        // An empty cycle still allows offset 0, hence the lower bound of 1 on the length.
        ASSERT_TRUE(cue.stopOffset == kNoCue ||
                    (cue.stopOffset >= 0 && cue.stopOffset < std::max<std::int64_t>(frames, 1)));
        ASSERT_TRUE(
            cue.barZeroOffset == kNoCue ||
            (cue.barZeroOffset >= 0 && cue.barZeroOffset < std::max<std::int64_t>(frames, 1)));
        // With both in one cycle, the old pattern must end no later than the new bar 0 begins.
        if (cue.stopOffset != kNoCue && cue.barZeroOffset != kNoCue) {
            ASSERT_LE(cue.stopOffset, cue.barZeroOffset);
        }
    }
    // Has no expectation of its own: a null pointer with a non-zero length only has to return.
    f.receive(nullptr, 3, 0);
}
