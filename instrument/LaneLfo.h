// The LFOs' phasors over vectors of lanes: their exact anchor points, the runs of frames
// between them, and one step of an LFO.
#pragma once

#include "instrument/LaneVectors.h"
#include "instrument/VoiceLaneState.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <numbers>

namespace wendlethorn::instrument::lanes {

inline constexpr double kTwoPi = 2.0 * std::numbers::pi;

// A phasor at an anchor point takes the exact cosine and sine of its phase.
template <typename D, typename M>
[[gnu::always_inline]] inline void anchorPhasor(const M& anchor, const D& phase, D& c, D& s) {
    if (!anyLane(anchor)) {
        return;
    }
    constexpr int kLanes = sizeof(D) / sizeof(double);
    for (int l = 0; l < kLanes; ++l) {
        if (anchor[l] == 0) {
            continue;
        }
        // A group's spare lanes copy its last voice: the same phase has the same cosine and sine.
        if (l > 0 && anchor[l - 1] != 0 && phase[l] == phase[l - 1]) {
            c[l] = c[l - 1];
            s[l] = s[l - 1];
            continue;
        }
        const double theta = kTwoPi * phase[l];
        c[l] = std::cos(theta);
        s[l] = std::sin(theta);
    }
}

// Anchors the phasors of the lanes (where the LFO runs) that are at an anchor point, and
// returns how many frames, at most limit, run before the next lane reaches one.
template <typename D, typename M>
[[gnu::always_inline]] inline std::size_t
anchorAndMeasure(const M& on, const M& steps, const D& phase, D& c, D& s, std::size_t limit) {
    anchorPhasor<D, M>(on & (steps == 0), phase, c, s);
    constexpr int kLanes = sizeof(D) / sizeof(double);
    std::size_t run = limit;
    for (int l = 0; l < kLanes; ++l) {
        if (on[l] != 0) {
            run = std::min(run, static_cast<std::size_t>(kLfoAnchorInterval - steps[l]));
        }
    }
    return run;
}

// The anchor counts after frames steps of the LFO in the lanes where it runs.
template <typename M>
[[gnu::always_inline]] inline void countSteps(const M& on, M& steps, std::size_t frames) {
    steps = on ? (steps + static_cast<std::int64_t>(frames)) & (kLfoAnchorInterval - 1) : steps;
}

// One step of an LFO in the lanes where it runs: its phase and its phasor.
template <bool kEveryLane, typename D, typename M>
[[gnu::always_inline]] inline void advanceLfo(const M& on, D& phase, const D& inc, D& c, D& s,
                                              const D& stepCos, const D& stepSin) {
    const D turnedCos = c * stepCos - s * stepSin;
    const D turnedSin = s * stepCos + c * stepSin;
    phase = pick<kEveryLane>(on, wrap(phase + inc), phase);
    c = pick<kEveryLane>(on, turnedCos, c);
    s = pick<kEveryLane>(on, turnedSin, s);
}

} // namespace wendlethorn::instrument::lanes
