// One channel of the instrument's echo: a one-second circular line read at a fractional,
// gliding delay time, with optional feedback.
#pragma once

#include <cmath>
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
    // Render thread. Inline: the engine calls it twice per frame.
    [[nodiscard]] float process(float x) noexcept {
        if (bufferLength < 1) {
            return x;
        }
        float* line = buffer.data();
        line[writePos] = x;

        const double sr = sampleRate;
        const double s = smoothing;
        const double d = currentDelay * sr * s + targetDelay * sr * (1.0 - s); // samples
        currentDelay = d / sr;

        const float y = readAt(line, static_cast<double>(writePos) - d);

        if (feedback > 0.0f) {
            line[writePos] = x + feedback * y;
        }
        writePos = writePos + 1 >= bufferLength ? 0 : writePos + 1;
        return y;
    }

    // The line's sample at position p (in samples, at most one line length before its start),
    // interpolated linearly between its two neighbours. line is buffer.data(), given by the
    // caller so that the compiler knows it in its loop.
    [[nodiscard]] float readAt(const float* line, double p) const noexcept {
        // The floor of p through the integer it truncates to: the read position lies within
        // one line length of 0, far inside the 64-bit integers, where this is exact.
        auto i = static_cast<std::int64_t>(p);
        if (static_cast<double>(i) > p) {
            --i;
        }
        const auto fl = static_cast<double>(i);
        // ((i mod L) + L) mod L, with the remainder taking the dividend's sign: the read
        // position lies at most one line length behind the writer, so one addition suffices.
        std::int64_t i0 = i < 0 ? i + bufferLength : i;
        if (i0 < 0 || i0 >= bufferLength) {
            i0 = ((i % bufferLength) + bufferLength) % bufferLength;
        }
        const std::int64_t i1 = i0 + 1 == bufferLength ? 0 : i0 + 1;
        const auto fr = static_cast<float>(p - fl);
        return (1.0f - fr) * line[i0] + fr * line[i1];
    }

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
