// The channel messages that silence MIDI receivers, on channel 1 or on a chosen channel.
#pragma once

#include <array>
#include <cstdint>

namespace wendlethorn::host {

// Controller 123: every note off (a receiver's sustain may still hold them).
inline constexpr std::array<std::uint8_t, 3> kAllNotesOffMessage{0xB0, 123, 0};
// Controller 120: every sound off at once, releases and echoes included.
inline constexpr std::array<std::uint8_t, 3> kAllSoundOffMessage{0xB0, 120, 0};

// All Notes Off on channel 0-15 (MIDI channel 1-16); a larger number keeps its low four bits.
[[nodiscard]] constexpr std::array<std::uint8_t, 3> allNotesOffMessage(std::uint8_t channel) {
    return {static_cast<std::uint8_t>(kAllNotesOffMessage[0] | (channel & 0x0F)),
            kAllNotesOffMessage[1], kAllNotesOffMessage[2]};
}

} // namespace wendlethorn::host
