// The lock-free queue that carries received MIDI from the thread reading an input (the ALSA
// sequencer's) to the render thread, which takes it into the next cycle.
#pragma once

#include "host/core/MidiInputCycle.h"
#include "host/core/SpscRing.h"

#include <cstddef>
#include <cstdint>

namespace wendlethorn::host {

// A shared single-producer, single-consumer ring (SpscRing.h) of received messages: a push into
// a full ring is refused and counted; it never blocks, grows or allocates.
class MidiInputQueue {
public:
    static constexpr std::size_t kCapacity = 4096; // a power of two

    // Producer thread (the reader): false when full (counted) or when length is outside 1-3.
    bool push(const std::uint8_t* bytes, std::size_t length) noexcept {
        if (bytes == nullptr || length < 1 || length > 3) {
            return false;
        }
        IncomingMidi message;
        message.length = static_cast<std::uint8_t>(length);
        std::copy_n(bytes, length, message.bytes.begin());
        return ring_.push(message);
    }

    // Consumer thread (the render thread, at the start of a cycle): moves every message that has
    // arrived into the cycle's list at the cycle's first frame, in arrival order. The reader
    // stamps no times, so a message is late by up to one cycle.
    void drainInto(MidiInputCycle& cycle) noexcept {
        IncomingMidi message;
        while (ring_.pop(message)) {
            (void)cycle.add(0, message.bytes.data(), message.length);
        }
    }

    // Any thread: messages refused because the queue was full.
    [[nodiscard]] std::uint64_t lostCount() const noexcept { return ring_.lostCount(); }

private:
    SpscRing<IncomingMidi> ring_{kCapacity};
};

} // namespace wendlethorn::host
