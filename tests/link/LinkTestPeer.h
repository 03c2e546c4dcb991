// What the Link tests share: another peer built on Debian's Link library, a way to wait for the
// session to settle, and a check that the test runs in its own network.
#pragma once

#include "PrivateNetwork.h"
#include "link/LinkClock.h"

#include <ableton/Link.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <thread>

namespace wendlethorn::test {

using std::chrono::microseconds;
using wendlethorn::link::LinkClock;
using wendlethorn::link::LinkCycleTiming;
using wendlethorn::link::LinkCycleView;

// Link's quantum in the tests: one bar of four beats.
constexpr double kPeerQuantum = 4.0;

// Link keeps a tempo as whole microseconds per beat: a tempo comes back within this of the one
// set (BPM).
constexpr double kTempoTolerance = 0.01;

// Time enough for Link's threads to deliver on a machine whose every core is busy.
constexpr std::chrono::seconds kSessionTimeout{30};

// How much older a session must be than another to win when they meet, with a margin.
constexpr std::chrono::milliseconds kSessionPrecedence{700};

// Skips (fails in CI) a test of Link peers when the process could not get its own network.
#define WENDLETHORN_REQUIRE_PRIVATE_NETWORK()                                                      \
    do {                                                                                           \
        if (!::wendlethorn::test::privateNetworkError().empty()) {                                 \
            if (std::getenv("CI") != nullptr) {                                                    \
                FAIL() << "no private network: " << ::wendlethorn::test::privateNetworkError();    \
            }                                                                                      \
            GTEST_SKIP() << "no private network: " << ::wendlethorn::test::privateNetworkError();  \
        }                                                                                          \
    } while (false)

// Polls condition until it holds or timeout passes; returns whether it held.
template <typename Condition>
bool waitFor(Condition condition, std::chrono::steady_clock::duration timeout = kSessionTimeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    return true;
}

// The other peer: a Link instance driven from the test's thread through the application-side
// session state, as a program without audio would drive it.
class LinkTestPeer {
public:
    explicit LinkTestPeer(double tempo) : link_(tempo) {}

    // Joins and returns once its session is the older one for any peer that joins after:
    // when two sessions meet, Link keeps the one that began (was enabled) more than half a
    // second earlier, and picks by session id between sessions closer in age.
    void join(bool startStopSync) {
        link_.enableStartStopSync(startStopSync);
        link_.enable(true);
        std::this_thread::sleep_for(kSessionPrecedence);
    }
    void leave() { link_.enable(false); }

    [[nodiscard]] std::size_t peers() const { return link_.numPeers(); }
    [[nodiscard]] microseconds now() const { return link_.clock().micros(); }
    [[nodiscard]] ableton::Link::SessionState state() const {
        return link_.captureAppSessionState();
    }
    [[nodiscard]] double tempo() const { return state().tempo(); }
    [[nodiscard]] bool playing() const { return state().isPlaying(); }

    void setTempo(double bpm) {
        auto session = state();
        session.setTempo(bpm, now());
        link_.commitAppSessionState(session);
    }
    // Starts with beat 0 on the session's next bar line, as a Link program starts.
    void start() {
        auto session = state();
        session.setIsPlayingAndRequestBeatAtTime(true, now(), 0.0, kPeerQuantum);
        link_.commitAppSessionState(session);
    }
    void stop() {
        auto session = state();
        session.setIsPlaying(false, now());
        link_.commitAppSessionState(session);
    }

    // How far (in microseconds) the host time lies from the peer's nearest bar line.
    [[nodiscard]] double distanceToBarLine(microseconds time) const {
        const auto session = state();
        const double phase = session.phaseAtTime(time, kPeerQuantum);
        const double beats = std::min(phase, kPeerQuantum - phase);
        return beats * 60.0 / session.tempo() * 1e6;
    }

private:
    ableton::Link link_;
};

} // namespace wendlethorn::test
