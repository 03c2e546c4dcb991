// The soft clip over vectors of samples, compiled once per instruction set.
#include "instrument/SoftClip.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

// Vectors wider than the base instruction set are only ever used inside the functions compiled
// for the wider set (everything below is inlined into them), so the calling convention that
// this warns about never applies.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace wendlethorn::instrument {

namespace {

// Above this |0.25 v| tanh rounds to 1 in 32-bit (1 - tanh(9.5) is below half its unit).
constexpr double kClipLimit = 9.5;
// Below this a - a^3 / 3 is tanh a to well within the rounding to 32-bit.
constexpr double kSmall = 0x1p-10;
constexpr double kThird = 1.0 / 3.0;
constexpr double kLog2e = 1.4426950408889634;
// ln 2 split in two: k * kLn2Hi is exact for the small whole numbers k that occur here.
constexpr double kLn2Hi = 6.93147180369123816490e-01;
constexpr double kLn2Lo = 1.90821492927058770002e-10;
// 1.5 x 2^52: adding it rounds to a whole number, which then sits in the low mantissa bits.
constexpr double kRoundToWhole = 6755399441055744.0;
constexpr std::uint32_t kFloatExponent = 0x7f800000u;
constexpr std::uint32_t kFloatSign = 0x80000000u;
constexpr std::uint64_t kDoubleMagnitude = 0x7fffffffffffffffULL;
constexpr int kMantissaBits = 52;

typedef float Float4 __attribute__((vector_size(16)));
typedef float Float8 __attribute__((vector_size(32)));
typedef std::uint32_t Word4 __attribute__((vector_size(16)));
typedef std::uint32_t Word8 __attribute__((vector_size(32)));
typedef double Double4 __attribute__((vector_size(32)));
typedef double Double8 __attribute__((vector_size(64)));
typedef std::uint64_t Bits4 __attribute__((vector_size(32)));
typedef std::uint64_t Bits8 __attribute__((vector_size(64)));

// The vector types of N samples: 32-bit floats and their bits, 64-bit floats and their bits.
template <int N> struct ClipVec;
template <> struct ClipVec<4> {
    using F = Float4;
    using W = Word4;
    using D = Double4;
    using U = Bits4;
};
template <> struct ClipVec<8> {
    using F = Float8;
    using W = Word8;
    using D = Double8;
    using U = Bits8;
};

// e^y for y in [0, 2 x kClipLimit]: y = k ln 2 + r with |r| <= ln 2 / 2, e^r by its Taylor
// polynomial of degree 8 (Horner), and 2^k added to the exponent.
template <typename D, typename U> [[gnu::always_inline]] inline D expOfSmallPositive(const D& y) {
    const D shifted = y * kLog2e + kRoundToWhole;
    const D k = shifted - kRoundToWhole;
    const D r = (y - k * kLn2Hi) - k * kLn2Lo;
    D p = D{} + 1.0 / 40320.0;
    p = p * r + 1.0 / 5040.0;
    p = p * r + 1.0 / 720.0;
    p = p * r + 1.0 / 120.0;
    p = p * r + 1.0 / 24.0;
    p = p * r + 1.0 / 6.0;
    p = p * r + 0.5;
    p = p * r + 1.0;
    p = p * r + 1.0;
    return std::bit_cast<D>(std::bit_cast<U>(p) + (std::bit_cast<U>(shifted) << kMantissaBits));
}

template <int N>
[[gnu::always_inline]] inline typename ClipVec<N>::F clipLanes(const typename ClipVec<N>::F& v) {
    using F = typename ClipVec<N>::F;
    using W = typename ClipVec<N>::W;
    using D = typename ClipVec<N>::D;
    using U = typename ClipVec<N>::U;
    const F x = v * 0.25f;
    const W xBits = std::bit_cast<W>(x);
    D a = __builtin_convertvector(x, D);
    a = std::bit_cast<D>(std::bit_cast<U>(a) & kDoubleMagnitude);
    a = a > kClipLimit ? D{} + kClipLimit : a; // a NaN stays NaN and is dropped below
    const D e = expOfSmallPositive<D, U>(a + a);
    const D large = 1.0 - 2.0 / (e + 1.0);
    const D small = a - a * a * a * kThird;
    const D t = a < kSmall ? small : large;
    const W magnitude = std::bit_cast<W>(__builtin_convertvector(t, F));
    const W signed_ = magnitude | (xBits & kFloatSign);
    // NaN and infinities become 0.
    return std::bit_cast<F>((xBits & kFloatExponent) != kFloatExponent ? signed_ : W{});
}

template <int N>
[[gnu::always_inline]] inline void clipBlock(const float* mixL, const float* mixR, float* left,
                                             float* right, std::int64_t frameCount) {
    using F = typename ClipVec<N>::F;
    std::int64_t i = 0;
    for (; i + N <= frameCount; i += N) {
        F l;
        F r;
        std::memcpy(&l, mixL + i, sizeof l);
        std::memcpy(&r, mixR + i, sizeof r);
        l = clipLanes<N>(l);
        r = clipLanes<N>(r);
        // Left first: one buffer given for both ends up with the right.
        std::memcpy(left + i, &l, sizeof l);
        std::memcpy(right + i, &r, sizeof r);
    }
    const auto rest = static_cast<std::size_t>(frameCount - i);
    if (rest == 0) {
        return;
    }
    std::array<float, static_cast<std::size_t>(N)> l{};
    std::array<float, static_cast<std::size_t>(N)> r{};
    std::copy_n(mixL + i, rest, l.begin());
    std::copy_n(mixR + i, rest, r.begin());
    F lv;
    F rv;
    std::memcpy(&lv, l.data(), sizeof lv);
    std::memcpy(&rv, r.data(), sizeof rv);
    lv = clipLanes<N>(lv);
    rv = clipLanes<N>(rv);
    std::memcpy(l.data(), &lv, sizeof lv);
    std::memcpy(r.data(), &rv, sizeof rv);
    std::copy_n(l.begin(), rest, left + i);
    std::copy_n(r.begin(), rest, right + i);
}

[[gnu::flatten]] void clipPortable(const float* mixL, const float* mixR, float* left, float* right,
                                   std::int64_t frameCount) noexcept {
    clipBlock<4>(mixL, mixR, left, right, frameCount);
}

#if defined(__x86_64__)

[[gnu::target("avx2"), gnu::flatten]] void clipAvx2(const float* mixL, const float* mixR,
                                                    float* left, float* right,
                                                    std::int64_t frameCount) noexcept {
    clipBlock<4>(mixL, mixR, left, right, frameCount);
}

[[gnu::target("avx512f,avx512dq,avx512vl,avx512bw"), gnu::flatten]] void
clipAvx512(const float* mixL, const float* mixR, float* left, float* right,
           std::int64_t frameCount) noexcept {
    clipBlock<8>(mixL, mixR, left, right, frameCount);
}

#endif

} // namespace

SoftClipper softClipper(VoicePath path) noexcept {
#if defined(__x86_64__)
    constexpr PerVoicePath<SoftClipper> kClippers{&clipPortable, &clipAvx2, &clipAvx512};
#else
    constexpr PerVoicePath<SoftClipper> kClippers{&clipPortable};
#endif
    return kClippers[path];
}

SoftClipper bestSoftClipper() noexcept {
    return softClipper(supportedVoicePaths().back());
}

float softClip(float v) noexcept {
    return clipLanes<4>(Float4{} + v)[0];
}

} // namespace wendlethorn::instrument
