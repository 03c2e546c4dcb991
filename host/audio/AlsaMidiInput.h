// The program's MIDI input on an ALSA sequencer port, for systems without a JACK server: a
// reading thread takes each message the port receives into a queue, and the render thread moves
// what has arrived into its next cycle.
#pragma once

#include "host/audio/AlsaSequencerClient.h"
#include "host/core/MidiInputCycle.h"
#include "host/core/MidiInputQueue.h"
#include "plugin/Error.h"

#include <atomic>
#include <memory>
#include <thread>

namespace wendlethorn::host {

inline constexpr const char* kAlsaMidiInputPortName = "MIDI In";

// Main thread: open and destruction. Reading thread: its own loop. Render thread: drainInto.
class AlsaMidiInput {
    struct Key {
        explicit Key() = default;
    };

public:
    // Use open().
    explicit AlsaMidiInput(Key);

    // Adds one writable port "MIDI In" (which other clients connect to, as aconnect does) to
    // client and starts the reader, the only thread that reads from the client. Fails with
    // ALSA's message.
    [[nodiscard]] static plugin::Result<std::unique_ptr<AlsaMidiInput>>
    open(std::shared_ptr<AlsaSequencerClient> client);

    // Stops the reader and removes the port; the client closes with its last user.
    ~AlsaMidiInput();
    AlsaMidiInput(const AlsaMidiInput&) = delete;
    AlsaMidiInput& operator=(const AlsaMidiInput&) = delete;

    // Render thread, at the start of a cycle: what arrived since the last call, at the cycle's
    // first frame. Never blocks or allocates.
    void drainInto(MidiInputCycle& cycle) noexcept { queue_.drainInto(cycle); }

    // The ALSA client and port numbers ("client:port", as aconnect shows them).
    [[nodiscard]] int clientId() const noexcept { return clientId_; }
    [[nodiscard]] int portId() const noexcept { return portId_; }
    // Messages lost because the render thread did not take them in time.
    [[nodiscard]] std::uint64_t lostCount() const noexcept { return queue_.lostCount(); }

    struct Sequencer;

private:
    void run();

    std::unique_ptr<Sequencer> seq_;
    MidiInputQueue queue_;
    int clientId_ = -1;
    int portId_ = -1;
    std::atomic<bool> running_{false};
    std::thread reader_;
};

} // namespace wendlethorn::host
