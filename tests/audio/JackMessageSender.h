// A test client that sends MIDI messages from its output port, as a keyboard or a controller
// box on a JACK MIDI port does.
#pragma once

#include <jack/jack.h>

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

namespace wendlethorn::test {

// A client with one MIDI output ("out"). Messages handed to send() leave at the first frame of
// the next cycle, in order. Storage is fixed; the process callback neither allocates nor locks.
class JackMessageSender {
public:
    static constexpr std::size_t kCapacity = 256; // a power of two

    explicit JackMessageSender(const char* clientName);
    ~JackMessageSender();
    JackMessageSender(const JackMessageSender&) = delete;
    JackMessageSender& operator=(const JackMessageSender&) = delete;

    [[nodiscard]] bool open() const noexcept { return client_ != nullptr; }
    // Connects the output to a MIDI input port (e.g. "Wendlethorn:midi_in").
    [[nodiscard]] bool connectTo(const char* port);
    // One thread: queues a three-byte message; false when kCapacity messages wait already.
    bool send(std::array<std::uint8_t, 3> message) noexcept;
    // Messages that have left so far.
    [[nodiscard]] std::size_t sent() const noexcept { return read_.load(); }

private:
    static int process(jack_nframes_t frames, void* self) noexcept;

    jack_client_t* client_ = nullptr;
    jack_port_t* out_ = nullptr;
    std::array<std::array<std::uint8_t, 3>, kCapacity> queue_{};
    std::atomic<std::size_t> written_{0};
    std::atomic<std::size_t> read_{0};
};

// A control change: channel 0-15, controller and value 0-127.
[[nodiscard]] constexpr std::array<std::uint8_t, 3> controlChange(int channel, int controller,
                                                                  int value) {
    return {static_cast<std::uint8_t>(0xB0 | (channel & 0x0F)),
            static_cast<std::uint8_t>(controller & 0x7F), static_cast<std::uint8_t>(value & 0x7F)};
}

} // namespace wendlethorn::test
