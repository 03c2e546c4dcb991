// The MIDI message sender.
#include "JackMessageSender.h"

#include <jack/midiport.h>

#include <cerrno>

namespace wendlethorn::test {

// A failure at any step leaves client_ null, which is what open() reports and the other methods
// check.
JackMessageSender::JackMessageSender(const char* clientName) {
    jack_status_t status{};
    client_ = jack_client_open(clientName, JackNoStartServer, &status);
    if (client_ == nullptr) {
        return;
    }
    out_ = jack_port_register(client_, "out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
    jack_set_process_callback(client_, &JackMessageSender::process, this);
    // The port is tested first, so a client without one is never activated and process() never
    // sees a null port.
    if (out_ == nullptr || jack_activate(client_) != 0) {
        jack_client_close(client_);
        client_ = nullptr;
    }
}

JackMessageSender::~JackMessageSender() {
    if (client_ != nullptr) {
        jack_deactivate(client_);
        jack_client_close(client_);
    }
}

bool JackMessageSender::connectTo(const char* port) {
    if (client_ == nullptr) {
        return false;
    }
    const int result = jack_connect(client_, jack_port_name(out_), port);
    return result == 0 || result == EEXIST;
}

bool JackMessageSender::send(std::array<std::uint8_t, 3> message) noexcept {
    const std::size_t w = written_.load(std::memory_order_relaxed);
    // Both counters only grow, and their difference is what waits: written 300 and read 44 make
    // 256, a full queue. The next slot, 300 % 256 = 44, is free once read passes 44.
    if (w - read_.load(std::memory_order_acquire) >= kCapacity) {
        return false;
    }
    queue_[w % kCapacity] = message;
    // Released after the slot is filled, so process(), which acquires the counter, sees the whole
    // message.
    written_.store(w + 1, std::memory_order_release);
    return true;
}

int JackMessageSender::process(jack_nframes_t frames, void* self) noexcept {
    auto& sender = *static_cast<JackMessageSender*>(self);
    void* buffer = jack_port_get_buffer(sender.out_, frames);
    // JACK does not empty an output buffer between cycles, so this runs even when nothing waits.
    jack_midi_clear_buffer(buffer);
    std::size_t r = sender.read_.load(std::memory_order_relaxed);
    const std::size_t w = sender.written_.load(std::memory_order_acquire);
    for (; r != w; ++r) {
        const auto& message = sender.queue_[r % kCapacity];
        if (jack_midi_event_write(buffer, 0, message.data(), message.size()) != 0) {
            break; // the rest goes in the next cycle
        }
    }
    // Frees the slots only after their bytes are copied; a message that did not fit is not counted
    // and stays queued.
    sender.read_.store(r, std::memory_order_release);
    return 0;
}

} // namespace wendlethorn::test
