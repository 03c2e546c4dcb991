// The polynomial band-limiting correction (polyBLEP) at a step, over vectors of lanes: used by
// the squares and the sub saw.
#pragma once

#include "instrument/LaneVectors.h"

namespace wendlethorn::instrument::lanes {

// The correction near the step of polyBlep, from its x: 2x - x^2 - 1 after, x^2 + 2x + 1 before.
template <typename D, typename M>
[[gnu::always_inline]] inline D blepShape(const M& after, const M& before, const D& x) {
    const D xx = x * x;
    const D twoX = 2.0 * x;
    return after ? (twoX - xx) - 1.0 : (before ? (xx + twoX) + 1.0 : D{});
}

// The band-limiting correction for a step at phase 0, for phase t in [0, 1) and increment dt:
// 2x - x^2 - 1 with x = t / dt just after the step, x^2 + 2x + 1 with x = (t - 1) / dt just
// before it, 0 elsewhere. Most frames need it in no lane, and then skip the division.
template <typename D, typename M>
[[gnu::always_inline]] inline D polyBlep(const D& t, const D& dt) {
    const M after = t < dt;
    const M before = t > 1.0 - dt;
    if (!anyLane(after | before)) {
        return D{};
    }
    return blepShape<D, M>(after, before, (after ? t : t - 1.0) / dt);
}

} // namespace wendlethorn::instrument::lanes
