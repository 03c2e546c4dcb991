// The sequencer's host transport in the desktop program: the JACK transport while the program
// follows it, and otherwise the program's own play switch and tempo.
#pragma once

#include "host/core/ExternalTransport.h"
#include "sequencer/WendlethornSequencerAudioUnit.h"
#include "sync/BarLineFollower.h"
#include "sync/TransportCycle.h"

#include <atomic>
#include <memory>

namespace wendlethorn::host {

// Installed on the sequencer before its render resources are allocated, so that the sequencer
// takes its tempo and play state from the host's callbacks for good; switching between the
// outside transport and the internal clock then needs no new allocation. While not following, the
// callbacks answer with `internalPlaying` and `internalTempo`, so the sequencer behaves exactly
// as on its internal clock.
//
// Main thread: install, setFollowing and the transport controls. Render thread: the installed
// callbacks. The transport (the audio engine) and the sequencer's engine object must outlive the
// callbacks (the program keeps all three for the life of its window).
class HostTransport : public std::enable_shared_from_this<HostTransport> {
public:
    HostTransport(ExternalTransport& transport,
                  std::shared_ptr<sequencer::WendlethornSequencerKernel> kernel) noexcept;

    // Sets the sequencer's musical context and transport state callbacks, which keep this
    // object alive. Call it before the sequencer's render resources are allocated (before the
    // driver's configure); the object must be owned by a shared_ptr.
    void install(sequencer::WendlethornSequencerAudioUnit& sequencer);

    void setFollowing(bool on) noexcept { following_.store(on, std::memory_order_relaxed); }
    [[nodiscard]] bool following() const noexcept {
        return following_.load(std::memory_order_relaxed);
    }

    // Whether there is a transport to follow (the engine runs on JACK).
    [[nodiscard]] bool available() const noexcept { return transport_.hasTransport(); }
    // Main thread, while following: starts the JACK transport, or stops it and locates it to 0.
    void togglePlay() noexcept;
    // Any thread: the JACK transport now; false when not on JACK.
    bool position(TransportPosition& out) const noexcept { return transport_.queryTransport(out); }

    // Render thread, in place of the sequencer's render block (the render driver calls it
    // first): while following, renders frameCount frames of the sequencer from sampleTime
    // bar-true on the transport and returns true. Bar 0 begins on one of the transport's bar
    // lines, found from its frame and bar/beat/tick position (to the frame with a timebase
    // master that counts from frame 0 at its tempo, else to within half a tick): at once when it
    // starts on one, else on the next; a locate, a loop or a skipped cycle stops the pattern and
    // starts it again on the next bar line; tempo changes are followed in the cycle that reports
    // them. No warm-up. Not following, renders nothing and returns false: the caller renders the
    // sequencer's own way (its internal clock, with the warm-up). Allocates nothing.
    bool renderFollowing(sequencer::WendlethornSequencerAudioUnit& unit, std::int64_t sampleTime,
                         std::int64_t frameCount) noexcept;

    // Any thread, for the top bar while following: the tempo in quarter notes per minute, and
    // whether the pattern plays or waits for a bar line of the rolling transport, as of the
    // last render.
    [[nodiscard]] double followedTempo() const noexcept {
        return followedTempo_.load(std::memory_order_relaxed);
    }
    [[nodiscard]] bool followedPlaying() const noexcept {
        return followedPlaying_.load(std::memory_order_relaxed);
    }
    [[nodiscard]] bool followedWaiting() const noexcept {
        return followedWaiting_.load(std::memory_order_relaxed);
    }
    // Render thread, after the sequencer's render: the cue the last render followed the
    // transport with (offsets from that render's first frame), or null when it did not follow.
    [[nodiscard]] const sync::PatternCue* renderedCue() const noexcept {
        return followedLast_ ? &renderedCue_ : nullptr;
    }

private:
    // Render thread: the transport at sampleTime. A render that continues the previous one in
    // the same JACK cycle (the transport reports the cycle's start again) is placed on from it.
    [[nodiscard]] sync::TransportCycle cycleAt(std::int64_t sampleTime) noexcept;

    ExternalTransport& transport_;
    std::shared_ptr<sequencer::WendlethornSequencerKernel> kernel_;
    std::atomic<bool> following_{false};

    // Render thread only.
    sync::BarLineFollower follower_{0.0}; // made again at the engine's rate by the first render
    double followerRate_ = 0.0;
    bool followedLast_ = false; // the previous render followed the transport
    bool cycleKnown_ = false;
    std::int64_t cycleSampleTime_ = 0; // sample time of the JACK cycle's first render
    std::int64_t nextSampleTime_ = 0;  // sample time just after the previous render
    sync::TransportCycle cycleTransport_;
    double cycleFramesPerBeat_ = 0.0;
    sync::PatternCue renderedCue_;

    std::atomic<double> followedTempo_{0.0};
    std::atomic<bool> followedPlaying_{false};
    std::atomic<bool> followedWaiting_{false};
};

} // namespace wendlethorn::host
