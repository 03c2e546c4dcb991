// The lock-free queue that carries the sequencer's MIDI from the render thread to the thread
// that sends it to the ALSA sequencer.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

namespace wendlethorn::host {

// One outgoing MIDI message: up to three bytes at an absolute sample time.
struct OutgoingMidi {
    std::int64_t sampleTime = 0;
    std::array<std::uint8_t, 3> bytes{};
    std::uint8_t length = 0;
};

// A bounded single-producer, single-consumer ring: the producer only writes `written_`, the
// consumer only `read_`, each published with release and read with acquire, so a slot is whole
// before the other side sees it. A push into a full ring is refused and counted; it never
// blocks, grows or allocates.
class MidiOutputQueue {
public:
    static constexpr std::size_t kCapacity = 4096; // a power of two

    // Producer thread (the render thread): false, queuing nothing, when full (counted) or when
    // length is outside 1-3 (not counted).
    bool push(std::int64_t sampleTime, const std::uint8_t* bytes, std::size_t length) noexcept {
        if (bytes == nullptr || length < 1 || length > 3) {
            return false;
        }
        const std::uint64_t w = written_.load(std::memory_order_relaxed);
        if (w - read_.load(std::memory_order_acquire) >= kCapacity) {
            lost_.fetch_add(1, std::memory_order_relaxed);
            return false;
        }
        OutgoingMidi& slot = slots_[w & kMask];
        slot.sampleTime = sampleTime;
        slot.length = static_cast<std::uint8_t>(length);
        for (std::size_t i = 0; i < 3; ++i) {
            slot.bytes[i] = i < length ? bytes[i] : std::uint8_t{0};
        }
        written_.store(w + 1, std::memory_order_release);
        return true;
    }

    // Consumer thread: the oldest message, or false when the ring is empty.
    bool pop(OutgoingMidi& out) noexcept {
        const std::uint64_t r = read_.load(std::memory_order_relaxed);
        if (r == written_.load(std::memory_order_acquire)) {
            return false;
        }
        out = slots_[r & kMask];
        read_.store(r + 1, std::memory_order_release);
        return true;
    }

    // Any thread: messages refused because the ring was full.
    [[nodiscard]] std::uint64_t lostCount() const noexcept {
        return lost_.load(std::memory_order_relaxed);
    }

private:
    static constexpr std::size_t kMask = kCapacity - 1;
    static_assert((kCapacity & kMask) == 0, "the capacity must be a power of two");

    std::array<OutgoingMidi, kCapacity> slots_{};
    alignas(64) std::atomic<std::uint64_t> written_{0};
    alignas(64) std::atomic<std::uint64_t> read_{0};
    alignas(64) std::atomic<std::uint64_t> lost_{0};
};

} // namespace wendlethorn::host
