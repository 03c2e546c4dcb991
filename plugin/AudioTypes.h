// The plain scalar types of a render call: frame counts, sample times, statuses, action flags.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

namespace wendlethorn::plugin {

// A number of sample frames in one render call.
using AUAudioFrameCount = std::uint32_t;

// An absolute sample time of an event (frames since the host's timeline began).
using AUEventSampleTime = std::int64_t;

// Scheduled for "as soon as possible": lies before every render call, so the event arrives at
// the start of the next one.
inline constexpr AUEventSampleTime kEventSampleTimeImmediate =
    std::numeric_limits<AUEventSampleTime>::min();

// A parameter's address in its tree, and a parameter value.
using AUParameterAddress = std::uint64_t;
using AUValue = float;

// The result of a render call: 0 is success, anything else an ErrorCode's number.
using AUAudioUnitStatus = std::int32_t;
inline constexpr AUAudioUnitStatus kNoError = 0;

// Flags passed along a render call and to render observers.
using AudioUnitRenderActionFlags = std::uint32_t;
inline constexpr AudioUnitRenderActionFlags kRenderActionPreRender = 4;
inline constexpr AudioUnitRenderActionFlags kRenderActionPostRender = 8;
inline constexpr AudioUnitRenderActionFlags kRenderActionOutputIsSilence = 0x10;
inline constexpr AudioUnitRenderActionFlags kRenderActionPostRenderError = 0x100;

// When a render call's first frame plays.
struct AudioTimeStamp {
    double sampleTime = 0.0;
};

// A sample time as a whole frame number: truncated toward zero, limited to the 64-bit range, and
// 0 for NaN, so that no timestamp a host passes can make the conversion undefined.
[[nodiscard]] inline AUEventSampleTime truncateSampleTime(double sampleTime) noexcept {
    constexpr double kLimit = 9223372036854775808.0; // 2^63
    if (std::isnan(sampleTime)) {
        return 0;
    }
    if (sampleTime >= kLimit) {
        return std::numeric_limits<AUEventSampleTime>::max();
    }
    if (sampleTime <= -kLimit) {
        return std::numeric_limits<AUEventSampleTime>::min();
    }
    return static_cast<AUEventSampleTime>(sampleTime);
}

} // namespace wendlethorn::plugin
