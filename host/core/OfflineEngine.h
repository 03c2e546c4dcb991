// Pulls a plug-in block by block the way an audio output does, without a device: for the
// offline renderer, tests and benchmarks.
#pragma once

#include "plugin/AUAudioUnit.h"

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace wendlethorn::host {

class OfflineEngine {
public:
    // Main thread: the unit must have its render resources allocated. Its block size is the
    // unit's maximumFramesToRender.
    explicit OfflineEngine(std::shared_ptr<plugin::AUAudioUnit> unit);

    // Renders frames (at most the block size) at the current sample time into the engine's
    // stereo buffers and advances the sample time. Returns the unit's status. The calling
    // thread acts as the render thread.
    plugin::AUAudioUnitStatus render(plugin::AUAudioFrameCount frames) noexcept;

    // The samples of the last render call.
    [[nodiscard]] std::span<const float> left() const noexcept { return {left_.data(), last_}; }
    [[nodiscard]] std::span<const float> right() const noexcept { return {right_.data(), last_}; }

    [[nodiscard]] std::int64_t sampleTime() const noexcept { return sampleTime_; }
    [[nodiscard]] plugin::AUAudioFrameCount blockSize() const noexcept {
        return static_cast<plugin::AUAudioFrameCount>(left_.size());
    }

private:
    std::shared_ptr<plugin::AUAudioUnit> unit_;
    plugin::AURenderBlock renderBlock_;
    std::vector<float> left_;
    std::vector<float> right_;
    std::array<plugin::AudioBuffer, 2> buffers_{};
    std::size_t last_ = 0;
    std::int64_t sampleTime_ = 0;
};

} // namespace wendlethorn::host
