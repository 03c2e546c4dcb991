// What the MIDI input brought in one render cycle: each message with its frame in the cycle, in
// a list of fixed capacity that everything rendering the cycle can read.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace wendlethorn::host {

// One received MIDI message of one to three bytes (channel, system common or realtime; system
// exclusive is not kept) at a frame offset from the cycle's first frame.
struct IncomingMidi {
    std::int64_t offset = 0;
    std::array<std::uint8_t, 3> bytes{};
    std::uint8_t length = 0;
};

// Render thread only: cleared at the start of each cycle, filled by the MIDI input before the
// cycle renders, read while it renders. Never allocates; messages past its capacity are dropped
// and counted.
class MidiInputCycle {
public:
    // More than a 4096-frame cycle of a dense MIDI cable carries (about 1 message per 10 frames).
    static constexpr std::size_t kCapacity = 1024;

    void clear() noexcept { count_ = 0; }

    // Keeps 1-3 bytes at a frame offset; false (counted when the list is full) when it does not.
    // Offsets earlier than the message before are moved up to it, so the list stays in order.
    bool add(std::int64_t offset, const std::uint8_t* bytes, std::size_t length) noexcept {
        if (bytes == nullptr || length < 1 || length > 3) {
            return false;
        }
        if (count_ == events_.size()) {
            ++dropped_;
            return false;
        }
        IncomingMidi& m = events_[count_];
        m.offset = count_ > 0 ? std::max(offset, events_[count_ - 1].offset) : offset;
        m.length = static_cast<std::uint8_t>(length);
        m.bytes = {};
        std::copy_n(bytes, length, m.bytes.begin());
        ++count_;
        return true;
    }

    [[nodiscard]] std::span<const IncomingMidi> events() const noexcept {
        return {events_.data(), count_};
    }
    // Messages dropped for want of room since the list was made.
    [[nodiscard]] std::uint64_t droppedCount() const noexcept { return dropped_; }

private:
    std::array<IncomingMidi, kCapacity> events_{};
    std::size_t count_ = 0;
    std::uint64_t dropped_ = 0;
};

// The number of bytes a MIDI message with this status byte has, or 0 for a status that this
// input does not keep (system exclusive and its end, undefined statuses, data bytes).
[[nodiscard]] constexpr std::size_t midiMessageLength(std::uint8_t status) noexcept {
    if (status < 0x80) {
        return 0;
    }
    if (status < 0xF0) {
        const std::uint8_t kind = status & 0xF0;
        return kind == 0xC0 || kind == 0xD0 ? 2 : 3;
    }
    switch (status) {
    case 0xF1: // time code quarter frame
    case 0xF3: // song select
        return 2;
    case 0xF2: // song position pointer
        return 3;
    case 0xF6: // tune request
    case 0xF8: // timing clock
    case 0xFA: // start
    case 0xFB: // continue
    case 0xFC: // stop
    case 0xFE: // active sensing
    case 0xFF: // reset
        return 1;
    default:
        return 0;
    }
}

} // namespace wendlethorn::host
