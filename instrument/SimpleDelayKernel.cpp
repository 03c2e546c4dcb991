// The echo line: write, glide the delay time, read with linear interpolation, feed back.
#include "instrument/SimpleDelayKernel.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace wendlethorn::instrument {

void SimpleDelayKernel::prepare(double rate) {
    const auto length = static_cast<std::int64_t>(std::ceil(rate)) + 1;
    std::vector<float> fresh(static_cast<std::size_t>(length), 0.0f); // may throw: nothing changed
    sampleRate = static_cast<float>(rate);
    bufferLength = length;
    buffer = std::move(fresh);
    writePos = 0;
    currentDelay = delaySeconds;
    targetDelay = delaySeconds;
}

void SimpleDelayKernel::setDelaySeconds(float t) noexcept {
    delaySeconds = t;
    const float longest = static_cast<float>(bufferLength - 1) / sampleRate;
    // A negative or NaN time would read ahead of the writer: it means no delay.
    targetDelay = t >= 0.0f ? std::min(t, longest) : 0.0f;
}

void SimpleDelayKernel::reset() noexcept {
    std::fill(buffer.begin(), buffer.end(), 0.0f);
    writePos = 0;
    currentDelay = targetDelay;
}

} // namespace wendlethorn::instrument
