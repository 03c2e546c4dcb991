// Our Link peer in a session with another peer of Debian's Link library: tempo, bar lines and
// start/stop, each both ways.
#include "LinkTestPeer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <iostream>
#include <random>

namespace wendlethorn::test {
namespace {

constexpr double kPeerTempo = 133.0;
constexpr double kBarLineTolerance = 1000.0; // microseconds
constexpr microseconds kOutputLatency{5333};
constexpr double kSampleRate = 48000.0;
constexpr std::uint32_t kFrames = 256;

// One cycle of ours as the audio thread runs it now, with what the engine does inside it.
template <typename InCycle> LinkCycleView cycleNow(LinkClock& clock, InCycle inCycle) {
    const LinkCycleView& view =
        clock.beginCycle(LinkCycleTiming{clock.now(), kOutputLatency, kSampleRate, kFrames});
    inCycle(clock);
    const LinkCycleView seen = view;
    clock.endCycle();
    return seen;
}

LinkCycleView cycleNow(LinkClock& clock) {
    return cycleNow(clock, [](LinkClock&) {});
}

// The host time (in microseconds) at which a frame of the cycle is heard.
double heardAt(const LinkCycleTiming& timing, std::int64_t frame) {
    return static_cast<double>((timing.hostTime + timing.outputLatency).count()) +
           static_cast<double>(frame) / timing.sampleRate * 1e6;
}

// A peer at 133 BPM is in the session; ours joins (with or without start/stop sync) and takes
// the session's tempo and grid.
class LinkSession : public testing::Test {
protected:
    void join(bool startStopSync) {
        peer.join(true);
        clock.setStartStopSyncEnabled(startStopSync);
        clock.setEnabled(true);
        ASSERT_TRUE(waitFor([&] {
            return std::abs(cycleNow(clock).tempo - kPeerTempo) < kTempoTolerance &&
                   clock.peerCount() == 1 && peer.peers() == 1;
        })) << "ours never joined the peer's session";
    }

    void SetUp() override { WENDLETHORN_REQUIRE_PRIVATE_NETWORK(); }

    LinkTestPeer peer{kPeerTempo}; // constructed first: its session is the older one
    LinkClock clock{120.0};
};

TEST_F(LinkSession, JoiningPeerTakesTheSessionTempoWithin100Milliseconds) {
    peer.join(true);
    const auto enabled = std::chrono::steady_clock::now();
    clock.setEnabled(true);
    double tempo = 0.0;
    ASSERT_TRUE(waitFor([&] {
        tempo = cycleNow(clock).tempo;
        return std::abs(tempo - kPeerTempo) < kTempoTolerance;
    })) << "our tempo stayed "
        << tempo;
    const auto adopted = std::chrono::steady_clock::now() - enabled;
    std::cout << "adopted the session tempo after "
              << std::chrono::duration<double, std::milli>(adopted).count() << " ms\n";
    EXPECT_LE(adopted, std::chrono::milliseconds(100));
    EXPECT_NEAR(peer.tempo(), kPeerTempo, kTempoTolerance) << "ours took over the session";

    EXPECT_TRUE(waitFor([&] { return clock.peerCount() == 1; }));
    const auto changes = clock.peerCountChanges();
    EXPECT_GE(changes, 1U);
    peer.leave();
    EXPECT_TRUE(waitFor([&] { return clock.peerCount() == 0; })) << "the peer never left";
    EXPECT_GT(clock.peerCountChanges(), changes);
}

TEST_F(LinkSession, BarLineFramesLieOnThePeersBarLines) {
    join(true);
    struct Case {
        double sampleRate;
        std::uint32_t frames;
        microseconds latency;
    };
    const Case cases[] = {{44100.0, 64, microseconds{1451}},
                          {48000.0, 256, microseconds{10667}},
                          {96000.0, 1024, microseconds{0}},
                          {48000.0, 4096, microseconds{85333}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.sampleRate << " Hz, " << c.frames << " frames");
        // Eight bars of cycles from now on, each at the host time its frames take.
        const auto start = clock.now();
        const double bars = 8.0 * LinkClock::kQuantum * 60.0 / kPeerTempo * c.sampleRate;
        int barLines = 0;
        for (std::int64_t frame = 0; frame < static_cast<std::int64_t>(bars); frame += c.frames) {
            const LinkCycleTiming timing{
                start + microseconds(std::llround(static_cast<double>(frame) / c.sampleRate * 1e6)),
                c.latency, c.sampleRate, c.frames};
            const LinkCycleView& view = clock.beginCycle(timing);
            if (view.barLineIn(c.frames)) {
                ++barLines;
                const double ours = heardAt(timing, view.barLineFrame);
                EXPECT_LE(peer.distanceToBarLine(microseconds(std::llround(ours))),
                          kBarLineTolerance)
                    << "bar line at beat " << view.barLineBeat;
            }
            clock.endCycle();
        }
        EXPECT_GE(barLines, 7);
        EXPECT_LE(barLines, 9);
    }
}

// A minute of cycles from a sample clock that runs fast or slow against the system clock, with
// the host time of each cycle jittered: every bar line is reported once and heard on the peer's
// bar line, where counting samples from the first one would drift off it.
TEST_F(LinkSession, BarLinesStayOnThePeersForAMinuteOfADriftingSampleClock) {
    join(true);
    struct Case {
        double drift;  // parts per million the sample clock runs fast
        double jitter; // microseconds either side
    };
    const Case cases[] = {{50.0, 200.0}, {-50.0, 300.0}, {120.0, 0.0}};
    const unsigned seed = std::random_device{}();
    std::mt19937 random(seed);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.drift << " ppm, jitter " << c.jitter << " us, seed " << seed);
        std::uniform_real_distribution<double> jitter(-c.jitter, c.jitter);
        const double actualRate = kSampleRate * (1.0 + c.drift * 1e-6);
        const double start = static_cast<double>(clock.now().count());
        const std::int64_t minute = static_cast<std::int64_t>(60.0 * kSampleRate);

