// The pattern on an Ableton Link session: the session's tempo, bar phase and start/stop, taken
// and given once per audio cycle.
#pragma once

#include "host/core/SessionClock.h"
#include "link/LinkClock.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace wendlethorn::host {

// Main thread: activation, play requests, tempo proposals. Render thread: the SessionClock
// calls, which the clock sync makes in every cycle. Any thread: the readouts.
//
// While active, the program is a peer of the session on every network interface, with
// start/stop sync on. The pattern's bar (eight eighths) is Link's quantum of four beats:
// - a start (the session's, or ours through requestPlaying) waits for the session's next bar
//   line and puts bar 0 on it, with no warm-up;
// - while playing, the pattern's bar lines stay on the session's: each cycle compares the beat
//   the pattern has reached with the session's beat at the cycle's first frame (as it is heard)
//   and plays the cycle a little faster or slower (by at most kMaxCorrection), so that the
//   sample clock's drift against the system clock never adds up; an error beyond kResyncBeats
//   (the session's timeline jumped) stops the pattern and starts it again on the next bar line;
// - the session's stop ends every note at its frame;
// - the session's tempo plays in the cycle that sees it.
// Inactive, it gives no cue and touches no session.
class LinkSync final : public SessionClock {
public:
    // The largest tempo change (a fraction) that keeps the bar lines on the session's.
    static constexpr double kMaxCorrection = 0.05;
    // How long (seconds) a phase error takes to be made good, short of that limit.
    static constexpr double kCorrectionSeconds = 0.1;
    // A phase error (beats) beyond which the pattern starts again on the next bar line.
    static constexpr double kResyncBeats = 0.125;

    LinkSync() noexcept;
    // Main thread, once nothing renders any more: leaves the session.
    ~LinkSync() override;
    LinkSync(const LinkSync&) = delete;
    LinkSync& operator=(const LinkSync&) = delete;

    // Main thread: joins (a session of its own at tempo BPM, when no other is there) or leaves
    // the session. The peer and its threads are made on the first activation.
    void setActive(bool on, double tempo);
    [[nodiscard]] bool active() const noexcept { return active_.load(std::memory_order_relaxed); }

    // Main thread: starts or stops the session (and with it the pattern) from the next cycle.
    void requestPlaying(bool playing) noexcept;
    // Main thread: a tempo (BPM) for the session from the next cycle.
    void proposeTempo(double bpm) noexcept;

    // Any thread: the other peers in the session (0 while inactive).
    [[nodiscard]] std::size_t peerCount() const noexcept;
    // Any thread: the session as the last cycle saw it.
    struct Readout {
        double tempo = 0.0;   // BPM, 0 before the first cycle
        bool playing = false; // the pattern plays
        bool waiting = false; // the session plays and the pattern waits for its bar line
        bool sessionPlaying = false;
    };
    [[nodiscard]] Readout readout() const noexcept;
    // Any thread: how many cycles ran while active (for a caller that waits for the session to
    // reach the engine).
    [[nodiscard]] std::uint64_t activeCycles() const noexcept {
        return activeCycles_.load(std::memory_order_relaxed);
    }

    void cycleStarts(const RenderCycle& cycle,
                     std::span<const IncomingMidi> input) noexcept override;
    std::size_t cycleEnds(const RenderCycle& cycle,
                          std::span<sync::SyncMidiMessage> out) noexcept override;
    [[nodiscard]] const sync::PatternCue* cueFor(std::int64_t sampleTime,
                                                 std::int64_t frames) noexcept override;
    void cueNotHeld() noexcept override { running_ = false; }
    [[nodiscard]] const sync::PatternCue& cycleCue() const noexcept override { return cue_; }

private:
    [[nodiscard]] link::LinkCycleTiming timingOf(const RenderCycle& cycle,
                                                 link::LinkClock& clock) noexcept;
    void followSession(const link::LinkCycleView& view, std::int64_t frames, double rate) noexcept;

    std::unique_ptr<link::LinkClock> owned_; // main thread
    std::atomic<link::LinkClock*> clock_{nullptr};
    std::atomic<bool> active_{false};
    std::atomic<bool> requestedPlaying_{false};
    std::atomic<std::uint64_t> playRequests_{0};

    std::atomic<double> readTempo_{0.0};
    std::atomic<bool> readPlaying_{false};
    std::atomic<bool> readWaiting_{false};
    std::atomic<bool> readSessionPlaying_{false};
    std::atomic<std::uint64_t> activeCycles_{0};

    // Render thread only.
    link::LinkClock* cycleClock_ = nullptr; // the clock of a cycle begun and not yet ended
    std::uint64_t playRequestsSeen_ = 0;
    double streamTimeLast_ = -1.0;
    double rateLast_ = 0.0;
    bool running_ = false;     // bar 0 was given and the pattern plays
    double patternBeat_ = 0.0; // the session beat the pattern has reached at the next cycle
    sync::PatternCue cue_;
    sync::PatternCue pieceCue_;
    std::int64_t cycleStart_ = 0;
};

} // namespace wendlethorn::host
