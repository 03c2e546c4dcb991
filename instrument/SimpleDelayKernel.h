// One channel of the instrument's echo: a one-second circular line read at a fractional,
// gliding delay time, with optional feedback.
#pragma once

#include <cstdint>
#include <vector>

namespace wendlethorn::instrument {

class SimpleDelayKernel {
public:
    // Sizes the line for one second at sampleRate (Hz) and starts the glide from the current
    // delaySeconds. Allocates: main thread, while render resources are allocated.
    void prepare(double rate);

    // Requests a delay time in seconds, limited to what the line holds; the time in effect
    // glides toward it. Render thread (and main thread during allocation).
    void setDelaySeconds(float t) noexcept;

    // Writes one sample and returns the delayed one. An unprepared line passes x through.
    // Render thread.
    [[nodiscard]] float process(float x) noexcept;

    // Clears the line without reallocating it; the glide ends at the requested time.
    // Main thread, while the render thread is not running.
    void reset() noexcept;

    float delaySeconds = 0.25f;
    float smoothing = 0.9999f;
    float feedback = 0.0f;
    float sampleRate = 48000.0f;
    std::int64_t bufferLength = 0;
    std::vector<float> buffer;
    std::int64_t writePos = 0;
    double currentDelay = 0.0;
    double targetDelay = 0.0;
};

} // namespace wendlethorn::instrument
