// The square voice: note start, modulation, filter design and stereo offset. Its samples come
// from the lane renderer (VoiceRenderer.cpp and the lane headers).
#include "instrument/SquareVoice.h"

#include "instrument/VoiceRenderer.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

namespace wendlethorn::instrument {

namespace {

constexpr double kTwoPi = 2.0 * std::numbers::pi;
constexpr double kLongestOffsetSeconds = 0.1;
constexpr float kEndLevel = 0.001f; // 60 dB down: a faded note ends here

// Clamps to [0, 1]; NaN and negatives become 0.
template <typename T> inline T clampUnit(T v) noexcept {
    return v > T(0) ? (v < T(1) ? v : T(1)) : T(0);
}

// max(v, 1) that also reads NaN as 1, so a bad time gives a one-sample step.
inline float atLeastOne(float v) noexcept {
    return v > 1.0f ? v : 1.0f;
}

} // namespace

void SquareVoice::prepare(double rate) {
    sampleRate = rate;
    delayLine.reset();
    const double longest = rate * kLongestOffsetSeconds;
    // A rate the engine would refuse still leaves a valid one-sample line.
    delayCapacity = (longest > 0.0 && longest < 1.0e8 ? static_cast<std::int64_t>(longest) : 0) + 1;
    delayLine = std::make_unique<float[]>(static_cast<std::size_t>(delayCapacity));
    // The positions of any earlier line mean nothing in the new one.
    delayWriteIdx = 0;
    delaySamples = 0;
    noiseLfoPhase = unitRandom();
    ++settingsVersion;
}

void SquareVoice::start(double frequency, float noteGain, float attack, float decay, float sustain,
                        float release) noexcept {
    double f = frequency;
    if (!(f > 0.1)) {
        f = 0.1;
    }
    if (f > 0.45 * sampleRate) {
        f = 0.45 * sampleRate;
    }
    baseFrequency = f;

    phase0 = unitRandom();
    phase1 = unitRandom();
    phase2 = unitRandom();
    lfoPhase = unitRandom();
    subPhase = unitRandom();
    subLfoPhase = unitRandom();
    lfoSteps = 0;
    noiseLfoSteps = 0;

    subInc = f * 0.5 / sampleRate;
    inc0 = inc1 = inc2 = f / sampleRate;
    gain = noteGain;
    env = 0.0f;
    inAttack = true;

    const auto sr = static_cast<float>(sampleRate);
    attackInc = 1.0f / atLeastOne(attack * sr);
    decayMul = std::pow(0.001f, 1.0f / atLeastOne(decay * sr));
    sustainLevel = clampUnit(sustain);
    releaseMul = std::pow(0.001f, 1.0f / atLeastOne(release * sr));
    releasing = false;

    draining = false;
    drainRemaining = 0;
    fz1 = 0.0;
    fz2 = 0.0;
    filterQ = 0.0; // the next setFilterQ designs for the new pitch
    active = true;
    ++settingsVersion;
}

void SquareVoice::applyModulation(const VoiceModulation& m) noexcept {
    const double r = std::pow(2.0, static_cast<double>(m.staticDetuneCents) / 1200.0);
    const double b = baseFrequency / sampleRate;
    inc0 = b;
    inc1 = b / r;
    inc2 = b * r;
    rotationDepthCents = m.rotationDepthCents;
    lfoInc = m.rotationLfoInc;
    setFilterQ(m.filterQ);
    noiseMix = clampUnit(m.noiseMix);
    subMix = clampUnit(m.subMix);
    subLfoDepthCents = m.subVibratoCents;
    subLfoInc = m.subLfoInc;
    noiseLfoInc = m.noiseLfoInc;
    noiseLfoDepth = clampUnit(m.noiseTremolo);
    // One step of each LFO as a turn of its phasor; both phasors anchor at the next sample.
    lfoStepCos = std::cos(kTwoPi * lfoInc);
    lfoStepSin = std::sin(kTwoPi * lfoInc);
    noiseLfoStepCos = std::cos(kTwoPi * noiseLfoInc);
    noiseLfoStepSin = std::sin(kTwoPi * noiseLfoInc);
    lfoSteps = 0;
    noiseLfoSteps = 0;
    ++settingsVersion;
}

void SquareVoice::setFilterQ(double q) noexcept {
    if (!(q > 0.0) || q == filterQ) {
        return;
    }
    filterQ = q;
    // Bandpass with constant skirt gain: the peak gain at baseFrequency equals q.
    const double w = kTwoPi * baseFrequency / sampleRate;
    const double alpha = std::sin(w) / (2.0 * q);
    const double a0 = 1.0 + alpha;
    fb0 = q * alpha / a0;
    fb2 = -q * alpha / a0;
    fa1 = -2.0 * std::cos(w) / a0;
    fa2 = (1.0 - alpha) / a0;
    ++settingsVersion;
}

void SquareVoice::randomizeStereoDelay(double maxSeconds) noexcept {
    if (!delayLine) {
        return;
    }
    const double longest = maxSeconds > 0.0 ? std::min(maxSeconds, kLongestOffsetSeconds) : 0.0;
    delaySamples = static_cast<std::int64_t>(longest * sampleRate * unitRandom());
    delaySamples = std::min(delaySamples, delayCapacity - 1); // the read stays inside the line
    delayLeft = unitRandom() < 0.5;
    std::fill_n(delayLine.get(), delayCapacity, 0.0f);
    delayWriteIdx = 0;
}

void SquareVoice::render(float* left, float* right, std::int64_t frameCount) noexcept {
    if (!active || !delayLine) {
        return;
    }
    VoiceLaneScratch scratch;
    bestVoiceRenderer()(std::span<SquareVoice>(this, 1), left, right, frameCount, scratch);
}

void SquareVoice::endBlock() noexcept {
    // Checked once per block, so a fading note sounds to the end of the block it fell silent in.
    const bool faded = releasing || (!inAttack && sustainLevel < kEndLevel);
    if (env < kEndLevel && faded) {
        if (delaySamples < 1) {
            active = false;
        } else {
            draining = true;
            drainRemaining = delaySamples;
        }
    }
}

} // namespace wendlethorn::instrument
