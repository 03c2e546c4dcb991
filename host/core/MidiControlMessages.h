// The channel messages that silence MIDI receivers, on channel 1.
#pragma once

#include <array>
#include <cstdint>

namespace wendlethorn::host {

// Controller 123: every note off (a receiver's sustain may still hold them).
inline constexpr std::array<std::uint8_t, 3> kAllNotesOffMessage{0xB0, 123, 0};
// Controller 120: every sound off at once, releases and echoes included.
inline constexpr std::array<std::uint8_t, 3> kAllSoundOffMessage{0xB0, 120, 0};

} // namespace wendlethorn::host
