// Our Link peer's audio-thread side: starts, bar lines under jittering host times, bad values,
// and no allocation in a cycle.
#include "LinkTestPeer.h"
#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>

namespace wendlethorn::test {
namespace {

// Drives LinkClock by hand on the test's own thread: beginCycle opens a cycle and gives its view,
// requests made inside the cycle change that view at once, and endCycle closes it. Host times come
// from the clock itself or are worked out from a sample count, so long stretches of music need no
// waiting. Only the last test joins a session with a peer; the others run the clock alone.
constexpr double kSampleRate = 48000.0;

TEST(LinkCycle, AStartAloneLandsOnTheCyclesFirstFrame) {
    // The latencies run from none to 90 ms, longer than the 85.3 ms that 4096 frames last. Latency
    // moves the moment a frame is heard, but the start must still fall on frame 0.
    const struct {
        std::uint32_t frames;
        microseconds latency;
    } cases[] = {{1, microseconds{0}}, {256, microseconds{5333}}, {4096, microseconds{90000}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.frames << " frames");
        LinkClock clock(120.0);
        const LinkCycleTiming timing{clock.now(), c.latency, kSampleRate, c.frames};
        EXPECT_FALSE(clock.beginCycle(timing).playing);
        clock.requestPlaying(true);
        const LinkCycleView& view = clock.view();
        EXPECT_TRUE(view.playing);
        EXPECT_EQ(view.playStateFrame, 0);
        EXPECT_EQ(view.barLineFrame, 0);
        EXPECT_EQ(view.barLineBeat, 0.0);
        EXPECT_NEAR(view.beat, 0.0, 1e-6);
        // At 120 BPM a beat lasts half a second, which is 24000 frames at 48 kHz.
        EXPECT_NEAR(view.framesPerBeat, 24000.0, 1e-9);
        clock.endCycle();

        // The next cycle is already past the bar line: the next one is a bar later.
        const LinkCycleTiming next{timing.hostTime +
                                       microseconds(std::llround(c.frames / kSampleRate * 1e6)),
                                   c.latency, kSampleRate, c.frames};
        const LinkCycleView& later = clock.beginCycle(next);
        EXPECT_TRUE(later.playing);
        EXPECT_EQ(later.barLineBeat, LinkClock::kQuantum);
        // The frame counts from the start of this cycle and may lie far beyond its end: with 256
        // frames it is 96000 - 256 = 95744. One frame of tolerance covers the host time's rounding
        // to whole microseconds.
        EXPECT_NEAR(static_cast<double>(later.barLineFrame),
                    4.0 * 24000.0 - static_cast<double>(c.frames), 1.0);
        clock.endCycle();
    }
}

// Host times of consecutive cycles wander around the sample clock; a bar line near a cycle's
// edge must come once, neither twice nor never.
TEST(LinkCycle, EachBarLineIsReportedOnceThoughHostTimesJitter) {
    // The jitter stays below half a cycle, so host times never run backwards: 64 frames last 1333
    // us, and two jitters of up to 600 us differ by at most 1200.
    const struct {
        std::uint32_t frames;
        double jitter; // microseconds either side
    } cases[] = {{64, 600.0}, {256, 1000.0}, {1024, 1900.0}, {128, 0.0}};
    // The seed is new on each run and goes into the trace, so a failing sequence can be repeated.
    const unsigned seed = std::random_device{}();
    std::mt19937 random(seed);
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.frames << " frames, jitter " << c.jitter << " us, seed " << seed);
        std::uniform_real_distribution<double> jitter(-c.jitter, c.jitter);
        LinkClock clock(180.0); // a bar each 4/3 s
        const double start = static_cast<double>(clock.now().count());
        const auto seconds = 21.0;
        int barLines = 0;
        double lastBeat = 0.0;
        for (std::int64_t sample = 0; sample < static_cast<std::int64_t>(seconds * kSampleRate);
             sample += c.frames) {
            const double cycleTime = start + static_cast<double>(sample) / kSampleRate * 1e6;
            const LinkCycleTiming timing{microseconds(std::llround(cycleTime + jitter(random))),
                                         microseconds{0}, kSampleRate, c.frames};
            const LinkCycleView& view = clock.beginCycle(timing);
            // The start comes before the barLineIn check, so that this first cycle itself reports
            // beat 0; view is a reference and already shows the request.
            if (barLines == 0 && sample == 0) {
                clock.requestPlaying(true); // beat 0 here
            }
            if (view.barLineIn(c.frames)) {
                // The first bar line has none before it to compare with. After that, a repeated
                // bar line would show the same beat again and a missed one a step of 8.
                if (barLines > 0) {
                    EXPECT_EQ(view.barLineBeat, lastBeat + LinkClock::kQuantum)
                        << "at sample " << sample;
                }
                lastBeat = view.barLineBeat;
                ++barLines;
            }
            clock.endCycle();
        }
        // 21 s at 180 BPM are 63 beats, so the bar line at beat 64 lies just outside.
        EXPECT_EQ(barLines, 16); // beats 0, 4, ..., 60 within 21 s
    }
}

