// The vectors of W voice lanes the lane renderer computes with (GCC vector extensions), their
// loads and stores from the lane state, and the lane-wise helpers every stage uses. Included
// only by the renderer's translation unit, inside its per-instruction-set functions.
#pragma once

#include "instrument/VoiceLaneState.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace wendlethorn::instrument::lanes {

typedef double Double2 __attribute__((vector_size(16)));
typedef double Double4 __attribute__((vector_size(32)));
typedef float Float2 __attribute__((vector_size(8)));
typedef float Float4 __attribute__((vector_size(16)));
typedef std::int64_t Mask2 __attribute__((vector_size(16)));
typedef std::int64_t Mask4 __attribute__((vector_size(32)));
typedef std::int32_t FloatMask2 __attribute__((vector_size(8)));
typedef std::int32_t FloatMask4 __attribute__((vector_size(16)));
typedef std::uint64_t Bits2 __attribute__((vector_size(16)));
typedef std::uint64_t Bits4 __attribute__((vector_size(32)));

// The vector types of W lanes: doubles, floats, their comparison masks, 64-bit integers.
template <int W> struct Vec;
template <> struct Vec<2> {
    using D = Double2;
    using F = Float2;
    using M = Mask2;
    using FM = FloatMask2;
    using U = Bits2;
};
template <> struct Vec<4> {
    using D = Double4;
    using F = Float4;
    using M = Mask4;
    using FM = FloatMask4;
    using U = Bits4;
};

template <typename V, typename T>
[[gnu::always_inline]] inline V loadLanes(const std::array<T, kMaxLanes>& a, std::size_t first) {
    V v;
    std::memcpy(&v, a.data() + first, sizeof v);
    return v;
}

// The lanes of v with those from valid on (1 <= valid) set to lane valid - 1: a group of fewer
// voices than lanes plays a copy of its last voice in its spare lanes, whose samples nobody
// reads, so that every lane of the group has the same stages on.
template <typename V> [[gnu::always_inline]] inline V spreadLast(const V& v, std::size_t valid) {
    constexpr std::size_t kLanes = sizeof(V) / sizeof(v[0]);
    static_assert(kLanes == 2 || kLanes == 4, "groups are two or four lanes wide");
    if constexpr (kLanes == 2) {
        return valid == 1 ? __builtin_shufflevector(v, v, 0, 0) : v;
    } else {
        switch (valid) {
        case 1:
            return __builtin_shufflevector(v, v, 0, 0, 0, 0);
        case 2:
            return __builtin_shufflevector(v, v, 0, 1, 1, 1);
        case 3:
            return __builtin_shufflevector(v, v, 0, 1, 2, 2);
        default:
            return v;
        }
    }
}

// The lanes from first on, of which the first valid hold voices (see spreadLast).
template <typename V, typename T>
[[gnu::always_inline]] inline V loadLanes(const std::array<T, kMaxLanes>& a, std::size_t first,
                                          std::size_t valid) {
    return spreadLast(loadLanes<V>(a, first), valid);
}

template <typename V, typename T>
[[gnu::always_inline]] inline void storeLanes(std::array<T, kMaxLanes>& a, std::size_t first,
                                              const V& v) {
    std::memcpy(a.data() + first, &v, sizeof v);
}

// Whether any lane of a mask is set, folding the halves together.
[[gnu::always_inline]] inline bool anyLane(const Mask2& m) {
    return (m[0] | m[1]) != 0;
}
[[gnu::always_inline]] inline bool anyLane(const FloatMask2& m) {
    return (m[0] | m[1]) != 0;
}

#if defined(__x86_64__)
// Four lanes run only in the AVX paths on x86-64, where one vptest tells whether any bit is
// set (folding the halves takes three more instructions and a move to the integer registers).
typedef long long Quad2 __attribute__((vector_size(16)));
typedef long long Quad4 __attribute__((vector_size(32)));
[[gnu::target("avx")]] inline bool anyLane(const Mask4& m) {
    const auto q = reinterpret_cast<const Quad4&>(m);
    return __builtin_ia32_ptestz256(q, q) == 0;
}
[[gnu::target("avx")]] inline bool anyLane(const FloatMask4& m) {
    const auto q = reinterpret_cast<const Quad2&>(m);
    return __builtin_ia32_ptestz128(q, q) == 0;
}
#else
[[gnu::always_inline]] inline bool anyLane(const Mask4& m) {
    return anyLane(
        Mask2(__builtin_shufflevector(m, m, 0, 1) | __builtin_shufflevector(m, m, 2, 3)));
}
[[gnu::always_inline]] inline bool anyLane(const FloatMask4& m) {
    return ((m[0] | m[1]) | (m[2] | m[3])) != 0;
}
#endif

// One step of a phase in cycles: 1 is subtracted once when it reached 1 or more.
template <typename D> [[gnu::always_inline]] inline D wrap(const D& phase) {
    return phase >= 1.0 ? phase - 1.0 : phase;
}

// The lanes' new value where on is set, their old one elsewhere; kEveryLane: on is set in every
// lane, and the new value is taken without a select.
template <bool kEveryLane, typename V, typename M>
[[gnu::always_inline]] inline V pick(const M& on, const V& now, const V& before) {
    if constexpr (kEveryLane) {
        return now;
    } else {
        return on ? now : before;
    }
}

} // namespace wendlethorn::instrument::lanes
