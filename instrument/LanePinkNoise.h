// The pink noise with its tremolo, over vectors of lanes.
#pragma once

#include "instrument/LaneGroup.h"
#include "instrument/LaneLfo.h"
#include "instrument/LaneVectors.h"

#include <bit>

namespace wendlethorn::instrument::lanes {

// (state >> 11) x 2^-52 - 1, exactly, without a 64-bit integer conversion: the top 52 of the
// 53 bits become the mantissa of a number in [2, 4), and the lowest bit is added after.
template <typename D, typename U> [[gnu::always_inline]] inline D noiseSample(const U& state) {
    const U v = state >> 11;
    const D high = std::bit_cast<D>((v >> 1) | 0x4000000000000000ULL) - 3.0;
    const D low = std::bit_cast<D>((U{} - (v & 1)) & 0x3cb0000000000000ULL); // 0 or 2^-52
    return high + low;
}

// Pink noise with its tremolo, mixed into x.
template <bool kEveryLane, int W>
[[gnu::always_inline]] inline typename Group<W>::D pinkNoise(Group<W>& g, typename Group<W>::D x) {
    using D = typename Group<W>::D;
    using M = typename Group<W>::M;
    using U = typename Group<W>::U;
    if (!g.anyNoise) {
        return x;
    }
    U r = g.rng;
    r ^= r << 13;
    r ^= r >> 7;
    r ^= r << 17;
    const D white = noiseSample<D, U>(r);
    const D p0 = 0.99765 * g.pink0 + 0.099046 * white;
    const D p1 = 0.963 * g.pink1 + 0.2965164 * white;
    const D p2 = 0.57 * g.pink2 + 1.0526913 * white;
    D p = (p0 + p1 + p2 + 0.1848 * white) * 0.6;
    if (g.anyTremolo) {
        const D depth = g.tremoloDepth;
        const D swung = p * ((1.0 - depth) + depth * (g.noiseLfoSin + 1.0) * 0.5);
        p = pick<kEveryLane>(g.tremoloOn, swung, p);
        advanceLfo<kEveryLane, D, M>(g.tremoloOn, g.noiseLfoPhase, g.noiseLfoInc, g.noiseLfoCos,
                                     g.noiseLfoSin, g.noiseLfoStepCos, g.noiseLfoStepSin);
    }
    const M on = g.noiseOn;
    g.rng = pick<kEveryLane>(on, r, g.rng);
    g.pink0 = pick<kEveryLane>(on, p0, g.pink0);
    g.pink1 = pick<kEveryLane>(on, p1, g.pink1);
    g.pink2 = pick<kEveryLane>(on, p2, g.pink2);
    return pick<kEveryLane>(on, x + g.noiseMix * (p - x), x);
}

} // namespace wendlethorn::instrument::lanes