        double lastBeat = 0.0;
        bool haveBar = false;
        int barLines = 0;
        double worst = 0.0;
        std::int64_t firstBarSample = -1;
        for (std::int64_t sample = 0; sample < minute; sample += kFrames) {
            const double cycleTime = start + static_cast<double>(sample) / actualRate * 1e6;
            const LinkCycleTiming timing{microseconds(std::llround(cycleTime + jitter(random))),
                                         kOutputLatency, kSampleRate, kFrames};
            const LinkCycleView& view = clock.beginCycle(timing);
            if (view.barLineIn(kFrames)) {
                if (haveBar) {
                    EXPECT_EQ(view.barLineBeat, lastBeat + LinkClock::kQuantum)
                        << "a bar line was skipped or reported twice at sample " << sample;
                }
                haveBar = true;
                lastBeat = view.barLineBeat;
                ++barLines;
                // When the bar line's frame is really heard: the sample clock runs at its own rate.
                const double heard = cycleTime + static_cast<double>(kOutputLatency.count()) +
                                     static_cast<double>(view.barLineFrame) / actualRate * 1e6;
                const double distance = peer.distanceToBarLine(microseconds(std::llround(heard)));
                worst = std::max(worst, distance);
                EXPECT_LE(distance, kBarLineTolerance) << "at sample " << sample;
                if (firstBarSample < 0) {
                    firstBarSample = sample + view.barLineFrame;
                }
            }
            clock.endCycle();
        }
        std::cout << c.drift << " ppm: worst bar line " << worst << " us off the peer's\n";
        const int expected = static_cast<int>(60.0 * kPeerTempo / 60.0 / LinkClock::kQuantum);
        EXPECT_GE(barLines, expected);
        EXPECT_LE(barLines, expected + 1);

        // The same bar lines counted in samples from the first one end up off the peer's.
        if (c.drift != 0.0 && c.jitter < 500.0) {
            const double barFrames = LinkClock::kQuantum * 60.0 / kPeerTempo * kSampleRate;
            const double lastCounted =
                static_cast<double>(firstBarSample) + (barLines - 1) * barFrames;
            const double heard = start + static_cast<double>(kOutputLatency.count()) +
                                 lastCounted / actualRate * 1e6;
            EXPECT_GT(peer.distanceToBarLine(microseconds(std::llround(heard))),
                      2.0 * kBarLineTolerance)
                << "the simulated drift is too small to tell";
        }
    }
}

