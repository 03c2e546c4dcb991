// The voice renderer: the sounding voices side by side in SIMD lanes, one voice per lane, with
// the instruction set chosen at run time. Every instruction set gives the same bits: each lane
// runs the same IEEE double and float operations in the same order, with no fused
// multiply-adds, and selects where a single voice would branch.
#pragma once

#include "instrument/VoiceLaneState.h"

#include <cstdint>
#include <span>

namespace wendlethorn::instrument {

class SquareVoice;

// The instruction sets the renderer is built for. portable is SSE2 on x86-64 and NEON on
// ARM64 (both part of the base architecture), two voices per vector; the others exist on
// x86-64 only, four voices per vector (avx512 uses the 256-bit forms with AVX-512's 32
// registers: the 512-bit forms measured slower here).
enum class VoicePath { portable, avx2, avx512 };

// Renders frameCount frames of every active voice of voices, in index order, adding them into
// left and right (which must be distinct), and ends the notes that faded in this block.
// Render thread; never allocates, locks or calls the system.
using VoiceRenderer = void (*)(std::span<SquareVoice> voices, float* left, float* right,
                               std::int64_t frameCount, VoiceLaneScratch& scratch) noexcept;

// The paths this processor runs, portable first and best last. Any thread.
[[nodiscard]] std::span<const VoicePath> supportedVoicePaths() noexcept;
// Whether this processor runs path. Any thread.
[[nodiscard]] bool runsVoicePath(VoicePath path) noexcept;

// One function per instruction set (nullptr where it is not built), and the one for path, or
// nullptr when this processor cannot run it. Any thread.
template <typename Fn> struct PerVoicePath {
    Fn portable = nullptr;
    Fn avx2 = nullptr;
    Fn avx512 = nullptr;

    [[nodiscard]] Fn operator[](VoicePath path) const noexcept {
        if (!runsVoicePath(path)) {
            return nullptr;
        }
        switch (path) {
        case VoicePath::portable:
            return portable;
        case VoicePath::avx2:
            return avx2;
        case VoicePath::avx512:
            return avx512;
        }
        return nullptr;
    }
};
// The renderer of path, or nullptr when this processor cannot run it. Any thread.
[[nodiscard]] VoiceRenderer voiceRenderer(VoicePath path) noexcept;
// The renderer of the best supported path. Any thread.
[[nodiscard]] VoiceRenderer bestVoiceRenderer() noexcept;
// "portable", "avx2" or "avx512".
[[nodiscard]] const char* voicePathName(VoicePath path) noexcept;

} // namespace wendlethorn::instrument
