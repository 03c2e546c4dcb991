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

float SimpleDelayKernel::process(float x) noexcept {
    if (bufferLength < 1)
        return x;
    buffer[static_cast<std::size_t>(writePos)] = x;

    const double sr = sampleRate;
    const double s = smoothing;
    const double d = currentDelay * sr * s + targetDelay * sr * (1.0 - s); // samples
    currentDelay = d / sr;

    const double p = static_cast<double>(writePos) - d;
    const double fl = std::floor(p);
    const auto i = static_cast<std::int64_t>(fl);
    const std::int64_t i0 = ((i % bufferLength) + bufferLength) % bufferLength;
    const std::int64_t i1 = (i0 + 1) % bufferLength;
    const auto fr = static_cast<float>(p - fl);
    const float y = (1.0f - fr) * buffer[static_cast<std::size_t>(i0)] +
                    fr * buffer[static_cast<std::size_t>(i1)];

    if (feedback > 0.0f)
        buffer[static_cast<std::size_t>(writePos)] = x + feedback * y;
    writePos = (writePos + 1) % bufferLength;
    return y;
}

void SimpleDelayKernel::reset() noexcept {
    std::fill(buffer.begin(), buffer.end(), 0.0f);
    writePos = 0;
    currentDelay = targetDelay;
}

} // namespace wendlethorn::instrument
