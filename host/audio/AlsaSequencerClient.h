// The program's one ALSA sequencer client, for systems without a JACK server: the MIDI output
// and the MIDI input each add their port to it, so that both appear under one client name.
#pragma once

#include "plugin/Error.h"

#include <memory>
#include <string>

// ALSA's handle type (snd_seq_t), declared here so that ALSA's header stays in the .cpp files.
struct _snd_seq;

namespace wendlethorn::host {

// Main thread: open, createPort, deletePort, destruction.
//
// Threads. The output's sending thread writes through the handle (snd_seq_event_output,
// snd_seq_drain_output, queue calls) while the input's reading thread reads from it
// (snd_seq_event_input_pending, snd_seq_event_input). alsa-lib keeps the two directions in
// separate buffers of the handle, so one writer and one reader may run at once; no more than
// one thread may use each direction.
class AlsaSequencerClient {
    struct Key {
        explicit Key() = default;
    };

public:
    // Use open().
    explicit AlsaSequencerClient(Key);

    // Opens a client for both directions, named clientName, in blocking mode (writes wait
    // while the sequencer's pool is full; the reader polls before it reads). Fails with ALSA's
    // message where there is no sequencer (snd-seq not loaded).
    [[nodiscard]] static plugin::Result<std::shared_ptr<AlsaSequencerClient>>
    open(const std::string& clientName);

    // Closes the client, with the ports still on it.
    ~AlsaSequencerClient();
    AlsaSequencerClient(const AlsaSequencerClient&) = delete;
    AlsaSequencerClient& operator=(const AlsaSequencerClient&) = delete;

    // A MIDI port named name with ALSA's capability bits (SND_SEQ_PORT_CAP_*); its number, or
    // ALSA's message prefixed by what.
    [[nodiscard]] plugin::Result<int> createPort(const char* name, unsigned capabilities,
                                                 const char* what);
    // Removes a port made by createPort.
    void deletePort(int port) noexcept;

    [[nodiscard]] _snd_seq* handle() const noexcept { return handle_; }
    // The client number ("client:port", as aconnect shows them).
    [[nodiscard]] int id() const noexcept { return id_; }
    [[nodiscard]] const std::string& name() const noexcept { return name_; }

private:
    _snd_seq* handle_ = nullptr;
    int id_ = -1;
    std::string name_;
};

// An error carrying ALSA's message for code, prefixed by what.
[[nodiscard]] plugin::Error alsaSequencerError(const char* what, int code);

// Whether this system has an ALSA sequencer (a client that opens).
[[nodiscard]] bool alsaSequencerAvailable();

} // namespace wendlethorn::host
