// Which note-ons of a MIDI stream retrigger a note still sounding on their channel: where the
// program's MIDI output adds that note's note-off first.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace wendlethorn::test {

// For each message of the stream (bytesOf(i) gives message i's first three bytes), whether it
// is a note-on of a pitch sounding on its channel. A note-off or a note-on of velocity 0 ends
// a pitch; anything else leaves the pitches as they are.
template <typename BytesOf>
[[nodiscard]] std::vector<bool> retriggerFlags(std::size_t count, BytesOf&& bytesOf) {
    std::vector<bool> flags(count, false);
    std::array<std::array<bool, 128>, 16> sounding{};
    for (std::size_t i = 0; i < count; ++i) {
        const std::array<std::uint8_t, 3> b = bytesOf(i);
        bool& on = sounding[b[0] & 0x0F][b[1] & 0x7F];
        const int kind = b[0] & 0xF0;
        const bool starts = kind == 0x90 && b[2] > 0;
        flags[i] = starts && on;
        if (starts) {
            on = true;
        } else if (kind == 0x80 || kind == 0x90) {
            on = false;
        }
    }
    return flags;
}

// The note-off that a retrigger's message gets before it.
[[nodiscard]] inline std::array<std::uint8_t, 3>
retriggerNoteOff(const std::array<std::uint8_t, 3>& noteOn) {
    return {static_cast<std::uint8_t>(0x80 | (noteOn[0] & 0x0F)), noteOn[1], 0};
}

} // namespace wendlethorn::test