TEST_F(LinkSession, OurTempoChangeReachesThePeer) {
    join(true);
    struct Case {
        const char* from;
        double tempo;
        bool fromAudioThread;
    };
    const Case cases[] = {{"the audio thread", 97.5, true},
                          {"the user interface", 141.0, false},
                          {"the audio thread", 240.0, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.from);
        if (c.fromAudioThread) {
            const auto view = cycleNow(clock, [&](LinkClock& ours) { ours.requestTempo(c.tempo); });
            EXPECT_NEAR(view.tempo, c.tempo, kTempoTolerance) << "the cycle's view lags";
        } else {
            clock.proposeTempo(c.tempo);
        }
        const auto sent = std::chrono::steady_clock::now();
        EXPECT_TRUE(waitFor([&] {
            const auto view = cycleNow(clock);
            return std::abs(view.tempo - c.tempo) < kTempoTolerance &&
                   std::abs(peer.tempo() - c.tempo) < kTempoTolerance;
        })) << "the peer stayed at "
            << peer.tempo();
        std::cout << c.tempo << " BPM reached the peer after "
                  << std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() -
                                                               sent)
                         .count()
                  << " ms\n";
    }
}

TEST_F(LinkSession, PeersTempoChangePlaysInOurNextCycle) {
    join(true);
    peer.setTempo(87.0);
    EXPECT_TRUE(waitFor([&] { return std::abs(cycleNow(clock).tempo - 87.0) < kTempoTolerance; }));
}

// Runs cycles of ours until the first bar line at or after the play state's change and returns
// the host time at which it is heard (0 when none came in time).
double firstBarLineAfterStart(LinkClock& clock) {
    double heard = 0.0;
    waitFor([&] {
        const LinkCycleTiming timing{clock.now(), kOutputLatency, kSampleRate, kFrames};
        const LinkCycleView& view = clock.beginCycle(timing);
        const bool found =
            view.playing && view.barLineIn(kFrames) && view.barLineFrame >= view.playStateFrame;
        if (found) {
            heard = heardAt(timing, view.barLineFrame);
        }
        clock.endCycle();
        return found;
    });
    return heard;
}

TEST_F(LinkSession, StartAndStopTravelBothWaysWithStartStopSync) {
    join(true);
    ASSERT_FALSE(cycleNow(clock).playing);

    peer.start();
    ASSERT_TRUE(waitFor([&] { return cycleNow(clock).playing; })) << "the peer's start never came";
    const double ourStart = firstBarLineAfterStart(clock);
    ASSERT_GT(ourStart, 0.0);
    EXPECT_LE(peer.distanceToBarLine(microseconds(std::llround(ourStart))), kBarLineTolerance);

    peer.stop();
    EXPECT_TRUE(waitFor([&] { return !cycleNow(clock).playing; })) << "the peer's stop never came";

    const LinkCycleTiming timing{clock.now(), kOutputLatency, kSampleRate, kFrames};
    static_cast<void>(clock.beginCycle(timing));
    clock.requestPlaying(true);
    const LinkCycleView started = clock.view();
    clock.endCycle();
    EXPECT_TRUE(started.playing);
    EXPECT_EQ(started.barLineBeat, 0.0) << "a start puts beat 0 on the next bar line";
    EXPECT_TRUE(waitFor([&] {
        cycleNow(clock);
        return peer.playing();
    })) << "our start never reached the peer";
    // Our beat 0 (where the pattern's bar 0 starts) is a bar line of the session.
    const double beatZero = heardAt(timing, started.barLineFrame);
    EXPECT_LE(peer.distanceToBarLine(microseconds(std::llround(beatZero))), kBarLineTolerance);

    cycleNow(clock, [](LinkClock& ours) { ours.requestPlaying(false); });
    EXPECT_TRUE(waitFor([&] {
        cycleNow(clock);
        return !peer.playing();
    })) << "our stop never reached the peer";
}

TEST_F(LinkSession, WithoutStartStopSyncThePlayStateStaysOurOwn) {
    join(false);
    peer.start();
    peer.setTempo(150.0); // arrives after the start: once we have it, we had the start too
    ASSERT_TRUE(waitFor([&] { return std::abs(cycleNow(clock).tempo - 150.0) < kTempoTolerance; }));
    EXPECT_FALSE(cycleNow(clock).playing);
    peer.stop();

    cycleNow(clock, [](LinkClock& ours) { ours.requestPlaying(true); });
    cycleNow(clock, [](LinkClock& ours) { ours.requestTempo(160.0); });
    ASSERT_TRUE(waitFor([&] {
        cycleNow(clock);
        return std::abs(peer.tempo() - 160.0) < kTempoTolerance;
    }));
    EXPECT_FALSE(peer.playing());
    EXPECT_TRUE(cycleNow(clock).playing);
}

} // namespace
} // namespace wendlethorn::test
