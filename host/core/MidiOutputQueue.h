// The lock-free queue that carries the sequencer's MIDI from the render thread to the thread
// that sends it to the ALSA sequencer.
#pragma once

#include "host/core/SpscRing.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>

namespace wendlethorn::host {

// One outgoing MIDI message: up to three bytes at an absolute sample time.
struct OutgoingMidi {
    std::int64_t sampleTime = 0;
    std::array<std::uint8_t, 3> bytes{};
    std::uint8_t length = 0;
};

// The queue's own checks on a shared single-producer, single-consumer ring (SpscRing.h): a
// push into a full ring is refused and counted; it never blocks, grows or allocates.
class MidiOutputQueue {
public:
    static constexpr std::size_t kCapacity = 4096; // a power of two

    // Producer thread (the render thread): false, queuing nothing, when full (counted) or when
    // length is outside 1-3 (not counted).
    bool push(std::int64_t sampleTime, const std::uint8_t* bytes, std::size_t length) noexcept {
        if (bytes == nullptr || length < 1 || length > 3) {
            return false;
        }
        OutgoingMidi message;
        message.sampleTime = sampleTime;
        message.length = static_cast<std::uint8_t>(length);
        std::copy_n(bytes, length, message.bytes.begin());
        return ring_.push(message);
    }

    // Consumer thread: the oldest message, or false when the queue is empty.
    bool pop(OutgoingMidi& out) noexcept { return ring_.pop(out); }

    // Any thread: messages refused because the queue was full.
    [[nodiscard]] std::uint64_t lostCount() const noexcept { return ring_.lostCount(); }

private:
    SpscRing<OutgoingMidi> ring_{kCapacity};
};

} // namespace wendlethorn::host
