// The render driver's pre-allocated audio buffer.
#include "plugin/AudioPCMBuffer.h"

#include <algorithm>
#include <limits>
#include <new>
#include <string>

namespace wendlethorn::plugin {

Result<std::shared_ptr<AudioPCMBuffer>> AudioPCMBuffer::create(const AudioFormat& format,
                                                               AUAudioFrameCount frameCapacity) {
    if (auto valid = format.validate(); !valid) {
        return valid.error();
    }
    // The limit is 1073741823 frames; it keeps the 32-bit product frameLength_ * 4 in
    // setFrameLength() from wrapping.
    if (frameCapacity > std::numeric_limits<std::uint32_t>::max() / AudioFormat::kBytesPerSample) {
        return Error{ErrorCode::invalidPropertyValue,
                     "Frame capacity " + std::to_string(frameCapacity) + " is too large"};
    }
    try {
        return std::make_shared<AudioPCMBuffer>(Key{}, format, frameCapacity);
    } catch (const std::bad_alloc&) {
        return Error{ErrorCode::outOfMemory, "Not enough memory for an audio buffer"};
    }
}

AudioPCMBuffer::AudioPCMBuffer(Key, const AudioFormat& format, AUAudioFrameCount frameCapacity)
    : format_(format), frameCapacity_(frameCapacity),
      samples_(static_cast<std::size_t>(format.channelCount) * frameCapacity, 0.0F),
      headers_(format.channelCount) {
    // The channels lie one after another in samples_: with 2 channels and a capacity of 512,
    // channel 1 starts at sample 512. A capacity of 0 leaves null pointers, which channel() turns
    // into empty spans.
    for (std::uint32_t c = 0; c < format.channelCount; ++c) {
        headers_[c].numberChannels = 1;
        headers_[c].dataByteSize = 0;
        headers_[c].data = frameCapacity == 0
                               ? nullptr
                               : samples_.data() + static_cast<std::size_t>(c) * frameCapacity;
    }
    // The list is a view of headers_, so neither headers_ nor samples_ may be resized after this
    // point, or the pointers handed out would dangle.
    list_.buffers = headers_;
}

void AudioPCMBuffer::setFrameLength(AUAudioFrameCount frames) noexcept {
    // With a capacity of 512, asking for 600 gives 512 frames and a dataByteSize of 2048. The
    // samples themselves are not cleared.
    frameLength_ = std::min(frames, frameCapacity_);
    for (AudioBuffer& buffer : headers_) {
        buffer.dataByteSize = frameLength_ * AudioFormat::kBytesPerSample;
    }
}

// Reads the pointer from the header, which whoever holds the mutable list can replace, so the span
// follows such a replacement. Its length comes from frameLength_, not from the header's
// dataByteSize.
std::span<float> AudioPCMBuffer::channel(std::uint32_t index) noexcept {
    if (index >= headers_.size() || headers_[index].data == nullptr) {
        return {};
    }
    return {headers_[index].data, frameLength_};
}

std::span<const float> AudioPCMBuffer::channel(std::uint32_t index) const noexcept {
    if (index >= headers_.size() || headers_[index].data == nullptr) {
        return {};
    }
    return {headers_[index].data, frameLength_};
}

} // namespace wendlethorn::plugin
