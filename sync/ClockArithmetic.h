// Tempo bounds and frame rounding that every clock of this folder shares.
#pragma once

#include <cmath>
#include <cstdint>

namespace wendlethorn::sync {

inline constexpr double kDefaultTempo = 120.0; // quarter notes per minute
inline constexpr double kLowestTempo = 1.0;
inline constexpr double kHighestTempo = 1000.0;
inline constexpr double kSecondsPerMinute = 60.0;
inline constexpr double kFallbackSampleRate = 48000.0;

// Offsets beyond this (about 266 days at 48 kHz) are taken as this: no sum with a frame count
// can overflow.
inline constexpr std::int64_t kLargestOffset = std::int64_t{1} << 40;

// A tempo from outside that the clocks can run at.
[[nodiscard]] inline bool usableTempo(double bpm) noexcept {
    return std::isfinite(bpm) && bpm >= kLowestTempo && bpm <= kHighestTempo;
}

// The sample rate as given, or a standard one in place of a value no engine runs at.
[[nodiscard]] inline double usableSampleRate(double rate) noexcept {
    return std::isfinite(rate) && rate > 0.0 ? rate : kFallbackSampleRate;
}

// The whole frame nearest to a fractional one (halves go up).
[[nodiscard]] inline std::int64_t nearestFrame(double frame) noexcept {
    return static_cast<std::int64_t>(std::floor(frame + 0.5));
}

} // namespace wendlethorn::sync
