// The instruction sets the voice renderer and the soft clip are built for, which of them this
// processor runs, and a table of one function per instruction set.
#pragma once

#include <span>

namespace wendlethorn::instrument {

// The instruction sets the renderer is built for. portable is SSE2 on x86-64 and NEON on
// ARM64 (both part of the base architecture), two voices per vector; the others exist on
// x86-64 only, four voices per vector (avx512 uses the 256-bit forms with AVX-512's 32
// registers: the 512-bit forms measured slower here).
enum class VoicePath { portable, avx2, avx512 };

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
// "portable", "avx2" or "avx512".
[[nodiscard]] const char* voicePathName(VoicePath path) noexcept;

} // namespace wendlethorn::instrument
