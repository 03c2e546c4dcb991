// The lane renderer: the voice's stages as small functions over vectors of W voices, one
// frame at a time, compiled once per instruction set; then each voice's delay tap and its mix
// into the block, in voice order.
#include "instrument/VoiceLanes.h"

#include "instrument/SquareVoice.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <numbers>

// Vectors wider than the base instruction set are only ever used inside the functions compiled
// for the wider set (everything below is inlined into them), so the calling convention that
// this warns about never applies.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace wendlethorn::instrument {

namespace {

constexpr double kTwoPi = 2.0 * std::numbers::pi;
constexpr double kSin120 = 0.8660254037844386;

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

// The state of W voices for the frames of one chunk, loaded from and stored to their lanes.
template <int W> struct Group {
    using D = typename Vec<W>::D;
    using F = typename Vec<W>::F;
    using M = typename Vec<W>::M;
    using FM = typename Vec<W>::FM;
    using U = typename Vec<W>::U;

    D phase0, phase1, phase2, inc0, inc1, inc2, base;
    M rotating;
    D rotationDepth, lfoPhase, lfoInc, lfoCos, lfoSin, lfoStepCos, lfoStepSin;
    M lfoSteps;
    D subMix;
    M subOn, vibratoOn;
    D vibratoDepth, subPhase, subInc, subLfoPhase, subLfoInc;
    D noiseMix;
    M noiseOn, tremoloOn;
    D tremoloDepth, noiseLfoPhase, noiseLfoInc, noiseLfoCos, noiseLfoSin, noiseLfoStepCos,
        noiseLfoStepSin;
    M noiseLfoSteps;
    U rng;
    D pink0, pink1, pink2;
    F env;
    FM inAttack, releasing;
    F attackInc, decayMul, sustainLevel, releaseMul, gain;
    D fb0, fb2, fa1, fa2, fz1, fz2;
    // Whether any lane of the group has the stage on; a stage no lane uses is skipped whole.
    bool anyRotating, anySub, anyVibrato, anyNoise, anyTremolo;
    // Whether every lane has the stage on alike, so that it runs without selects.
    bool allRotating, allSub, allNoise;

    [[gnu::always_inline]] inline void load(const LaneState& s, std::size_t f) {
        phase0 = loadLanes<D>(s.phase0, f);
        phase1 = loadLanes<D>(s.phase1, f);
        phase2 = loadLanes<D>(s.phase2, f);
        inc0 = loadLanes<D>(s.inc0, f);
        inc1 = loadLanes<D>(s.inc1, f);
        inc2 = loadLanes<D>(s.inc2, f);
        base = loadLanes<D>(s.base, f);
        rotating = loadLanes<M>(s.rotating, f);
        rotationDepth = loadLanes<D>(s.rotationDepth, f);
        lfoPhase = loadLanes<D>(s.lfoPhase, f);
        lfoInc = loadLanes<D>(s.lfoInc, f);
        lfoCos = loadLanes<D>(s.lfoCos, f);
        lfoSin = loadLanes<D>(s.lfoSin, f);
        lfoStepCos = loadLanes<D>(s.lfoStepCos, f);
        lfoStepSin = loadLanes<D>(s.lfoStepSin, f);
        lfoSteps = loadLanes<M>(s.lfoSteps, f);
        subMix = loadLanes<D>(s.subMix, f);
        subOn = loadLanes<M>(s.subOn, f);
        vibratoOn = loadLanes<M>(s.vibratoOn, f);
        vibratoDepth = loadLanes<D>(s.vibratoDepth, f);
        subPhase = loadLanes<D>(s.subPhase, f);
        subInc = loadLanes<D>(s.subInc, f);
        subLfoPhase = loadLanes<D>(s.subLfoPhase, f);
        subLfoInc = loadLanes<D>(s.subLfoInc, f);
        noiseMix = loadLanes<D>(s.noiseMix, f);
        noiseOn = loadLanes<M>(s.noiseOn, f);
        tremoloOn = loadLanes<M>(s.tremoloOn, f);
        tremoloDepth = loadLanes<D>(s.tremoloDepth, f);
        noiseLfoPhase = loadLanes<D>(s.noiseLfoPhase, f);
        noiseLfoInc = loadLanes<D>(s.noiseLfoInc, f);
        noiseLfoCos = loadLanes<D>(s.noiseLfoCos, f);
        noiseLfoSin = loadLanes<D>(s.noiseLfoSin, f);
        noiseLfoStepCos = loadLanes<D>(s.noiseLfoStepCos, f);
        noiseLfoStepSin = loadLanes<D>(s.noiseLfoStepSin, f);
        noiseLfoSteps = loadLanes<M>(s.noiseLfoSteps, f);
        rng = loadLanes<U>(s.rngState, f);
        pink0 = loadLanes<D>(s.pink0, f);
        pink1 = loadLanes<D>(s.pink1, f);
        pink2 = loadLanes<D>(s.pink2, f);
        env = loadLanes<F>(s.env, f);
        inAttack = loadLanes<FM>(s.inAttack, f);
        releasing = loadLanes<FM>(s.releasing, f);
        attackInc = loadLanes<F>(s.attackInc, f);
        decayMul = loadLanes<F>(s.decayMul, f);
        sustainLevel = loadLanes<F>(s.sustainLevel, f);
        releaseMul = loadLanes<F>(s.releaseMul, f);
        gain = loadLanes<F>(s.gain, f);
        fb0 = loadLanes<D>(s.fb0, f);
        fb2 = loadLanes<D>(s.fb2, f);
        fa1 = loadLanes<D>(s.fa1, f);
        fa2 = loadLanes<D>(s.fa2, f);
        fz1 = loadLanes<D>(s.fz1, f);
        fz2 = loadLanes<D>(s.fz2, f);
        anyRotating = anyLane(rotating);
        anySub = anyLane(subOn);
        anyVibrato = anyLane(subOn & vibratoOn);
        anyNoise = anyLane(noiseOn);
        anyTremolo = anyLane(tremoloOn);
        allRotating = !anyLane(~rotating);
        allSub = !anyLane(~subOn) && (!anyVibrato || !anyLane(~vibratoOn));
        allNoise = !anyLane(~noiseOn) && (!anyTremolo || !anyLane(~tremoloOn));
    }

    // Only what the frames change goes back.
    [[gnu::always_inline]] inline void store(LaneState& s, std::size_t f) const {
        storeLanes(s.phase0, f, phase0);
        storeLanes(s.phase1, f, phase1);
        storeLanes(s.phase2, f, phase2);
        storeLanes(s.inc0, f, inc0);
        storeLanes(s.inc1, f, inc1);
        storeLanes(s.inc2, f, inc2);
        storeLanes(s.lfoPhase, f, lfoPhase);
        storeLanes(s.lfoCos, f, lfoCos);
        storeLanes(s.lfoSin, f, lfoSin);
        storeLanes(s.lfoSteps, f, lfoSteps);
        storeLanes(s.subPhase, f, subPhase);
        storeLanes(s.subLfoPhase, f, subLfoPhase);
        storeLanes(s.noiseLfoPhase, f, noiseLfoPhase);
        storeLanes(s.noiseLfoCos, f, noiseLfoCos);
        storeLanes(s.noiseLfoSin, f, noiseLfoSin);
        storeLanes(s.noiseLfoSteps, f, noiseLfoSteps);
        storeLanes(s.rngState, f, rng);
        storeLanes(s.pink0, f, pink0);
        storeLanes(s.pink1, f, pink1);
        storeLanes(s.pink2, f, pink2);
        storeLanes(s.env, f, env);
        storeLanes(s.inAttack, f, inAttack);
        storeLanes(s.fz1, f, fz1);
        storeLanes(s.fz2, f, fz2);
    }
};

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

// A phasor at an anchor point takes the exact cosine and sine of its phase.
template <typename D, typename M>
[[gnu::always_inline]] inline void anchorPhasor(const M& anchor, const D& phase, D& c, D& s) {
    if (!anyLane(anchor)) {
        return;
    }
    constexpr int kLanes = sizeof(D) / sizeof(double);
    for (int l = 0; l < kLanes; ++l) {
        if (anchor[l] != 0) {
            const double theta = kTwoPi * phase[l];
            c[l] = std::cos(theta);
            s[l] = std::sin(theta);
        }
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
constexpr double kEdgeMargin = 0x1p-50;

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

// The three squares' mean level (+1 in the first half cycle, -1 in the second) for frames
// 0 ... n - 1 into mix, their phases into phases, and the frames where some lane may lie near
// a step into edgeFrames; returns how many there are. The group's phases advance by the
// frames' increments. kSteady: the increments are the same in every frame.
template <bool kSteady, typename D, typename M, int W, typename Incs, typename Mix, typename Phases,
          typename Frames>
[[gnu::always_inline]] inline std::size_t
squareLevels(Group<W>& g, std::size_t n, const Incs& inc0, const Incs& inc1, const Incs& inc2,
             Phases& phases, Mix& mix, Frames& edgeFrames) {
    D phase0 = g.phase0;
    D phase1 = g.phase1;
    D phase2 = g.phase2;
    D low0 = nearLow(inc0[0]);
    D low1 = nearLow(inc1[0]);
    D low2 = nearLow(inc2[0]);
    D high0 = nearHigh(inc0[0]);
    D high1 = nearHigh(inc1[0]);
    D high2 = nearHigh(inc2[0]);
    std::size_t edges = 0;
    for (std::size_t i = 0; i < n; ++i) {
        if constexpr (!kSteady) {
            low0 = nearLow(inc0[i]);
            low1 = nearLow(inc1[i]);
            low2 = nearLow(inc2[i]);
            high0 = nearHigh(inc0[i]);
            high1 = nearHigh(inc1[i]);
            high2 = nearHigh(inc2[i]);
        }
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
        edges += anyLane(near) ? 1 : 0;
        if constexpr (kSteady) {
            phase0 = wrap(phase0 + inc0[0]);
            phase1 = wrap(phase1 + inc1[0]);
            phase2 = wrap(phase2 + inc2[0]);
        } else {
            phase0 = wrap(phase0 + inc0[i]);
            phase1 = wrap(phase1 + inc1[i]);
            phase2 = wrap(phase2 + inc2[i]);
        }
    }
    g.phase0 = phase0;
    g.phase1 = phase1;
    g.phase2 = phase2;
    return edges;
}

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

// Frames of one group: lane l's sample of frame i goes to out[i][first + l]. The stages run
// one after the other over a few frames at a time, each keeping only its own state in
// registers; between them the squares' increments and the mix wait in small arrays.
template <int W>
[[gnu::always_inline]] inline void renderGroup(LaneState& lanes, std::size_t first,
                                               std::int64_t frames,
                                               std::array<LaneArray<float>, kLaneChunk>& out) {
    using D = typename Group<W>::D;
    using M = typename Group<W>::M;
    constexpr std::int64_t kStageFrames = 64;
    alignas(64) std::array<D, kStageFrames> inc0;
    alignas(64) std::array<D, kStageFrames> inc1;
    alignas(64) std::array<D, kStageFrames> inc2;
    alignas(64) std::array<D, kStageFrames> mix;
    alignas(64) std::array<std::array<D, 3>, kStageFrames> phases;
    std::array<std::size_t, kStageFrames> edgeFrames;

    Group<W> g;
    g.load(lanes, first);
    for (std::int64_t begin = 0; begin < frames; begin += kStageFrames) {
        const auto n = static_cast<std::size_t>(std::min(kStageFrames, frames - begin));
        // Each run of frames ends where a lane's LFO phasor reaches its next anchor point.
        for (std::size_t i = 0; i < n;) {
            std::size_t run = n - i;
            if (g.anyRotating) {
                run = anchorAndMeasure<D, M>(g.rotating, g.lfoSteps, g.lfoPhase, g.lfoCos, g.lfoSin,
                                             run);
            }
            const std::size_t end = i + run;
            if (g.allRotating) {
                for (; i < end; ++i) {
                    detuneRotation<true>(g);
                    inc0[i] = g.inc0;
                    inc1[i] = g.inc1;
                    inc2[i] = g.inc2;
                }
            } else {
                for (; i < end; ++i) {
                    detuneRotation<false>(g);
                    inc0[i] = g.inc0;
                    inc1[i] = g.inc1;
                    inc2[i] = g.inc2;
                }
            }
            countSteps(g.rotating, g.lfoSteps, run);
        }
        // The squares' levels for every frame, without a branch; then the frames in which a
        // lane lies near a step get the band-limited squares in full.
        std::size_t edges = 0;
        if (g.anyRotating) {
            edges = squareLevels<false, D, M>(g, n, inc0, inc1, inc2, phases, mix, edgeFrames);
        } else {
            edges = squareLevels<true, D, M>(g, n, inc0, inc1, inc2, phases, mix, edgeFrames);
        }
        for (std::size_t e = 0; e < edges; ++e) {
            const std::size_t i = edgeFrames[e];
            mix[i] = squaresNearASample<D, M>(phases[i][0], phases[i][1], phases[i][2], inc0[i],
                                              inc1[i], inc2[i]);
        }
        if (g.anySub) {
            if (g.allSub) {
                for (std::size_t i = 0; i < n; ++i) {
                    mix[i] = subSaw<true>(g, mix[i]);
                }
            } else {
                for (std::size_t i = 0; i < n; ++i) {
                    mix[i] = subSaw<false>(g, mix[i]);
                }
            }
        }
        if (g.anyNoise) {
            for (std::size_t i = 0; i < n;) {
                std::size_t run = n - i;
                if (g.anyTremolo) {
                    run = anchorAndMeasure<D, M>(g.tremoloOn, g.noiseLfoSteps, g.noiseLfoPhase,
                                                 g.noiseLfoCos, g.noiseLfoSin, run);
                }
                const std::size_t end = i + run;
                if (g.allNoise) {
                    for (; i < end; ++i) {
                        mix[i] = pinkNoise<true>(g, mix[i]);
                    }
                } else {
                    for (; i < end; ++i) {
                        mix[i] = pinkNoise<false>(g, mix[i]);
                    }
                }
                countSteps(g.tremoloOn, g.noiseLfoSteps, run);
            }
        }
        if (!anyLane(g.releasing | g.inAttack)) {
            for (std::size_t i = 0; i < n; ++i) {
                const auto o = bandPass(g, mix[i], envelope<true>(g));
                std::memcpy(out[static_cast<std::size_t>(begin) + i].data() + first, &o, sizeof o);
            }
        } else {
            for (std::size_t i = 0; i < n; ++i) {
                const auto o = bandPass(g, mix[i], envelope<false>(g));
                std::memcpy(out[static_cast<std::size_t>(begin) + i].data() + first, &o, sizeof o);
            }
        }
    }
    g.store(lanes, first);
}

// The stereo offset: the voice's samples (lane's column of out) go straight to one side and
// through its delay line to the other.
[[gnu::always_inline]] inline void delayTap(SquareVoice& v,
                                            const std::array<LaneArray<float>, kLaneChunk>& out,
                                            std::size_t lane, float* left, float* right,
                                            std::int64_t frames) {
    float* direct = v.delayLeft ? right : left;
    float* delayed = v.delayLeft ? left : right;
    float* line = v.delayLine.get();
    const std::int64_t cap = v.delayCapacity;
    const std::int64_t offset = v.delaySamples;
    std::int64_t w = v.delayWriteIdx;
    std::int64_t readPos = w - offset < 0 ? w - offset + cap : w - offset;
    // Runs of frames in which neither position wraps around the line.
    for (std::int64_t i = 0; i < frames;) {
        const std::int64_t run = std::min({frames - i, cap - w, cap - readPos});
        std::int64_t k = 0;
        // Four frames at a time, writing all four before reading: the same samples as one at a
        // time, unless the read lies just ahead of the write (an offset within three samples
        // of the whole line), where a later write would come before an earlier read.
        if (!(readPos > w && readPos < w + 4)) {
            for (; k + 4 <= run; k += 4) {
                const auto at = static_cast<std::size_t>(i + k);
                const Float4 o = {out[at][lane], out[at + 1][lane], out[at + 2][lane],
                                  out[at + 3][lane]};
                std::memcpy(line + w + k, &o, sizeof o);
                Float4 d;
                std::memcpy(&d, direct + i + k, sizeof d);
                d += o;
                std::memcpy(direct + i + k, &d, sizeof d);
                Float4 q;
                std::memcpy(&q, line + readPos + k, sizeof q);
                Float4 e;
                std::memcpy(&e, delayed + i + k, sizeof e);
                e += q;
                std::memcpy(delayed + i + k, &e, sizeof e);
            }
        }
        for (; k < run; ++k) {
            const float o = out[static_cast<std::size_t>(i + k)][lane];
            line[w + k] = o; // written before the read: an offset of 0 reads this sample
            direct[i + k] += o;
            delayed[i + k] += line[readPos + k];
        }
        i += run;
        w = w + run == cap ? 0 : w + run;
        readPos = readPos + run == cap ? 0 : readPos + run;
    }
    v.delayWriteIdx = w;
}

// A finished note's delayed side plays out the samples its direct side has already played.
[[gnu::always_inline]] inline void drain(SquareVoice& v, float* left, float* right,
                                         std::int64_t frames) {
    const std::int64_t n = std::min(v.drainRemaining, std::max<std::int64_t>(frames, 0));
    float* delayed = v.delayLeft ? left : right;
    float* line = v.delayLine.get();
    std::int64_t w = v.delayWriteIdx;
    for (std::int64_t i = 0; i < n; ++i) {
        line[w] = 0.0f;
        std::int64_t readPos = w - v.delaySamples;
        if (readPos < 0) {
            readPos += v.delayCapacity;
        }
        delayed[i] += line[readPos];
        if (++w == v.delayCapacity) {
            w = 0;
        }
    }
    v.delayWriteIdx = w;
    v.drainRemaining -= n;
    if (v.drainRemaining <= 0) {
        v.active = false;
    }
}

template <int W>
[[gnu::always_inline]] inline void renderVoicesIn(std::span<SquareVoice> voices, float* left,
                                                  float* right, std::int64_t frameCount,
                                                  VoiceLaneScratch& scratch) {
    // Sounding voices take lanes in index order; draining ones only mix.
    constexpr std::size_t kNone = kMaxLanes;
    std::array<std::size_t, kMaxLanes> laneOf{};
    std::array<bool, kMaxLanes> drainingAtStart{};
    const std::size_t voiceCount = std::min(voices.size(), kMaxLanes);
    std::size_t lanesUsed = 0;
    for (std::size_t i = 0; i < voiceCount; ++i) {
        SquareVoice& v = voices[i];
        laneOf[i] = kNone;
        if (!v.active || !v.delayLine) {
            continue;
        }
        drainingAtStart[i] = v.draining;
        if (!v.draining) {
            laneOf[i] = lanesUsed;
            copyIntoLane(scratch.lanes, lanesUsed, v);
            ++lanesUsed;
        }
    }
    const std::size_t groups = (lanesUsed + W - 1) / W;
    for (std::size_t l = lanesUsed; l < groups * W; ++l) {
        clearLane(scratch.lanes, l);
    }

    for (std::int64_t start = 0; start < frameCount; start += kLaneChunk) {
        const std::int64_t frames = std::min(kLaneChunk, frameCount - start);
        for (std::size_t group = 0; group < groups; ++group) {
            renderGroup<W>(scratch.lanes, group * W, frames, scratch.out);
        }
        // The mix adds the voices in index order, frame by frame.
        for (std::size_t i = 0; i < voiceCount; ++i) {
            SquareVoice& v = voices[i];
            if (laneOf[i] != kNone) {
                delayTap(v, scratch.out, laneOf[i], left + start, right + start, frames);
            } else if (drainingAtStart[i] && v.active) {
                drain(v, left + start, right + start, frames);
            }
        }
    }

    for (std::size_t i = 0; i < voiceCount; ++i) {
        SquareVoice& v = voices[i];
        if (laneOf[i] != kNone) {
            copyOutOfLane(scratch.lanes, laneOf[i], v);
            v.endBlock();
        } else if (drainingAtStart[i] && v.active && frameCount <= 0) {
            drain(v, left, right, 0);
        }
    }
}

[[gnu::flatten]] void renderPortable(std::span<SquareVoice> voices, float* left, float* right,
                                     std::int64_t frameCount, VoiceLaneScratch& scratch) noexcept {
    renderVoicesIn<2>(voices, left, right, frameCount, scratch);
}

#if defined(__x86_64__)

[[gnu::target("avx2"), gnu::flatten]] void renderAvx2(std::span<SquareVoice> voices, float* left,
                                                      float* right, std::int64_t frameCount,
                                                      VoiceLaneScratch& scratch) noexcept {
    renderVoicesIn<4>(voices, left, right, frameCount, scratch);
}

[[gnu::target("avx512f,avx512dq,avx512vl,avx512bw"), gnu::flatten]] void
renderAvx512(std::span<SquareVoice> voices, float* left, float* right, std::int64_t frameCount,
             VoiceLaneScratch& scratch) noexcept {
    renderVoicesIn<4>(voices, left, right, frameCount, scratch);
}

#endif

struct PathTable {
    std::array<VoicePath, 3> paths{};
    std::size_t count = 0;
};

PathTable detectPaths() noexcept {
    PathTable t;
    t.paths[t.count++] = VoicePath::portable;
#if defined(__x86_64__)
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2")) {
        t.paths[t.count++] = VoicePath::avx2;
    }
    if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq") &&
        __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512bw")) {
        t.paths[t.count++] = VoicePath::avx512;
    }
#endif
    return t;
}

} // namespace

std::span<const VoicePath> supportedVoicePaths() noexcept {
    static const PathTable paths = detectPaths();
    return {paths.paths.data(), paths.count};
}

bool runsVoicePath(VoicePath path) noexcept {
    const auto supported = supportedVoicePaths();
    return std::find(supported.begin(), supported.end(), path) != supported.end();
}

VoiceRenderer voiceRenderer(VoicePath path) noexcept {
#if defined(__x86_64__)
    constexpr PerVoicePath<VoiceRenderer> kRenderers{&renderPortable, &renderAvx2, &renderAvx512};
#else
    constexpr PerVoicePath<VoiceRenderer> kRenderers{&renderPortable};
#endif
    return kRenderers[path];
}

VoiceRenderer bestVoiceRenderer() noexcept {
    return voiceRenderer(supportedVoicePaths().back());
}

const char* voicePathName(VoicePath path) noexcept {
    switch (path) {
    case VoicePath::portable:
        return "portable";
    case VoicePath::avx2:
        return "avx2";
    case VoicePath::avx512:
        return "avx512";
    }
    return "unknown";
}

} // namespace wendlethorn::instrument
