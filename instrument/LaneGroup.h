// The state of one group of W voice lanes, held in vectors while the group renders.
#pragma once

#include "instrument/LaneVectors.h"
#include "instrument/VoiceLaneState.h"

#include <cstddef>

namespace wendlethorn::instrument::lanes {

// The state of W voices for the frames of one chunk, loaded from and stored to their lanes.
template <int W> struct Group {
    using D = typename Vec<W>::D;
    using F = typename Vec<W>::F;
    using M = typename Vec<W>::M;
    using FM = typename Vec<W>::FM;
    using U = typename Vec<W>::U;

    D phase0, phase1, phase2, inc0, inc1, inc2, base;
    // A true lane must have all its bits set, since load finds the all-lanes flags by testing the
    // complement: a lane holding just 1 would count as off there.
    M rotating;
    // lfoCos and lfoSin follow lfoPhase by a rotation through lfoStepCos and lfoStepSin each
    // frame, which gathers rounding error until anchorPhasor recomputes both from the phase.
    D rotationDepth, lfoPhase, lfoInc, lfoCos, lfoSin, lfoStepCos, lfoStepSin;
    // An integer count despite its mask type: frames since the last anchor point, wrapped by
    // countSteps. At 0 the phasor is recomputed before the next frame runs.
    M lfoSteps;
    D subMix;
    M subOn, vibratoOn;
    D vibratoDepth, subPhase, subInc, subLfoPhase, subLfoInc;
    // A crossfade, not an added level: 0 leaves the input as it is, 1 replaces it with noise.
    D noiseMix;
    M noiseOn, tremoloOn;
    // The tremolo gain runs from 1 - depth to 1: with depth 0.4, a sine of -1 gives 0.6 and a sine
    // of 1 gives 1.0.
    D tremoloDepth, noiseLfoPhase, noiseLfoInc, noiseLfoCos, noiseLfoSin, noiseLfoStepCos,
        noiseLfoStepSin;
    M noiseLfoSteps;
    // Xorshift state, one per lane. It must not be zero, because zero maps to itself and the white
    // noise would stay at -1.
    U rng;
    D pink0, pink1, pink2;
    F env;
    // releasing wins over inAttack in envelope, which clears inAttack once the ramp reaches 1.0.
    FM inAttack, releasing;
    // decayMul scales the distance to sustainLevel: from 1.0 toward 0.5 with 0.9, the next value
    // is 0.95.
    F attackInc, decayMul, sustainLevel, releaseMul, gain;
    D fb0, fb2, fa1, fa2, fz1, fz2;
    // Whether any lane of the group has the stage on; a stage no lane uses is skipped whole.
    bool anyRotating, anySub, anyVibrato, anyNoise, anyTremolo;
    // Whether every lane has the stage on alike, so that it runs without selects.
    bool allRotating, allSub, allNoise;

    // Lanes f ... f + W - 1, of which the first valid hold voices.
    [[gnu::always_inline]] inline void load(const LaneState& s, std::size_t f, std::size_t valid) {
        phase0 = loadLanes<D>(s.phase0, f, valid);
        phase1 = loadLanes<D>(s.phase1, f, valid);
        phase2 = loadLanes<D>(s.phase2, f, valid);
        inc0 = loadLanes<D>(s.inc0, f, valid);
        inc1 = loadLanes<D>(s.inc1, f, valid);
        inc2 = loadLanes<D>(s.inc2, f, valid);
        base = loadLanes<D>(s.base, f, valid);
        rotating = loadLanes<M>(s.rotating, f, valid);
        rotationDepth = loadLanes<D>(s.rotationDepth, f, valid);
        lfoPhase = loadLanes<D>(s.lfoPhase, f, valid);
        lfoInc = loadLanes<D>(s.lfoInc, f, valid);
        lfoCos = loadLanes<D>(s.lfoCos, f, valid);
        lfoSin = loadLanes<D>(s.lfoSin, f, valid);
        lfoStepCos = loadLanes<D>(s.lfoStepCos, f, valid);
        lfoStepSin = loadLanes<D>(s.lfoStepSin, f, valid);
        lfoSteps = loadLanes<M>(s.lfoSteps, f, valid);
        subMix = loadLanes<D>(s.subMix, f, valid);
        subOn = loadLanes<M>(s.subOn, f, valid);
        vibratoOn = loadLanes<M>(s.vibratoOn, f, valid);
        vibratoDepth = loadLanes<D>(s.vibratoDepth, f, valid);
        subPhase = loadLanes<D>(s.subPhase, f, valid);
        subInc = loadLanes<D>(s.subInc, f, valid);
        subLfoPhase = loadLanes<D>(s.subLfoPhase, f, valid);
        subLfoInc = loadLanes<D>(s.subLfoInc, f, valid);
        noiseMix = loadLanes<D>(s.noiseMix, f, valid);
        noiseOn = loadLanes<M>(s.noiseOn, f, valid);
        tremoloOn = loadLanes<M>(s.tremoloOn, f, valid);
        tremoloDepth = loadLanes<D>(s.tremoloDepth, f, valid);
        noiseLfoPhase = loadLanes<D>(s.noiseLfoPhase, f, valid);
        noiseLfoInc = loadLanes<D>(s.noiseLfoInc, f, valid);
        noiseLfoCos = loadLanes<D>(s.noiseLfoCos, f, valid);
        noiseLfoSin = loadLanes<D>(s.noiseLfoSin, f, valid);
        noiseLfoStepCos = loadLanes<D>(s.noiseLfoStepCos, f, valid);
        noiseLfoStepSin = loadLanes<D>(s.noiseLfoStepSin, f, valid);
        noiseLfoSteps = loadLanes<M>(s.noiseLfoSteps, f, valid);
        rng = loadLanes<U>(s.rngState, f, valid);
        pink0 = loadLanes<D>(s.pink0, f, valid);
        pink1 = loadLanes<D>(s.pink1, f, valid);
        pink2 = loadLanes<D>(s.pink2, f, valid);
        env = loadLanes<F>(s.env, f, valid);
        inAttack = loadLanes<FM>(s.inAttack, f, valid);
        releasing = loadLanes<FM>(s.releasing, f, valid);
        attackInc = loadLanes<F>(s.attackInc, f, valid);
        decayMul = loadLanes<F>(s.decayMul, f, valid);
        sustainLevel = loadLanes<F>(s.sustainLevel, f, valid);
        releaseMul = loadLanes<F>(s.releaseMul, f, valid);
        gain = loadLanes<F>(s.gain, f, valid);
        fb0 = loadLanes<D>(s.fb0, f, valid);
        fb2 = loadLanes<D>(s.fb2, f, valid);
        fa1 = loadLanes<D>(s.fa1, f, valid);
        fa2 = loadLanes<D>(s.fa2, f, valid);
        fz1 = loadLanes<D>(s.fz1, f, valid);
        fz2 = loadLanes<D>(s.fz2, f, valid);
        // The flags are taken once per load, so the on masks must not change while the frames run.
        // Spare lanes repeat a voice's masks and so cannot turn an all-lanes flag off.
        anyRotating = anyLane(rotating);
        anySub = anyLane(subOn);
        // Vibrato counts only in a lane whose sub is on too.
        anyVibrato = anyLane(subOn & vibratoOn);
        anyNoise = anyLane(noiseOn);
        anyTremolo = anyLane(tremoloOn);
        allRotating = !anyLane(~rotating);
        // Vibrato matters only if some lane uses it: with four subs on, allSub holds for vibrato
        // in none or all four lanes, but not in two.
        allSub = !anyLane(~subOn) && (!anyVibrato || !anyLane(~vibratoOn));
        // pinkNoise has one template flag for both its noise and tremolo selects, so a mix of
        // tremolo on and off needs the version with selects.
        allNoise = !anyLane(~noiseOn) && (!anyTremolo || !anyLane(~tremoloOn));
    }

    // Only what the frames change goes back.
    [[gnu::always_inline]] inline void store(LaneState& s, std::size_t f) const {
        storeLanes(s.phase0, f, phase0);
        storeLanes(s.phase1, f, phase1);
        storeLanes(s.phase2, f, phase2);
        // detuneRotation overwrites these in rotating lanes; base, their source, is only read and
        // stays behind.
        storeLanes(s.inc0, f, inc0);
        storeLanes(s.inc1, f, inc1);
        storeLanes(s.inc2, f, inc2);
        storeLanes(s.lfoPhase, f, lfoPhase);
        storeLanes(s.lfoCos, f, lfoCos);
        storeLanes(s.lfoSin, f, lfoSin);
        // The count must go back with the phase and phasor, as a chunk may end between two anchor
        // points and the next one resumes there.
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
        // The attack can end within a chunk, so this mask goes back; releasing is only read by the
        // frames.
        storeLanes(s.inAttack, f, inAttack);
        // The filter's memory carries over to the next chunk; without it the output would jump at
        // each chunk boundary.
        storeLanes(s.fz1, f, fz1);
        storeLanes(s.fz2, f, fz2);
    }
};

} // namespace wendlethorn::instrument::lanes
