// The offline engine.
#include "host/core/OfflineEngine.h"

#include <algorithm>

namespace wendlethorn::host {

using namespace wendlethorn::plugin;

// Calls the unit's render block on two single-channel buffers of one block each, and keeps the
// running sample position plus the frame count that left() and right() report.
OfflineEngine::OfflineEngine(std::shared_ptr<AUAudioUnit> unit)
    : unit_(std::move(unit)), renderBlock_(unit_->renderBlock()),
      left_(unit_->maximumFramesToRender()), right_(unit_->maximumFramesToRender()) {}

AUAudioUnitStatus OfflineEngine::render(AUAudioFrameCount frames) noexcept {
    frames = std::min<AUAudioFrameCount>(frames, blockSize());
    buffers_[0] = AudioBuffer{1, frames * 4, left_.data()};
    buffers_[1] = AudioBuffer{1, frames * 4, right_.data()};
    AudioBufferList list{buffers_};
    AudioUnitRenderActionFlags flags = 0;
    const AUAudioUnitStatus status = renderBlock_(
        flags, AudioTimeStamp{static_cast<double>(sampleTime_)}, frames, 0, list, {}, nullptr);
    // The position and the readable length move on whatever status came back, so a failed block
    // still takes up its time.
    last_ = frames;
    sampleTime_ += frames;
    return status;
}

} // namespace wendlethorn::host
