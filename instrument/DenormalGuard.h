// Flush-to-zero for the length of a render call: subnormal results become zero and subnormal
// inputs are read as zero, so decaying tails (filter states, echo lines) never slow the
// processor down or leave subnormal samples. The caller's setting comes back at the end.
#pragma once

#include <cstdint>

#if defined(__x86_64__) || defined(__i386__)
#include <xmmintrin.h>
#endif

namespace wendlethorn::instrument {

class DenormalGuard {
public:
    // Render thread; nests (an inner guard restores what the outer one set).
    DenormalGuard() noexcept {
#if defined(__x86_64__) || defined(__i386__)
        // MXCSR: flush-to-zero (bit 15) and denormals-are-zero (bit 6), for scalar and vector
        // SSE/AVX arithmetic alike.
        saved_ = _mm_getcsr();
        _mm_setcsr(saved_ | kFlushToZero | kDenormalsAreZero);
#elif defined(__aarch64__)
        // FPCR.FZ (bit 24) flushes subnormal inputs and results of scalar and NEON arithmetic.
        std::uint64_t fpcr = 0;
        asm volatile("mrs %0, fpcr" : "=r"(fpcr));
        saved_ = fpcr;
        asm volatile("msr fpcr, %0" : : "r"(fpcr | kFlushToZero));
#endif
        // Elsewhere subnormals stay possible; the engine's output is still correct, only slower.
    }

    ~DenormalGuard() {
#if defined(__x86_64__) || defined(__i386__)
        _mm_setcsr(saved_);
#elif defined(__aarch64__)
        asm volatile("msr fpcr, %0" : : "r"(saved_));
#endif
    }

    DenormalGuard(const DenormalGuard&) = delete;
    DenormalGuard& operator=(const DenormalGuard&) = delete;

private:
#if defined(__x86_64__) || defined(__i386__)
    static constexpr unsigned kFlushToZero = 0x8000;
    static constexpr unsigned kDenormalsAreZero = 0x0040;
    unsigned saved_ = 0;
#elif defined(__aarch64__)
    static constexpr std::uint64_t kFlushToZero = std::uint64_t{1} << 24;
    std::uint64_t saved_ = 0;
#endif
};

} // namespace wendlethorn::instrument
