// The program's ALSA sequencer client: opening, its ports, closing.
#include "host/audio/AlsaSequencerClient.h"

#include <alsa/asoundlib.h>

namespace wendlethorn::host {

using namespace wendlethorn::plugin;

// Wraps one ALSA sequencer handle, turning ALSA's negative return codes into errors that carry its
// text. open hands out the client as a shared pointer, and the handle closes when the last holder
// lets go. Ports are made and removed through that handle, so whoever deletes a port must still
// hold the client.
Error alsaSequencerError(const char* what, int code) {
    return Error{ErrorCode::invalidPropertyValue, std::string(what) + ": " + snd_strerror(code)};
}

// Opens a client and closes it again at once, so nothing stays registered with the sequencer.
bool alsaSequencerAvailable() {
    snd_seq_t* probe = nullptr;
    if (snd_seq_open(&probe, "default", SND_SEQ_OPEN_OUTPUT, 0) < 0) {
        return false;
    }
    snd_seq_close(probe);
    return true;
}

AlsaSequencerClient::AlsaSequencerClient(Key) {}

Result<std::shared_ptr<AlsaSequencerClient>>
AlsaSequencerClient::open(const std::string& clientName) {
    auto client = std::make_shared<AlsaSequencerClient>(Key{});
    snd_seq_t* handle = nullptr;
    if (int e = snd_seq_open(&handle, "default", SND_SEQ_OPEN_DUPLEX, 0); e < 0) {
        return alsaSequencerError("no ALSA sequencer", e);
    }
    // Stored before the calls that can still fail, so that the destructor closes the handle when
    // one of them returns early.
    client->handle_ = handle;
    if (int e = snd_seq_set_client_name(handle, clientName.c_str()); e < 0) {
        return alsaSequencerError("cannot name the ALSA client", e);
    }
    client->id_ = snd_seq_client_id(handle);
    if (client->id_ < 0) {
        return alsaSequencerError("cannot read the ALSA client number", client->id_);
    }
    client->name_ = clientName;
    return client;
}

AlsaSequencerClient::~AlsaSequencerClient() {
    if (handle_ != nullptr) {
        snd_seq_close(handle_);
    }
}

Result<int> AlsaSequencerClient::createPort(const char* name, unsigned capabilities,
                                            const char* what) {
    const int port =
        snd_seq_create_simple_port(handle_, name, capabilities,
                                   SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION);
    if (port < 0) {
        return alsaSequencerError(what, port);
    }
    return port;
}

void AlsaSequencerClient::deletePort(int port) noexcept {
    // A port that was never made has the number -1, so owners can call this during cleanup without
    // checking.
    if (port >= 0) {
        snd_seq_delete_simple_port(handle_, port);
    }
}

} // namespace wendlethorn::host
