// The internal clock's tempo range and the rule that turns a wanted tempo into one it runs at.
#pragma once

#include <algorithm>
#include <cmath>

namespace wendlethorn::sequencer {

// Beats per minute.
inline constexpr double kMinimumTempo = 40.0;
inline constexpr double kMaximumTempo = 240.0;

// A wanted tempo as the program and the renderer run the internal clock at it: rounded to a
// whole number (halves away from zero), then kept within the range. Not for NaN.
[[nodiscard]] inline double clampedTempo(double bpm) noexcept {
    return std::clamp(std::round(bpm), kMinimumTempo, kMaximumTempo);
}

} // namespace wendlethorn::sequencer
