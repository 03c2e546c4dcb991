// The ALSA sequencer input: client, port and the reading thread.
#include "host/audio/AlsaMidiInput.h"

#include <alsa/asoundlib.h>

#include <array>
#include <chrono>
#include <poll.h>
#include <vector>

namespace wendlethorn::host {

using namespace wendlethorn::plugin;

namespace {

// How long the reader waits for input before it looks whether it should stop.
constexpr int kPollTimeoutMs = 50;
// The decoder's buffer: more than the longest message kept (three bytes).
constexpr long kDecodeBytes = 16;

} // namespace

struct AlsaMidiInput::Sequencer {
    std::shared_ptr<AlsaSequencerClient> client;
    snd_midi_event_t* decoder = nullptr;
    int port = -1;

    ~Sequencer() {
        if (decoder != nullptr) {
            snd_midi_event_free(decoder);
        }
        if (client) {
            client->deletePort(port);
        }
    }
};

AlsaMidiInput::AlsaMidiInput(Key) {}

Result<std::unique_ptr<AlsaMidiInput>>
AlsaMidiInput::open(std::shared_ptr<AlsaSequencerClient> client) {
    auto in = std::make_unique<AlsaMidiInput>(Key{});
    in->seq_ = std::make_unique<Sequencer>();
    if (!client) {
        return Error{ErrorCode::invalidPropertyValue, "no ALSA client for the MIDI input"};
    }
    Sequencer& s = *in->seq_;
    s.client = std::move(client);
    auto port = s.client->createPort(kAlsaMidiInputPortName,
                                     SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE,
                                     "cannot create the MIDI input port");
    if (!port) {
        return port.error();
    }
    s.port = port.value();
    if (int e = snd_midi_event_new(kDecodeBytes, &s.decoder); e < 0) {
        s.decoder = nullptr;
        return alsaSequencerError("cannot create the MIDI decoder", e);
    }
    // Every message with its status byte, so that each can be read on its own.
    snd_midi_event_no_status(s.decoder, 1);
    in->clientId_ = s.client->id();
    in->portId_ = s.port;
    in->running_.store(true);
    in->reader_ = std::thread([self = in.get()] { self->run(); });
    return in;
}

AlsaMidiInput::~AlsaMidiInput() {
    running_.store(false);
    if (reader_.joinable()) {
        reader_.join();
    }
}

void AlsaMidiInput::run() {
    Sequencer& s = *seq_;
    snd_seq_t* handle = s.client->handle();
    const int count = snd_seq_poll_descriptors_count(handle, POLLIN);
    std::vector<pollfd> fds(static_cast<std::size_t>(count > 0 ? count : 0));
    if (!fds.empty()) {
        snd_seq_poll_descriptors(handle, fds.data(), static_cast<unsigned>(fds.size()), POLLIN);
    }
    std::array<unsigned char, kDecodeBytes> bytes{};
    while (running_.load(std::memory_order_relaxed)) {
        if (fds.empty()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(kPollTimeoutMs));
        } else if (::poll(fds.data(), fds.size(), kPollTimeoutMs) <= 0) {
            continue;
        }
        // The client is in blocking mode (for the output's sake): take only what has arrived.
        // With an empty buffer, snd_seq_event_input_pending(…, 1) looks at the sequencer
        // without waiting and fetches what is there; snd_seq_event_input then reads from the
        // buffer and never waits either.
        snd_seq_event_t* ev = nullptr;
        while (snd_seq_event_input_pending(handle, 1) > 0 &&
               snd_seq_event_input(handle, &ev) >= 0 && ev != nullptr) {
            snd_midi_event_reset_decode(s.decoder);
            const long length = snd_midi_event_decode(s.decoder, bytes.data(), kDecodeBytes, ev);
            if (length >= 1 && length == static_cast<long>(midiMessageLength(bytes[0]))) {
                (void)queue_.push(bytes.data(), static_cast<std::size_t>(length));
            }
            ev = nullptr;
        }
    }
}

} // namespace wendlethorn::host
