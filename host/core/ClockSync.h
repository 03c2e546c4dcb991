// The program's clock choice and its MIDI beat clock: following a received clock, and sending
// one that the pattern's bar 0 starts, whichever clock the pattern follows.
#pragma once

#include "host/core/HostTransport.h"
#include "host/core/PatternCueSource.h"
#include "host/core/RenderCycleClient.h"
#include "host/core/SessionClock.h"
#include "sequencer/WendlethornSequencerKernel.h"
#include "sync/MidiClockFollower.h"
#include "sync/MidiClockGenerator.h"
#include "sync/PatternCue.h"

#include <atomic>
#include <cstdint>
#include <memory>

namespace wendlethorn::host {

// Where the pattern's tempo and play state come from.
enum class ClockSource : std::uint8_t { internal, jackTransport, midiClock, link };

// Main thread: the choices. Render thread: the RenderCycleClient calls and the cues. Any thread:
// the followed clock's readout. The kernel must outlive the render calls.
//
// Each cycle the received clock's messages go to the follower, whose cue is the pattern's while
// the source is the MIDI clock. The clock sent follows the pattern: while following a source it
// follows that source's cue; on the internal clock it follows the kernel's own play-throughs,
// seen around the cycle's render (a start or restart puts bar 0 after the kernel's play-edge
// warm-up, a stop stops the clock at the cycle's first frame, where the kernel ends its notes).
//
// While the source is the MIDI clock, the render driver asks it for the pattern's cue
// (PatternCueSource): the received clock then plays the pattern. While it is the network
// session (link), the session clock's cue plays it; the session clock runs in every cycle
// inside this one's cycleStarts and cycleEnds, whichever the source.
class ClockSync final : public RenderCycleClient, public PatternCueSource {
public:
    // The transport, when given, is the one the pattern follows while the source is the JACK
    // transport: the clock sent then follows the cue its render took.
    // The session clock, when given, is the one the pattern follows while the source is link.
    explicit ClockSync(std::shared_ptr<sequencer::WendlethornSequencerKernel> kernel,
                       std::shared_ptr<HostTransport> transport = nullptr,
                       std::shared_ptr<SessionClock> session = nullptr) noexcept;

    // Main thread.
    void setSource(ClockSource source) noexcept {
        source_.store(source, std::memory_order_relaxed);
    }
    [[nodiscard]] ClockSource source() const noexcept {
        return source_.load(std::memory_order_relaxed);
    }
    // Whether the clock goes out on the MIDI output. Turned off while running, it ends with Stop.
    void setSendingClock(bool on) noexcept { sending_.store(on, std::memory_order_relaxed); }
    [[nodiscard]] bool sendingClock() const noexcept {
        return sending_.load(std::memory_order_relaxed);
    }

    // Main thread: whether the sequencer renders (its render resources are allocated, by the
    // render driver's configure). Until then the cycles leave the kernel alone, which the main
    // thread is still preparing; the clock sent is silent and the received one still followed.
    void setSequencerReady(bool ready) noexcept { ready_.store(ready, std::memory_order_release); }

    // Any thread: what the received MIDI clock said at the end of the last cycle.
    struct Readout {
        double tempo = 0.0; // quarter notes per minute, 0 while unknown
        bool playing = false;
        bool waiting = false; // started, waiting for a bar line
    };
    [[nodiscard]] Readout midiClockReadout() const noexcept;
    // Any thread: clock messages dropped for want of room in a cycle.
    [[nodiscard]] std::uint64_t droppedClockMessages() const noexcept {
        return dropped_.load(std::memory_order_relaxed);
    }

    void cycleStarts(const RenderCycle& cycle,
                     std::span<const IncomingMidi> input) noexcept override;
    std::size_t cycleEnds(const RenderCycle& cycle,
                          std::span<sync::SyncMidiMessage> out) noexcept override;

    // Render thread, between cycleStarts and the render: the received clock's cue for this
    // cycle, for the pattern while the source is the MIDI clock.
    [[nodiscard]] const sync::PatternCue& midiClockCue() const noexcept { return midiCue_; }
    // The received clock's cue while the source is the MIDI clock, the session clock's while it
    // is link. A cycle rendered in pieces takes the cue's stop and bar 0 in its first piece.
    [[nodiscard]] const sync::PatternCue* cueFor(std::int64_t sampleTime,
                                                 std::int64_t frames) noexcept override;
    // The follower forgets the clock and waits for its next Start or Continue.
    void cueNotHeld() noexcept override;

private:
    // The cue of the kernel's own play-throughs in the cycle just rendered.
    [[nodiscard]] sync::PatternCue internalCue() const noexcept;

    std::shared_ptr<sequencer::WendlethornSequencerKernel> kernel_;
    std::shared_ptr<HostTransport> transport_;
    std::shared_ptr<SessionClock> session_;
    std::atomic<ClockSource> source_{ClockSource::internal};
    std::atomic<bool> sending_{false};
    std::atomic<bool> ready_{false};
    std::atomic<double> readTempo_{0.0};
    std::atomic<bool> readPlaying_{false};
    std::atomic<bool> readWaiting_{false};
    std::atomic<std::uint64_t> dropped_{0};

    // Render thread only.
    double sampleRate_ = 0.0;
    sync::MidiClockFollower follower_{48000.0};
    sync::MidiClockGenerator generator_{48000.0};
    sync::PatternCue midiCue_;
    sync::PatternCue pieceCue_;
    std::int64_t cycleStart_ = 0;
    bool wasSending_ = false;
    bool playedBefore_ = false;   // the kernel played a play-through at the cycle's start
    bool restartBefore_ = false;  // a restart waited for the kernel at the cycle's start
    bool readyThisCycle_ = false; // the kernel renders in this cycle
};

} // namespace wendlethorn::host
