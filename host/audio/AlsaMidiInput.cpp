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

[[nodiscard]] Error alsaInputError(const char* what, int code) {
    return Error{ErrorCode::invalidPropertyValue, std::string(what) + ": " + snd_strerror(code)};
}

} // namespace

struct AlsaMidiInput::Sequencer {
    snd_seq_t* handle = nullptr;
    snd_midi_event_t* decoder = nullptr;
    int port = -1;

    ~Sequencer() {
        if (decoder != nullptr) {
            snd_midi_event_free(decoder);
        }
        if (handle != nullptr) {
            snd_seq_close(handle);
        }
    }
};

AlsaMidiInput::AlsaMidiInput(Key) {}

Result<std::unique_ptr<AlsaMidiInput>> AlsaMidiInput::open(const std::string& clientName) {
    auto in = std::make_unique<AlsaMidiInput>(Key{});
    in->seq_ = std::make_unique<Sequencer>();
    Sequencer& s = *in->seq_;
    if (int e = snd_seq_open(&s.handle, "default", SND_SEQ_OPEN_INPUT, SND_SEQ_NONBLOCK); e < 0) {
        s.handle = nullptr;
        return alsaInputError("no ALSA sequencer", e);
    }
    snd_seq_set_client_name(s.handle, clientName.c_str());
    s.port = snd_seq_create_simple_port(
        s.handle, kAlsaMidiInputPortName, SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE,
        SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION);
    if (s.port < 0) {
        return alsaInputError("cannot create the MIDI input port", s.port);
    }
    if (int e = snd_midi_event_new(kDecodeBytes, &s.decoder); e < 0) {
        s.decoder = nullptr;
        return alsaInputError("cannot create the MIDI decoder", e);
    }
    // Every message with its status byte, so that each can be read on its own.
    snd_midi_event_no_status(s.decoder, 1);
    in->clientId_ = snd_seq_client_id(s.handle);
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
    const int count = snd_seq_poll_descriptors_count(s.handle, POLLIN);
    std::vector<pollfd> fds(static_cast<std::size_t>(count > 0 ? count : 0));
    if (!fds.empty()) {
        snd_seq_poll_descriptors(s.handle, fds.data(), static_cast<unsigned>(fds.size()), POLLIN);
    }
    std::array<unsigned char, kDecodeBytes> bytes{};
    while (running_.load(std::memory_order_relaxed)) {
        if (fds.empty()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(kPollTimeoutMs));
        } else if (::poll(fds.data(), fds.size(), kPollTimeoutMs) <= 0) {
            continue;
        }
        snd_seq_event_t* ev = nullptr;
        while (snd_seq_event_input(s.handle, &ev) >= 0 && ev != nullptr) {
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
