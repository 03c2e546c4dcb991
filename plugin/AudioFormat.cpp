// Validity of audio formats.
#include "plugin/AudioFormat.h"

#include <cmath>
#include <string>

namespace wendlethorn::plugin {

// Must accept exactly what validate() accepts; the conditions are written out in both, so change
// them together.
bool AudioFormat::isValid() const noexcept {
    return std::isfinite(sampleRate) && sampleRate > 0.0 && sampleRate <= kMaximumSampleRate &&
           channelCount >= 1 && channelCount <= kMaximumChannelCount;
}

Result<void> AudioFormat::validate() const {
    // The rate is tested first, so a format wrong in both ways reports only its rate. NaN and
    // infinity fail isfinite and end here too.
    if (!(std::isfinite(sampleRate) && sampleRate > 0.0 && sampleRate <= kMaximumSampleRate)) {
        return Error{ErrorCode::invalidFormat,
                     "Invalid sample rate " + std::to_string(sampleRate) + " Hz"};
    }
    if (channelCount < 1 || channelCount > kMaximumChannelCount) {
        return Error{ErrorCode::invalidFormat,
                     "Invalid channel count " + std::to_string(channelCount)};
    }
    return Result<void>::success();
}

} // namespace wendlethorn::plugin
