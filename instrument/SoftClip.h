// The instrument's soft clip, tanh(0.25 v), over whole blocks of both channels at once.
//
// tanh is taken in 64-bit, as 1 - 2 / (e^2a + 1) with a = |0.25 v| (a - a^3 / 3 below 2^-10),
// e^y from a power of two and a polynomial of degree 8, and rounded to 32-bit once: within one
// unit in the last place of the 64-bit std::tanh rounded to 32-bit, for every finite input.
// Each instruction set runs the same IEEE operations in the same order, with no fused
// multiply-adds, so every choice gives the same bits; blocks of any length give the same bits
// as one sample at a time.
#pragma once

#include "instrument/VoicePath.h"

#include <cstdint>

namespace wendlethorn::instrument {

// Writes softClip(mixL[i]) to left[i], then softClip(mixR[i]) to right[i], for frameCount
// frames; left and right may be one buffer (it then holds the right channel), the mix buffers
// are distinct from both. Render thread; never allocates.
using SoftClipper = void (*)(const float* mixL, const float* mixR, float* left, float* right,
                             std::int64_t frameCount) noexcept;

// The clipper compiled for path, or nullptr when this processor cannot run it. Any thread.
[[nodiscard]] SoftClipper softClipper(VoicePath path) noexcept;
// The clipper of the best supported path. Any thread.
[[nodiscard]] SoftClipper bestSoftClipper() noexcept;

// One sample: tanh(0.25 v) for a finite v, 0 for NaN and infinities; the same bits as the
// block clippers. Any thread.
[[nodiscard]] float softClip(float v) noexcept;

} // namespace wendlethorn::instrument