TEST(LinkCycle, BadValuesChangeNothing) {
    LinkClock clock(std::numeric_limits<double>::quiet_NaN());
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    clock.requestTempo(100.0); // outside a cycle
    clock.requestPlaying(true);
    clock.endCycle();
    clock.proposeTempo(nan);
    clock.proposeTempo(-3.0);
    LinkCycleTiming timing{clock.now(), microseconds{0}, 0.0, 64};
    const LinkCycleView& view = clock.beginCycle(timing);
    // Copied, because view is a reference and would change along with a request that was wrongly
    // taken.
    const double tempo = view.tempo;
    EXPECT_TRUE(std::isfinite(tempo));
    EXPECT_FALSE(view.playing);
    EXPECT_TRUE(std::isfinite(view.framesPerBeat));
    for (const double bad : {nan, inf, -inf, 0.0, -120.0}) {
        clock.requestTempo(bad);
        EXPECT_EQ(clock.view().tempo, tempo) << bad;
    }
    clock.endCycle();

    // Tempos beyond Link's range are clamped to it.
    for (const auto& [asked, kept] :
         {std::pair{5000.0, LinkClock::kMaxTempo}, std::pair{1.0, LinkClock::kMinTempo}}) {
        timing.hostTime = clock.now();
        static_cast<void>(clock.beginCycle(timing));
        // Unlike the values above, a finite positive tempo out of range is not ignored: 5000
        // becomes kMaxTempo and 1 becomes kMinTempo, as the next cycle's view shows.
        clock.requestTempo(asked);
        clock.endCycle();
        timing.hostTime = clock.now();
        EXPECT_NEAR(clock.beginCycle(timing).tempo, kept, kTempoTolerance) << asked;
        clock.endCycle();
    }
}

TEST(LinkCycle, HostTimeAtFollowsLinksClock) {
    LinkClock clock(120.0);
    const auto start = clock.now();
    for (int cycle = 0; cycle < 200; ++cycle) {
        const auto elapsed = clock.now() - start;
        const double sampleTime = static_cast<double>(elapsed.count()) * kSampleRate / 1e6;
        const auto hostTime = clock.hostTimeAt(sampleTime);
        EXPECT_LE(std::abs((hostTime - clock.now()).count()), 5000) << "cycle " << cycle;
    }
    // The loop tied sample time 0 to its own start. After the reset, the same sample time has to
    // stand for the present moment.
    clock.resetHostTimeFilter();
    EXPECT_LE(std::abs((clock.hostTimeAt(0.0) - clock.now()).count()), 5000);
}

TEST(LinkCycle, AudioThreadCallsDoNotAllocateInASession) {
    WENDLETHORN_REQUIRE_PRIVATE_NETWORK();
    LinkTestPeer peer(133.0);
    peer.join(true);
    LinkClock clock(120.0);
    clock.setStartStopSyncEnabled(true);
    clock.setEnabled(true);
    ASSERT_TRUE(waitFor([&] { return clock.peerCount() == 1; }));

    std::int64_t allocations = 0;
    for (int cycle = 0; cycle < 2000; ++cycle) {
        clock.proposeTempo(100.0 + cycle % 7); // main-thread side, before the scope
        const AllocationScope scope;
        const auto hostTime = clock.hostTimeAt(cycle * 256.0);
        const LinkCycleView& view =
            clock.beginCycle(LinkCycleTiming{hostTime, microseconds{5333}, kSampleRate, 256});
        if (cycle % 100 == 10) {
            clock.requestPlaying(!view.playing);
        }
        if (cycle % 50 == 3) {
            clock.requestTempo(90.0 + cycle % 11);
        }
        clock.endCycle();
        // The count is read while the scope is still open, and the check waits until after the
        // loop, so googletest's own allocations stay out of it.
        allocations += scope.count();
    }
    EXPECT_EQ(allocations, 0);
}

} // namespace
} // namespace wendlethorn::test
