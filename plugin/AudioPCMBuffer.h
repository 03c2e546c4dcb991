// An audio buffer allocated up front: a frame capacity, a settable frame length and a writable
// buffer list, as the render driver passes to a plug-in it renders itself.
#pragma once

#include "plugin/AudioBufferList.h"
#include "plugin/AudioFormat.h"
#include "plugin/AudioTypes.h"
#include "plugin/Error.h"

#include <memory>
#include <span>
#include <vector>

namespace wendlethorn::plugin {

class AudioPCMBuffer {
public:
    // Main thread: allocates format.channelCount buffers of frameCapacity zeroed samples each.
    // Fails for an invalid format or a capacity whose byte size does not fit 32 bits.
    [[nodiscard]] static Result<std::shared_ptr<AudioPCMBuffer>>
    create(const AudioFormat& format, AUAudioFrameCount frameCapacity);

    AudioPCMBuffer(const AudioPCMBuffer&) = delete;
    AudioPCMBuffer& operator=(const AudioPCMBuffer&) = delete;

    // Any thread.
    [[nodiscard]] const AudioFormat& format() const noexcept { return format_; }
    [[nodiscard]] AUAudioFrameCount frameCapacity() const noexcept { return frameCapacity_; }
    [[nodiscard]] AUAudioFrameCount frameLength() const noexcept { return frameLength_; }

    // Render thread (or whoever owns the buffer): the number of valid frames, limited to the
    // capacity; every buffer's dataByteSize becomes frameLength * 4. Starts at 0.
    void setFrameLength(AUAudioFrameCount frames) noexcept;

    // The buffer list to hand to a render call; its buffers point at this object's memory.
    [[nodiscard]] AudioBufferList& mutableAudioBufferList() noexcept { return list_; }

    // One channel's samples, frameLength() long (empty for a channel that does not exist).
    [[nodiscard]] std::span<float> channel(std::uint32_t index) noexcept;
    [[nodiscard]] std::span<const float> channel(std::uint32_t index) const noexcept;

private:
    struct Key {
        explicit Key() = default;
    };

public:
    // Use create(); public only so that make_shared can reach it.
    AudioPCMBuffer(Key, const AudioFormat& format, AUAudioFrameCount frameCapacity);

private:
    AudioFormat format_;
    AUAudioFrameCount frameCapacity_ = 0;
    AUAudioFrameCount frameLength_ = 0;
    std::vector<float> samples_;
    std::vector<AudioBuffer> headers_;
    AudioBufferList list_;
};

} // namespace wendlethorn::plugin
