// The voice's three squares over vectors of lanes: the detune rotation that sets their
// increments, their levels for a run of frames without a branch, and the band-limited squares
// for the frames where some lane lies near a step.
#pragma once

#include "instrument/LaneBlep.h"
#include "instrument/LaneGroup.h"
#include "instrument/LaneLfo.h"
#include "instrument/LaneVectors.h"

#include <bit>
#include <cstddef>

namespace wendlethorn::instrument::lanes {

inline constexpr double kSin120 = 0.8660254037844386;

// Where a square at phase t stands: its level (+1 in the first half cycle, -1 in the second),
// its phase half a cycle on, and which lanes lie within one step of its rise or its fall.
template <typename D, typename M> struct SquareEdges {
    D sign, half;
    M riseAfter, riseBefore, fallAfter, fallBefore;

    [[gnu::always_inline]] inline SquareEdges(const D& t, const D& dt) {
        sign = t < 0.5 ? D{} + 1.0 : D{} - 1.0;
        half = wrap(t + 0.5);
        const D edge = 1.0 - dt;
        riseAfter = t < dt;
        riseBefore = t > edge;
        fallAfter = half < dt;
        fallBefore = half > edge;
    }
};

// The band-limited square: the level with polyBlep(t, dt) for the rise and
// polyBlep(wrap(t + 0.5), dt) for the fall, for lanes that may lie near a step. Below a quarter
// cycle per sample a lane is near at most one of its two steps, so one division serves both,
// and a lane near neither gets (level + 0) - 0, its level; no branch depends on where the
// lanes stand, except in the rare group that runs at a quarter cycle per sample or more.
template <typename D, typename M>
[[gnu::always_inline]] inline D squareNearASample(const SquareEdges<D, M>& e, const D& t,
                                                  const D& dt) {
    const M rise = e.riseAfter | e.riseBefore;
    const M fall = e.fallAfter | e.fallBefore;
    if (anyLane(rise & fall)) {
        return (e.sign + polyBlep<D, M>(t, dt)) - polyBlep<D, M>(e.half, dt);
    }
    const D u = rise ? t : e.half;
    const D x = ((rise ? e.riseAfter : e.fallAfter) ? u : u - 1.0) / dt;
    const D riseBlep = rise ? blepShape<D, M>(e.riseAfter, e.riseBefore, x) : D{};
    const D fallBlep = fall ? blepShape<D, M>(e.fallAfter, e.fallBefore, x) : D{};
    return (e.sign + riseBlep) - fallBlep;
}

// Detune rotation: the three squares swing around the note, 120 degrees apart.
template <bool kEveryLane, int W> [[gnu::always_inline]] inline void detuneRotation(Group<W>& g) {
    using D = typename Group<W>::D;
    using M = typename Group<W>::M;
    if (!g.anyRotating) {
        return;
    }
    const D s = g.lfoSin;
    const D c = g.lfoCos;
    const D d = g.rotationDepth;
    const D inc0 = g.base * (1.0 + d * s);
    const D inc1 = g.base * (1.0 + d * (-0.5 * s + kSin120 * c));
    const D inc2 = g.base * (1.0 + d * (-0.5 * s - kSin120 * c));
    g.inc0 = pick<kEveryLane>(g.rotating, inc0, g.inc0);
    g.inc1 = pick<kEveryLane>(g.rotating, inc1, g.inc1);
    g.inc2 = pick<kEveryLane>(g.rotating, inc2, g.inc2);
    advanceLfo<kEveryLane, D, M>(g.rotating, g.lfoPhase, g.lfoInc, g.lfoCos, g.lfoSin, g.lfoStepCos,
                                 g.lfoStepSin);
}

// The three squares' mean at their phases, for one frame's increments, in a frame where some
// lane may lie near a step.
template <typename D, typename M>
[[gnu::always_inline]] inline D squaresNearASample(const D& phase0, const D& phase1,
                                                   const D& phase2, const D& inc0, const D& inc1,
                                                   const D& inc2) {
    return (squareNearASample(SquareEdges<D, M>(phase0, inc0), phase0, inc0) +
            squareNearASample(SquareEdges<D, M>(phase1, inc1), phase1, inc1) +
            squareNearASample(SquareEdges<D, M>(phase2, inc2), phase2, inc2)) *
           0.3333333333333333;
}

// A margin far above the rounding of a phase plus half a cycle (2^-53) and far below any
// increment: what lies within it of a step's neighbourhood is treated as inside.
inline constexpr double kEdgeMargin = 0x1p-50;

// Whether a square at phase t with increment dt may lie within one step of its rise or fall,
// as SquareEdges decides it, from u = t modulo half a cycle (exact): near when u < dt or
// u > 0.5 - dt, widened by kEdgeMargin to cover the rounding of the exact test. Lanes it calls
// near that are not get their level from squareNearASample, so only lanes it misses would matter,
// and it misses none. low = dt + kEdgeMargin, high = (0.5 - kEdgeMargin) - dt.
template <typename D, typename M>
[[gnu::always_inline]] inline M mayBeNearAStep(const D& t, const M& firstHalf, const D& low,
                                               const D& high) {
    const D u = firstHalf ? t : t - 0.5;
    return (u < low) | (u > high);
}

template <typename D> [[gnu::always_inline]] inline D nearLow(const D& dt) {
    return dt + kEdgeMargin;
}
template <typename D> [[gnu::always_inline]] inline D nearHigh(const D& dt) {
    return (0.5 - kEdgeMargin) - dt;
}

// Increments (cycles per frame) below which a group's squares skip the step test in the
// frames that lie away from every step.
inline constexpr double kSlowSquareIncrement = 1.0 / 256.0;

// How a square's phase stands toward its next step while its increment stays at most most:
// room is the farthest from the step's half cycle start that is away from both steps in every
// such frame, lowest the nearest, perStep 1 / most.
template <typename D> struct StepDistance {
    D room, lowest, perStep;

    [[gnu::always_inline]] inline explicit StepDistance(const D& most)
        : room((0.5 - kEdgeMargin) - most), lowest(most + kEdgeMargin), perStep(1.0 / most) {}

    // Frames from phase t on, in each lane, that lie away from both steps for certain, less
    // two frames for the rounding of the phases' sums; negative (or NaN) for none.
    [[gnu::always_inline]] inline D framesAway(const D& t) const {
        const D u = t < 0.5 ? t : t - 0.5;
        const D frames = (room - u) * perStep - 1.0;
        return u < lowest ? D{} - 1.0 : frames;
    }
};

// The fewest frames away of the three squares in any lane, at most limit; 0 for none.
template <typename D>
[[gnu::always_inline]] inline std::size_t fewestFramesAway(const D& a, const D& b, const D& c,
                                                           std::size_t limit) {
    const D m0 = a < b ? a : b;
    const D m = m0 < c ? m0 : c;
    constexpr int kLanes = sizeof(D) / sizeof(double);
    auto fewest = static_cast<double>(limit);
    for (int l = 0; l < kLanes; ++l) {
        if (!(m[l] >= 1.0)) {
            return 0;
        }
        fewest = m[l] < fewest ? m[l] : fewest;
    }
    return static_cast<std::size_t>(fewest);
}

// The three squares' mean level (+1 in the first half cycle, -1 in the second) for frames
// 0 ... n - 1 into mix, their phases into phases, and the frames where some lane may lie near
// a step into edgeFrames; returns how many there are. The group's phases advance by the
// frames' increments. kSteady: the increments are the same in every frame.
//
// After a frame in which no lane lies near a step, the frames that lie away from every step
// for certain (by the largest increment of the frames) keep that frame's levels and need no
// test: their phases only advance, without reaching the wrap.
template <bool kSteady, typename D, typename M, int W, typename Incs, typename Mix, typename Phases,
          typename Frames>
[[gnu::always_inline]] inline std::size_t
squareLevels(Group<W>& g, std::size_t n, const Incs& inc0, const Incs& inc1, const Incs& inc2,
             Phases& phases, Mix& mix, Frames& edgeFrames) {
    D phase0 = g.phase0;
    D phase1 = g.phase1;
    D phase2 = g.phase2;
    // The largest increment of each square in these frames, or a bound above it: a rotation
    // swings an increment by at most its depth (and a phasor's rounding, far inside the
    // bound's allowance).
    D most0 = inc0[0];
    D most1 = inc1[0];
    D most2 = inc2[0];
    if constexpr (!kSteady) {
        using U = typename Group<W>::U;
        const D depth = std::bit_cast<D>(std::bit_cast<U>(g.rotationDepth) & 0x7fffffffffffffffULL);
        const D swung = g.base * (1.0 + depth) * (1.0 + 0x1p-20);
        most0 = most0 < swung ? swung : most0;
        most1 = most1 < swung ? swung : most1;
        most2 = most2 < swung ? swung : most2;
    }
    // The test for a step nearby at the largest increment calls near every lane that the
    // frame's own increment would, and perhaps a few more, which squareNearASample then gives
    // their plain levels.
    const D low0 = nearLow(most0);
    const D low1 = nearLow(most1);
    const D low2 = nearLow(most2);
    const D high0 = nearHigh(most0);
    const D high1 = nearHigh(most1);
    const D high2 = nearHigh(most2);
    // Skipping pays in slow squares, whose steps lie far apart; in faster ones the frames
    // near a step come too often for the skips to outweigh the count and its branches.
    const D most =
        most0 < most1 ? (most1 < most2 ? most2 : most1) : (most0 < most2 ? most2 : most0);
    bool slow = true;
    for (int l = 0; l < W; ++l) {
        slow = slow && most[l] < kSlowSquareIncrement;
    }
    std::size_t edges = 0;
    // Frame i in full: its levels, whether some lane lies near a step, the phases' advance.
    const auto frame = [&](std::size_t i) {
        phases[i] = {phase0, phase1, phase2};
        const M first0 = phase0 < 0.5;
        const M first1 = phase1 < 0.5;
        const M first2 = phase2 < 0.5;
        const D level0 = first0 ? D{} + 1.0 : D{} - 1.0;
        const D level1 = first1 ? D{} + 1.0 : D{} - 1.0;
        const D level2 = first2 ? D{} + 1.0 : D{} - 1.0;
        mix[i] = (level0 + level1 + level2) * 0.3333333333333333;
        const M near = mayBeNearAStep<D, M>(phase0, first0, low0, high0) |
                       mayBeNearAStep<D, M>(phase1, first1, low1, high1) |
                       mayBeNearAStep<D, M>(phase2, first2, low2, high2);
        edgeFrames[edges] = i;
        const bool anyNear = anyLane(near);
        edges += anyNear ? 1 : 0;
        if constexpr (kSteady) {
            phase0 = wrap(phase0 + inc0[0]);
            phase1 = wrap(phase1 + inc1[0]);
            phase2 = wrap(phase2 + inc2[0]);
        } else {
            phase0 = wrap(phase0 + inc0[i]);
            phase1 = wrap(phase1 + inc1[i]);
            phase2 = wrap(phase2 + inc2[i]);
        }
        return anyNear;
    };
    if (!slow) {
        for (std::size_t i = 0; i < n; ++i) {
            frame(i);
        }
    } else {
        const StepDistance<D> away0(most0);
        const StepDistance<D> away1(most1);
        const StepDistance<D> away2(most2);
        for (std::size_t i = 0; i < n;) {
            const bool anyNear = frame(i);
            ++i;
            if (anyNear || i == n) {
                continue;
            }
            const D level = mix[i - 1];
            const std::size_t end =
                i + fewestFramesAway(away0.framesAway(phase0), away1.framesAway(phase1),
                                     away2.framesAway(phase2), n - i);
            for (; i < end; ++i) {
                mix[i] = level;
                if constexpr (kSteady) {
                    phase0 = phase0 + inc0[0];
                    phase1 = phase1 + inc1[0];
                    phase2 = phase2 + inc2[0];
                } else {
                    phase0 = phase0 + inc0[i];
                    phase1 = phase1 + inc1[i];
                    phase2 = phase2 + inc2[i];
                }
            }
        }
    }
    g.phase0 = phase0;
    g.phase1 = phase1;
    g.phase2 = phase2;
    return edges;
}

} // namespace wendlethorn::instrument::lanes
