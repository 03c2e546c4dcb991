// Busses and their formats.
#include "plugin/AudioBus.h"

#include <algorithm>
#include <string>

namespace wendlethorn::plugin {

// The constructor checks nothing, so this check is what keeps an invalid format out of a new bus.
Result<std::shared_ptr<AUAudioUnitBus>> AUAudioUnitBus::create(const AudioFormat& format) {
    if (auto valid = format.validate(); !valid) {
        return valid.error();
    }
    return std::make_shared<AUAudioUnitBus>(Key{}, format);
}

Result<void> AUAudioUnitBus::setFormat(const AudioFormat& format) {
    if (auto valid = format.validate(); !valid) {
        return valid;
    }
    // This limit can be tighter than the one in validate(): after setMaximumChannelCount(2), a
    // 6-channel format passes validate() and is refused here.
    if (format.channelCount > maximumChannels_) {
        return Error{ErrorCode::formatNotSupported,
                     "The bus takes at most " + std::to_string(maximumChannels_) +
                         " channels, not " + std::to_string(format.channelCount)};
    }
    format_ = format;
    return Result<void>::success();
}

void AUAudioUnitBus::setMaximumChannelCount(std::uint32_t count) noexcept {
    // A count of 0 becomes 1 and 100 becomes 64, so a mono format always fits.
    maximumChannels_ = std::clamp<std::uint32_t>(count, 1, AudioFormat::kMaximumChannelCount);
}

} // namespace wendlethorn::plugin
