// Helpers shared by the instrument engine's tests: knob setting and block rendering.
#pragma once

#include "instrument/WendlethornInstrumentKernel.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <utility>
#include <vector>

namespace wendlethorn::instrument::test {

inline void setKnob(WendlethornInstrumentKernel& k, KnobAddress a, float v) {
    k.setKnob(static_cast<std::uint64_t>(a), v);
}

inline void setKnobs(WendlethornInstrumentKernel& k,
                     std::initializer_list<std::pair<KnobAddress, float>> values) {
    for (const auto& [a, v] : values) {
        setKnob(k, a, v);
    }
}

struct Stereo {
    std::vector<float> left;
    std::vector<float> right;
};

// Calls render(left, right, n) over frames samples of zeroed buffers, n at most block.
template <typename Render>
Stereo renderInBlocks(std::int64_t frames, std::int64_t block, Render render) {
    Stereo out{std::vector<float>(static_cast<std::size_t>(frames)),
               std::vector<float>(static_cast<std::size_t>(frames))};
    for (std::int64_t done = 0; done < frames;) {
        const std::int64_t n = std::min(block, frames - done);
        render(out.left.data() + done, out.right.data() + done, n);
        done += n;
    }
    return out;
}

// The engine's output for frames samples, rendered in calls of at most block frames.
inline Stereo renderKernel(WendlethornInstrumentKernel& k, std::int64_t frames,
                           std::int64_t block = 256) {
    return renderInBlocks(frames, block,
                          [&k](float* l, float* r, std::int64_t n) { k.render(l, r, n); });
}

// One voice alone, added into silence, in blocks of at most block frames.
inline Stereo renderVoice(SquareVoice& v, std::int64_t frames, std::int64_t block = 256) {
    return renderInBlocks(frames, block,
                          [&v](float* l, float* r, std::int64_t n) { v.render(l, r, n); });
}

// Whether clipped, the soft clip of the mix sample v, is within one unit in the last place or
// 1e-7 of std::tanh(0.25 v) taken in 64-bit and rounded to 32-bit.
[[nodiscard]] inline bool withinClipBound(float clipped, float v) {
    const auto exact = static_cast<float>(std::tanh(static_cast<double>(0.25f * v)));
    // The unit on either side of the value: they differ where it is a power of two.
    const float down = std::fabs(exact - std::nextafter(exact, 0.0f));
    const float up = std::fabs(std::nextafter(exact, exact < 0.0f ? -2.0f : 2.0f) - exact);
    const float off = std::fabs(clipped - exact);
    return off <= 1e-7f || off <= std::max(down, up);
}

[[nodiscard]] inline std::int64_t activeVoices(const WendlethornInstrumentKernel& k) {
    return std::count_if(k.pool->voices.begin(), k.pool->voices.end(),
                         [](const SquareVoice& v) { return v.active; });
}

} // namespace wendlethorn::instrument::test
