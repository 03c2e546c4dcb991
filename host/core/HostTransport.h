// The sequencer's host transport in the desktop program: the JACK transport while the program
// follows it, and otherwise the program's own play switch and tempo.
#pragma once

#include "host/core/ExternalTransport.h"
#include "sequencer/WendlethornSequencerAudioUnit.h"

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

private:
    ExternalTransport& transport_;
    std::shared_ptr<sequencer::WendlethornSequencerKernel> kernel_;
    std::atomic<bool> following_{false};
};

} // namespace wendlethorn::host
