// The sub saw an octave down with its triangle vibrato, over vectors of lanes.
#pragma once

#include "instrument/LaneBlep.h"
#include "instrument/LaneGroup.h"
#include "instrument/LaneVectors.h"

#include <bit>

namespace wendlethorn::instrument::lanes {

// Sub saw an octave down, with its triangle vibrato, mixed into x.
template <bool kEveryLane, int W>
[[gnu::always_inline]] inline typename Group<W>::D subSaw(Group<W>& g, typename Group<W>::D x) {
    using D = typename Group<W>::D;
    using M = typename Group<W>::M;
    using U = typename Group<W>::U;
    if (!g.anySub) {
        return x;
    }
    D dt = g.subInc;
    if (g.anyVibrato) {
        const M vibrato = g.subOn & g.vibratoOn;
        const D offCentre = std::bit_cast<D>(std::bit_cast<U>(g.subLfoPhase - 0.5) &
                                             0x7fffffffffffffffULL); // |phase - 0.5|
        const D bent = g.subInc * (1.0 + g.vibratoDepth * (1.0 - 4.0 * offCentre));
        dt = pick<kEveryLane>(vibrato, bent, dt);
        g.subLfoPhase = pick<kEveryLane>(vibrato, wrap(g.subLfoPhase + g.subLfoInc), g.subLfoPhase);
    }
    const D saw = 2.0 * g.subPhase - 1.0 - polyBlep<D, M>(g.subPhase, dt);
    x = pick<kEveryLane>(g.subOn, x + g.subMix * (saw - x), x);
    g.subPhase = pick<kEveryLane>(g.subOn, wrap(g.subPhase + dt), g.subPhase);
    return x;
}

} // namespace wendlethorn::instrument::lanes
