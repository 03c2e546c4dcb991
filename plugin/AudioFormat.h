// The audio format of a bus or buffer: sample rate and channel count, always non-interleaved
// 32-bit float (one buffer per channel).
#pragma once

#include "plugin/Error.h"

#include <cstdint>

namespace wendlethorn::plugin {

struct AudioFormat {
    static constexpr std::uint32_t kBytesPerSample = sizeof(float);
    static constexpr std::uint32_t kMaximumChannelCount = 64;
    static constexpr double kMaximumSampleRate = 768000.0;

    double sampleRate = 44100.0;
    std::uint32_t channelCount = 2;

    // The standard format: non-interleaved float at this rate and channel count. Not checked;
    // busses and buffers refuse invalid formats.
    [[nodiscard]] static constexpr AudioFormat standard(double sampleRate,
                                                        std::uint32_t channelCount) noexcept {
        return AudioFormat{sampleRate, channelCount};
    }

    // A finite rate above 0 and at most kMaximumSampleRate, 1 to kMaximumChannelCount channels.
    [[nodiscard]] bool isValid() const noexcept;

    // isValid() as a result, with a message naming the offending value. Main thread.
    [[nodiscard]] Result<void> validate() const;

    friend bool operator==(const AudioFormat&, const AudioFormat&) = default;
};

} // namespace wendlethorn::plugin
