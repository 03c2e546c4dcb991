// The program's Ableton Link peer: shared tempo, bar phase and start/stop for the audio engine.
//
// Threads, as Link asks. The main thread enables and disables the peer, switches start/stop
// sync, reads the peer count and proposes tempos from the user interface; those calls may block
// briefly (Link takes its own locks there) and never run on the audio thread. The audio thread,
// once per cycle, calls beginCycle with the cycle's host time, may then request a tempo or a
// play state, and calls endCycle, which commits to the session only when something was
// requested. beginCycle, requestTempo, requestPlaying, endCycle and hostTimeAt never allocate,
// lock or make a system call beyond Link's own real-time-safe capture and commit (which read the
// clock through the vDSO and wake Link's thread when there is something to send).
//
// A cycle in the engine, for N frames:
//   const auto& view = clock.beginCycle({hostTime, outputLatency, sampleRate, N});
//   ... use view.tempo, view.playing, view.barLineFrame (when view.barLineIn(N)) ...
//   if (the user pressed play)  { clock.requestPlaying(true); } // view is updated in place
//   clock.endCycle();
#pragma once

#include "link/LinkCycle.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace wendlethorn::link {

class LinkClock {
public:
    // Link's quantum: the session phase is shared per bar of four beats, the pattern's bar of
    // eight eighth notes.
    static constexpr double kQuantum = 4.0;
    // Tempos Link accepts, in BPM (it clamps to them).
    static constexpr double kMinTempo = 20.0;
    static constexpr double kMaxTempo = 999.0;

    // Main thread: a disabled peer at the given tempo (BPM). Starts Link's threads.
    explicit LinkClock(double initialTempo);
    // Main thread, while no audio-thread call runs: leaves the session and stops Link's threads.
    ~LinkClock();
    LinkClock(const LinkClock&) = delete;
    LinkClock& operator=(const LinkClock&) = delete;

    // Main thread: joins (true) or leaves (false) the session on every network interface.
    void setEnabled(bool enabled);
    // Main thread, while disabled: the tempo (BPM) of the session this peer starts when it
    // joins no other; a session it joins keeps its own.
    void setTempoToStartWith(double bpm);
    // Any thread.
    [[nodiscard]] bool isEnabled() const noexcept;

    // Main thread: shares the play state with the peers that share theirs (off at first).
    void setStartStopSyncEnabled(bool enabled);
    // Any thread.
    [[nodiscard]] bool isStartStopSyncEnabled() const noexcept;

    // Any thread: the number of other peers in the session, as Link last reported it from its
    // own thread; a main-thread timer polls it (and peerCountChanges, to see every change).
    [[nodiscard]] std::size_t peerCount() const noexcept;
    // Any thread: how many times Link has reported a new peer count since construction.
    [[nodiscard]] std::uint64_t peerCountChanges() const noexcept;

    // Main thread (any thread is safe): a tempo (BPM) from the user interface, which the audio
    // thread's next beginCycle sets at that cycle's time and sends to the session. Of several
    // proposals before that cycle the last one counts.
    void proposeTempo(double bpm) noexcept;

    // Any thread: Link's clock now (CLOCK_MONOTONIC_RAW, microseconds).
    [[nodiscard]] std::chrono::microseconds now() const noexcept;

    // Audio thread: the host time of a stream's sample time (frames since the stream began),
    // for audio systems that stamp a cycle with its sample time only (RtAudio's stream time
    // times the sample rate): Link's clock read now, filtered against the sample times of the
    // last cycles so that scheduling jitter does not reach the bar lines.
    [[nodiscard]] std::chrono::microseconds hostTimeAt(double sampleTime) noexcept;
    // Audio thread (or main thread while no cycle runs): forgets the sample times filtered so
    // far, for a stream that starts again from sample time 0.
    void resetHostTimeFilter() noexcept;

    // Audio thread, once per cycle: captures the session at the time the cycle's first frame is
    // heard (timing.hostTime + timing.outputLatency) and applies a tempo proposed since the last
    // cycle. The view stays valid (and is updated by the requests) until endCycle.
    [[nodiscard]] const LinkCycleView& beginCycle(const LinkCycleTiming& timing) noexcept;
    // Audio thread, between beginCycle and endCycle: sets the session's tempo (BPM) from this
    // cycle's first frame on.
    void requestTempo(double bpm) noexcept;
    // Audio thread, between beginCycle and endCycle: starts or stops the session's play state
    // at this cycle's first frame. A start puts beat 0 on the next bar line of the session (at
    // this frame when no peer is there).
    void requestPlaying(bool playing) noexcept;
    // Audio thread: ends the cycle, committing the requests (and the proposed tempo) to the
    // session; commits nothing when nothing was requested.
    void endCycle() noexcept;

    // Audio thread: the view of the current (or last) cycle.
    [[nodiscard]] const LinkCycleView& view() const noexcept { return view_; }

private:
    struct Session;

    void readView() noexcept;
    void noteBarLine() noexcept;

    std::unique_ptr<Session> session_;

    std::atomic<std::size_t> peerCount_{0};
    std::atomic<std::uint64_t> peerCountChanges_{0};
    std::atomic<double> proposedTempo_{0.0}; // 0 when nothing is proposed

    // Audio thread only.
    LinkCycleTiming timing_;
    LinkCycleView view_;
    std::chrono::microseconds outputTime_{0};
    std::chrono::microseconds barLineTime_{0}; // the host time of view_.barLineFrame
    bool inCycle_ = false;
    bool changed_ = false;
    // The host time of the last bar line reported, for reporting each bar line once.
    bool haveLastBarLine_ = false;
    std::chrono::microseconds lastBarLineTime_{0};
};

} // namespace wendlethorn::link
