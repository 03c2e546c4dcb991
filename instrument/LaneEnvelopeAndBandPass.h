// The voice's last two stages over vectors of lanes: the ADSR envelope and the bandpass that
// gives the voice's sample.
#pragma once

#include "instrument/LaneGroup.h"
#include "instrument/LaneVectors.h"

namespace wendlethorn::instrument::lanes {

// The envelope, in 32-bit: release, attack ramp, or decay toward the sustain level.
// kSustaining: no lane is releasing or in its attack, so every lane decays toward its sustain
// level (a lane leaves its attack only while rendering, and starts releasing only between
// render calls).
template <bool kSustaining, int W>
[[gnu::always_inline]] inline typename Group<W>::F envelope(Group<W>& g) {
    using F = typename Group<W>::F;
    using FM = typename Group<W>::FM;
    const F e = g.env;
    if constexpr (kSustaining) {
        g.env = g.sustainLevel + g.decayMul * (e - g.sustainLevel);
        return g.env;
    }
    const F released = e * g.releaseMul;
    const F ramped = e + g.attackInc;
    const FM reached = ramped >= 1.0f;
    const F attacked = reached ? F{} + 1.0f : ramped;
    const F decayed = g.sustainLevel + g.decayMul * (e - g.sustainLevel);
    g.env = g.releasing ? released : (g.inAttack ? attacked : decayed);
    g.inAttack = g.releasing ? g.inAttack : g.inAttack & ~reached;
    return g.env;
}

// The bandpass (transposed direct form II, b1 = 0) and the note's level: the voice's sample.
template <int W>
[[gnu::always_inline]] inline typename Group<W>::F
bandPass(Group<W>& g, const typename Group<W>::D& x, const typename Group<W>::F& env) {
    using D = typename Group<W>::D;
    using F = typename Group<W>::F;
    const D y = g.fb0 * x + g.fz1;
    const F o = g.gain * env * __builtin_convertvector(y, F);
    g.fz1 = g.fz2 - g.fa1 * y;
    g.fz2 = g.fb2 * x - g.fa2 * y;
    return o;
}

} // namespace wendlethorn::instrument::lanes
