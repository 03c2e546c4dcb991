// Our Link peer's audio thread against its main thread and Link's own threads.
#include "LinkTestPeer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

namespace wendlethorn::test {
namespace {

// The audio thread runs cycles and plays or stops as the main thread asks (as the engine's play
// button does); the main thread proposes tempos, switches start/stop sync and polls the peer
// count, and the peer changes the tempo now and then. Every change arrives where it should.
TEST(LinkConcurrency, AudioCyclesRunWhileTheMainThreadProposesAndPolls) {
    WENDLETHORN_REQUIRE_PRIVATE_NETWORK();
    LinkTestPeer peer(133.0);
    peer.join(true);
    LinkClock clock(120.0);
    clock.setEnabled(true);

    std::atomic<bool> running{true};
    std::atomic<bool> wantPlaying{false};
    std::atomic<double> heardTempo{0.0};
    std::atomic<bool> heardPlaying{false};
    std::thread audio([&] {
        while (running.load(std::memory_order_relaxed)) {
            const LinkCycleView& view = clock.beginCycle(
                LinkCycleTiming{clock.now(), std::chrono::microseconds{5333}, 48000.0, 256});
            const bool want = wantPlaying.load(std::memory_order_relaxed);
            if (want != view.playing) {
                clock.requestPlaying(want);
            }
            heardTempo.store(view.tempo, std::memory_order_relaxed);
            heardPlaying.store(view.playing, std::memory_order_relaxed);
            clock.endCycle();
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
    });
    const auto oursAt = [&](double tempo) {
        return std::abs(heardTempo.load(std::memory_order_relaxed) - tempo) < kTempoTolerance;
    };

    ASSERT_TRUE(waitFor([&] {
        return clock.peerCount() == 1 && peer.peers() == 1 && oursAt(133.0);
    })) << "ours never joined the peer's session";
    for (int step = 0; step < 12; ++step) {
        SCOPED_TRACE(testing::Message() << "step " << step);
        const double tempo = 90.0 + 7.0 * step;
        clock.proposeTempo(tempo);
        clock.setStartStopSyncEnabled(step % 3 != 2);
        wantPlaying.store(step % 2 == 0, std::memory_order_relaxed);
        EXPECT_TRUE(waitFor([&] {
            static_cast<void>(clock.peerCountChanges());
            static_cast<void>(clock.isEnabled());
            return oursAt(tempo) && std::abs(peer.tempo() - tempo) < kTempoTolerance &&
                   heardPlaying.load(std::memory_order_relaxed) == (step % 2 == 0);
        })) << "ours "
            << heardTempo.load() << ", the peer's " << peer.tempo();
        EXPECT_EQ(clock.peerCount(), 1U);
        if (step % 4 == 3) {
            // Link's audio side keeps its own change for a second before it takes a peer's.
            peer.setTempo(tempo + 1.0);
            EXPECT_TRUE(waitFor([&] { return oursAt(tempo + 1.0); }))
                << "ours " << heardTempo.load();
        }
    }
    running.store(false, std::memory_order_relaxed);
    audio.join();
}

} // namespace
} // namespace wendlethorn::test
