// Copying voices into and out of the renderer's lanes.
#include "instrument/VoiceLaneState.h"

#include "instrument/SquareVoice.h"

namespace wendlethorn::instrument {

namespace {

// For small x, 2^(cents / 1200) is close to 1 + cents * ln 2 / 1200, which spares an exponential:
// 50 cents gives 0.02888, where the exact ratio less 1 is 0.02930.
constexpr double kCentsToRatio = 0.0005776226504666211; // ln 2 / 1200, for small detunes

// True must be all ones, not 1: the lane loop inverts masks with ~ to ask whether every lane is
// on, and ~1 would still be nonzero.
constexpr std::int64_t mask64(bool b) noexcept {
    return b ? -1 : 0;
}
constexpr std::int32_t mask32(bool b) noexcept {
    return b ? -1 : 0;
}

} // namespace

// The state down to fz2 is copied on every call, because lanes are numbered afresh each time and a
// voice can land in a different one. l must be below kMaxLanes; nothing checks it.
void copyIntoLane(LaneState& s, std::size_t l, const SquareVoice& v) noexcept {
    s.phase0[l] = v.phase0;
    s.phase1[l] = v.phase1;
    s.phase2[l] = v.phase2;
    // The increments count as state: detune rotation rewrites them every frame.
    s.inc0[l] = v.inc0;
    s.inc1[l] = v.inc1;
    s.inc2[l] = v.inc2;
    s.lfoPhase[l] = v.lfoPhase;
    s.lfoCos[l] = v.lfoCos;
    s.lfoSin[l] = v.lfoSin;
    s.lfoSteps[l] = v.lfoSteps;
    s.subPhase[l] = v.subPhase;
    s.subLfoPhase[l] = v.subLfoPhase;
    s.noiseLfoPhase[l] = v.noiseLfoPhase;
    s.noiseLfoCos[l] = v.noiseLfoCos;
    s.noiseLfoSin[l] = v.noiseLfoSin;
    s.noiseLfoSteps[l] = v.noiseLfoSteps;
    s.rngState[l] = v.rngState;
    s.pink0[l] = v.pink0;
    s.pink1[l] = v.pink1;
    s.pink2[l] = v.pink2;
    s.env[l] = v.env;
    s.inAttack[l] = mask32(v.inAttack);
    // Copied each time because the pool sets releasing directly, without raising settingsVersion.
    s.releasing[l] = mask32(v.releasing);
    s.fz1[l] = v.fz1;
    s.fz2[l] = v.fz2;

    // Both must match: each voice counts versions from 0, so two voices can share a number.
    if (s.settingsOwner[l] == &v && s.settingsVersion[l] == v.settingsVersion) {
        return;
    }
    s.settingsOwner[l] = &v;
    s.settingsVersion[l] = v.settingsVersion;
    // Cycles per sample: 440 Hz at 44100 Hz gives about 0.00998.
    s.base[l] = v.baseFrequency / v.sampleRate;
    s.rotating[l] = mask64(v.rotationDepthCents > 0.0f);
    s.rotationDepth[l] = static_cast<double>(v.rotationDepthCents) * kCentsToRatio;
    s.lfoInc[l] = v.lfoInc;
    s.lfoStepCos[l] = v.lfoStepCos;
    s.lfoStepSin[l] = v.lfoStepSin;
    s.subMix[l] = v.subMix;
    s.subOn[l] = mask64(v.subMix > 0.0);
    // A negative depth stays on and bends the pitch the other way, whereas rotation needs a
    // positive one.
    s.vibratoOn[l] = mask64(v.subLfoDepthCents != 0.0f);
    s.vibratoDepth[l] = static_cast<double>(v.subLfoDepthCents) * kCentsToRatio;
    s.subInc[l] = v.subInc;
    s.subLfoInc[l] = v.subLfoInc;
    s.noiseMix[l] = v.noiseMix;
    s.noiseOn[l] = mask64(v.noiseMix > 0.0);
    // Includes the noise test because pinkNoise steps the tremolo LFO on this mask alone.
    s.tremoloOn[l] = mask64(v.noiseMix > 0.0 && v.noiseLfoDepth > 0.0);
    s.tremoloDepth[l] = v.noiseLfoDepth;
    s.noiseLfoInc[l] = v.noiseLfoInc;
    s.noiseLfoStepCos[l] = v.noiseLfoStepCos;
    s.noiseLfoStepSin[l] = v.noiseLfoStepSin;
    s.attackInc[l] = v.attackInc;
    s.decayMul[l] = v.decayMul;
    s.sustainLevel[l] = v.sustainLevel;
    s.releaseMul[l] = v.releaseMul;
    s.gain[l] = v.gain;
    s.fb0[l] = v.fb0;
    s.fb2[l] = v.fb2;
    s.fa1[l] = v.fa1;
    s.fa2[l] = v.fa2;
}

// Settings stay behind in the lane for the next call to reuse. Runs before endBlock, which then
// sees the block's final envelope.
void copyOutOfLane(const LaneState& s, std::size_t l, SquareVoice& v) noexcept {
    v.phase0 = s.phase0[l];
    v.phase1 = s.phase1[l];
    v.phase2 = s.phase2[l];
    v.inc0 = s.inc0[l];
    v.inc1 = s.inc1[l];
    v.inc2 = s.inc2[l];
    v.lfoPhase = s.lfoPhase[l];
    v.lfoCos = s.lfoCos[l];
    v.lfoSin = s.lfoSin[l];
    v.lfoSteps = s.lfoSteps[l];
    v.subPhase = s.subPhase[l];
    v.subLfoPhase = s.subLfoPhase[l];
    v.noiseLfoPhase = s.noiseLfoPhase[l];
    v.noiseLfoCos = s.noiseLfoCos[l];
    v.noiseLfoSin = s.noiseLfoSin[l];
    v.noiseLfoSteps = s.noiseLfoSteps[l];
    v.rngState = s.rngState[l];
    v.pink0 = s.pink0[l];
    v.pink1 = s.pink1[l];
    v.pink2 = s.pink2[l];
    v.env = s.env[l];
    v.inAttack = s.inAttack[l] != 0;
    v.fz1 = s.fz1[l];
    v.fz2 = s.fz2[l];
}

} // namespace wendlethorn::instrument
