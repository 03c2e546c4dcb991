// The square voice: oscillators, noise, filter, envelope and stereo offset, sample by sample.
#include "instrument/SquareVoice.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

namespace wendlethorn::instrument {

namespace {

constexpr double kTwoPi = 2.0 * std::numbers::pi;
constexpr double kCentsToRatio = 0.0005776226504666211; // ln 2 / 1200, for small detunes
constexpr double kSin120 = 0.8660254037844386;
constexpr double kLongestOffsetSeconds = 0.1;
constexpr float kEndLevel = 0.001f; // 60 dB down: a faded note ends here

// A phase in cycles after one step: 1 is subtracted once when it reached 1 or more.
inline double wrap(double phase) noexcept {
    return phase >= 1.0 ? phase - 1.0 : phase;
}

// Clamps to [0, 1]; NaN and negatives become 0.
template <typename T> inline T clampUnit(T v) noexcept {
    return v > T(0) ? (v < T(1) ? v : T(1)) : T(0);
}

// max(v, 1) that also reads NaN as 1, so a bad time gives a one-sample step.
inline float atLeastOne(float v) noexcept {
    return v > 1.0f ? v : 1.0f;
}

// One band-limited square sample at phase t: +1 in the first half cycle, -1 in the second.
inline double squareSample(double t, double dt) noexcept {
    return (t < 0.5 ? 1.0 : -1.0) + polyBlep(t, dt) - polyBlep(wrap(t + 0.5), dt);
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
}

void SquareVoice::start(double frequency, float noteGain, float attack, float decay, float sustain,
                        float release) noexcept {
    double f = frequency;
    if (!(f > 0.1))
        f = 0.1;
    if (f > 0.45 * sampleRate)
        f = 0.45 * sampleRate;
    baseFrequency = f;

    phase0 = unitRandom();
    phase1 = unitRandom();
    phase2 = unitRandom();
    lfoPhase = unitRandom();
    subPhase = unitRandom();
    subLfoPhase = unitRandom();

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
}

void SquareVoice::setFilterQ(double q) noexcept {
    if (!(q > 0.0) || q == filterQ)
        return;
    filterQ = q;
    // Bandpass with constant skirt gain: the peak gain at baseFrequency equals q.
    const double w = kTwoPi * baseFrequency / sampleRate;
    const double alpha = std::sin(w) / (2.0 * q);
    const double a0 = 1.0 + alpha;
    fb0 = q * alpha / a0;
    fb2 = -q * alpha / a0;
    fa1 = -2.0 * std::cos(w) / a0;
    fa2 = (1.0 - alpha) / a0;
}

void SquareVoice::randomizeStereoDelay(double maxSeconds) noexcept {
    if (!delayLine)
        return;
    const double longest = maxSeconds > 0.0 ? std::min(maxSeconds, kLongestOffsetSeconds) : 0.0;
    delaySamples = static_cast<std::int64_t>(longest * sampleRate * unitRandom());
    delaySamples = std::min(delaySamples, delayCapacity - 1); // the read stays inside the line
    delayLeft = unitRandom() < 0.5;
    std::fill_n(delayLine.get(), delayCapacity, 0.0f);
    delayWriteIdx = 0;
}

void SquareVoice::render(float* left, float* right, std::int64_t frameCount) noexcept {
    if (!active || !delayLine)
        return;
    if (draining)
        renderDrain(left, right, frameCount);
    else
        renderSounding(left, right, frameCount);
}

// The delayed channel plays out the samples the direct channel has already played.
void SquareVoice::renderDrain(float* left, float* right, std::int64_t frameCount) noexcept {
    const std::int64_t n = std::min(drainRemaining, std::max<std::int64_t>(frameCount, 0));
    float* delayed = delayLeft ? left : right;
    float* line = delayLine.get();
    std::int64_t w = delayWriteIdx;
    for (std::int64_t i = 0; i < n; ++i) {
        line[w] = 0.0f;
        std::int64_t readPos = w - delaySamples;
        if (readPos < 0)
            readPos += delayCapacity;
        delayed[i] += line[readPos];
        if (++w == delayCapacity)
            w = 0;
    }
    delayWriteIdx = w;
    drainRemaining -= n;
    if (drainRemaining <= 0)
        active = false;
}

// State lives in locals for the loop: the output buffers are floats like some of the fields,
// so the compiler could not otherwise keep the fields in registers. The LFO sines depend on
// nothing but their own phases, so each chunk computes them first; the main loop then makes
// no calls and keeps its state in registers. The arithmetic and its order are unchanged.
void SquareVoice::renderSounding(float* left, float* right, std::int64_t frameCount) noexcept {
    constexpr std::int64_t kChunk = 64;
    std::array<double, kChunk> rot0{};
    std::array<double, kChunk> rot1{};
    std::array<double, kChunk> rot2{};
    std::array<double, kChunk> trem{};

    double ph0 = phase0, ph1 = phase1, ph2 = phase2;
    double step0 = inc0, step1 = inc1, step2 = inc2;

    const bool rotating = rotationDepthCents > 0.0f;
    const double rotDepth = static_cast<double>(rotationDepthCents) * kCentsToRatio;
    const double base = baseFrequency / sampleRate;
    double lfo = lfoPhase;
    const double lfoStep = lfoInc;

    const double sMix = subMix;
    const bool subVibrato = subLfoDepthCents != 0.0f;
    const double subDepth = static_cast<double>(subLfoDepthCents) * kCentsToRatio;
    double subPh = subPhase;
    const double subStep = subInc;
    double subLfo = subLfoPhase;
    const double subLfoStep = subLfoInc;

    const double nMix = noiseMix;
    const bool tremolo = nMix > 0.0 && noiseLfoDepth > 0.0;
    const double tremDepth = noiseLfoDepth;
    double noiseLfo = noiseLfoPhase;
    const double noiseLfoStep = noiseLfoInc;
    std::uint64_t rng = rngState;
    double p0 = pink0, p1 = pink1, p2 = pink2;

    float e = env;
    bool attacking = inAttack;
    const bool released = releasing;
    const float aInc = attackInc, dMul = decayMul, sus = sustainLevel, rMul = releaseMul;
    const float g = gain;

    const double b0 = fb0, b2 = fb2, a1 = fa1, a2 = fa2;
    double z1 = fz1, z2 = fz2;

    float* line = delayLine.get();
    const std::int64_t cap = delayCapacity;
    const std::int64_t offset = delaySamples;
    std::int64_t w = delayWriteIdx;
    float* direct = delayLeft ? right : left;
    float* delayed = delayLeft ? left : right;

    for (std::int64_t chunkStart = 0; chunkStart < frameCount; chunkStart += kChunk) {
        const std::int64_t n = std::min(kChunk, frameCount - chunkStart);

        if (rotating) {
            // The three squares swing around the note, 120 degrees apart.
            for (std::int64_t j = 0; j < n; ++j) {
                const double theta = kTwoPi * lfo;
                const double s = std::sin(theta);
                const double c = std::cos(theta);
                rot0[j] = base * (1.0 + rotDepth * s);
                rot1[j] = base * (1.0 + rotDepth * (-0.5 * s + kSin120 * c));
                rot2[j] = base * (1.0 + rotDepth * (-0.5 * s - kSin120 * c));
                lfo = wrap(lfo + lfoStep);
            }
        }
        if (tremolo) {
            for (std::int64_t j = 0; j < n; ++j) {
                trem[j] = (1.0 - tremDepth) + tremDepth * (std::sin(kTwoPi * noiseLfo) + 1.0) * 0.5;
                noiseLfo = wrap(noiseLfo + noiseLfoStep);
            }
        }

        float* outDirect = direct + chunkStart;
        float* outDelayed = delayed + chunkStart;
        for (std::int64_t j = 0; j < n; ++j) {
            if (rotating) {
                step0 = rot0[j];
                step1 = rot1[j];
                step2 = rot2[j];
            }

            double x =
                (squareSample(ph0, step0) + squareSample(ph1, step1) + squareSample(ph2, step2)) *
                0.3333333333333333;

            if (sMix > 0.0) {
                double dt = subStep;
                if (subVibrato) {
                    dt = subStep * (1.0 + subDepth * (1.0 - 4.0 * std::fabs(subLfo - 0.5)));
                    subLfo = wrap(subLfo + subLfoStep);
                }
                const double saw = 2.0 * subPh - 1.0 - polyBlep(subPh, dt);
                x = x + sMix * (saw - x);
                subPh = wrap(subPh + dt);
            }

            if (nMix > 0.0) {
                rng = xorshiftStep(rng);
                const double white = static_cast<double>(rng >> 11) * 0x1p-52 - 1.0;
                p0 = 0.99765 * p0 + 0.099046 * white;
                p1 = 0.963 * p1 + 0.2965164 * white;
                p2 = 0.57 * p2 + 1.0526913 * white;
                double p = (p0 + p1 + p2 + 0.1848 * white) * 0.6;
                if (tremolo)
                    p = p * trem[j];
                x = x + nMix * (p - x);
            }

            if (released) {
                e = e * rMul;
            } else if (attacking) {
                e = e + aInc;
                if (e >= 1.0f) {
                    e = 1.0f;
                    attacking = false;
                }
            } else {
                e = sus + dMul * (e - sus);
            }

            const double y = b0 * x + z1;
            const float o = g * e * static_cast<float>(y);

            line[w] = o;
            std::int64_t readPos = w - offset;
            if (readPos < 0)
                readPos += cap;
            outDirect[j] += o;
            outDelayed[j] += line[readPos];

            z1 = z2 - a1 * y;
            z2 = b2 * x - a2 * y;

            ph0 = wrap(ph0 + step0);
            ph1 = wrap(ph1 + step1);
            ph2 = wrap(ph2 + step2);
            if (++w == cap)
                w = 0;
        }
    }

    phase0 = ph0;
    phase1 = ph1;
    phase2 = ph2;
    inc0 = step0;
    inc1 = step1;
    inc2 = step2;
    lfoPhase = lfo;
    subPhase = subPh;
    subLfoPhase = subLfo;
    noiseLfoPhase = noiseLfo;
    rngState = rng;
    pink0 = p0;
    pink1 = p1;
    pink2 = p2;
    env = e;
    inAttack = attacking;
    fz1 = z1;
    fz2 = z2;
    delayWriteIdx = w;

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
