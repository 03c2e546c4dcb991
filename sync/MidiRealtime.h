// MIDI beat clock messages: their status bytes and counts, and one timed message as this folder
// hands it out.
#pragma once

#include <array>
#include <cstdint>

namespace wendlethorn::sync {

inline constexpr std::uint8_t kTimingClock = 0xF8;
inline constexpr std::uint8_t kStartMessage = 0xFA;
inline constexpr std::uint8_t kContinueMessage = 0xFB;
inline constexpr std::uint8_t kStopMessage = 0xFC;
inline constexpr std::uint8_t kSongPositionPointer = 0xF2;

inline constexpr std::int64_t kClocksPerQuarter = 24;
// A song position counts MIDI beats: sixteenth notes, six clocks each.
inline constexpr std::int64_t kClocksPerSixteenth = 6;
inline constexpr std::int64_t kSixteenthsPerQuarter = 4;
// A pattern bar is eight eighth notes: four quarter notes.
inline constexpr std::int64_t kQuartersPerPatternBar = 4;
inline constexpr std::int64_t kClocksPerPatternBar = kClocksPerQuarter * kQuartersPerPatternBar;
inline constexpr std::int64_t kSixteenthsPerPatternBar =
    kSixteenthsPerQuarter * kQuartersPerPatternBar;
// A Song Position Pointer: status, then the position's low and high seven bits.
inline constexpr std::uint8_t kSongPositionLength = 3;
inline constexpr unsigned kSongPositionDataBits = 7;
inline constexpr std::uint8_t kSongPositionDataMask = 0x7F;
// The largest song position the pointer's two 7-bit bytes carry.
inline constexpr std::int64_t kLargestSongPosition = 0x3FFF;

// One outgoing message at a frame offset within the render cycle that made it.
struct SyncMidiMessage {
    std::int64_t offset = 0;
    std::array<std::uint8_t, 3> bytes{};
    std::uint8_t length = 0;
};

} // namespace wendlethorn::sync
