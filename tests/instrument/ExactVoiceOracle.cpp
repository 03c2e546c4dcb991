// The exact voice, kept as the engine's reference: one voice at a time, in scalar doubles, with
// the LFO sines computed by the mathematics library at every sample.
#include "ExactVoiceOracle.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

namespace wendlethorn::instrument::test {

namespace {

constexpr double kTwoPi = 2.0 * std::numbers::pi;
constexpr double kCentsToRatio = 0.0005776226504666211; // ln 2 / 1200, for small detunes
constexpr double kSin120 = 0.8660254037844386;
constexpr float kEndLevel = 0.001f;

inline double wrap(double phase) noexcept {
    return phase >= 1.0 ? phase - 1.0 : phase;
}

// The band-limiting correction for a step at phase 0 of an oscillator with phase t in [0, 1)
// and increment dt (cycles per sample).
inline double oraclePolyBlep(double t, double dt) noexcept {
    if (t < dt) {
        const double x = t / dt;
        return 2.0 * x - x * x - 1.0;
    }
    if (t > 1.0 - dt) {
        const double x = (t - 1.0) / dt;
        return x * x + 2.0 * x + 1.0;
    }
    return 0.0;
}

inline double oracleSquareSample(double t, double dt) noexcept {
    return (t < 0.5 ? 1.0 : -1.0) + oraclePolyBlep(t, dt) - oraclePolyBlep(wrap(t + 0.5), dt);
}

// The delayed channel plays out the samples the direct channel has already played.
void renderDrain(SquareVoice& v, float* left, float* right, std::int64_t frameCount) noexcept {
    const std::int64_t n = std::min(v.drainRemaining, std::max<std::int64_t>(frameCount, 0));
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

// State lives in locals for the loop: the output buffers are floats like some of the fields,
// so the compiler could not otherwise keep the fields in registers. The LFO sines depend on
// nothing but their own phases, so each chunk computes them first; the main loop then makes
// no calls and keeps its state in registers. The arithmetic and its order are unchanged.
void renderSounding(SquareVoice& v, float* left, float* right, std::int64_t frameCount) noexcept {
    constexpr std::int64_t kChunk = 64;
    std::array<double, kChunk> rot0{};
    std::array<double, kChunk> rot1{};
    std::array<double, kChunk> rot2{};
    std::array<double, kChunk> trem{};

    double ph0 = v.phase0, ph1 = v.phase1, ph2 = v.phase2;
    double step0 = v.inc0, step1 = v.inc1, step2 = v.inc2;

    const bool rotating = v.rotationDepthCents > 0.0f;
    const double rotDepth = static_cast<double>(v.rotationDepthCents) * kCentsToRatio;
    const double base = v.baseFrequency / v.sampleRate;
    double lfo = v.lfoPhase;
    const double lfoStep = v.lfoInc;

    const double sMix = v.subMix;
    const bool subVibrato = v.subLfoDepthCents != 0.0f;
    const double subDepth = static_cast<double>(v.subLfoDepthCents) * kCentsToRatio;
    double subPh = v.subPhase;
    const double subStep = v.subInc;
    double subLfo = v.subLfoPhase;
    const double subLfoStep = v.subLfoInc;

    const double nMix = v.noiseMix;
    const bool tremolo = nMix > 0.0 && v.noiseLfoDepth > 0.0;
    const double tremDepth = v.noiseLfoDepth;
    double noiseLfo = v.noiseLfoPhase;
    const double noiseLfoStep = v.noiseLfoInc;
    std::uint64_t rng = v.rngState;
    double p0 = v.pink0, p1 = v.pink1, p2 = v.pink2;

    float e = v.env;
    bool attacking = v.inAttack;
    const bool released = v.releasing;
    const float aInc = v.attackInc, dMul = v.decayMul, sus = v.sustainLevel, rMul = v.releaseMul;
    const float g = v.gain;

    const double b0 = v.fb0, b2 = v.fb2, a1 = v.fa1, a2 = v.fa2;
    double z1 = v.fz1, z2 = v.fz2;

    float* line = v.delayLine.get();
    const std::int64_t cap = v.delayCapacity;
    const std::int64_t offset = v.delaySamples;
    std::int64_t w = v.delayWriteIdx;
    float* direct = v.delayLeft ? right : left;
    float* delayed = v.delayLeft ? left : right;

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

            double x = (oracleSquareSample(ph0, step0) + oracleSquareSample(ph1, step1) +
                        oracleSquareSample(ph2, step2)) *
                       0.3333333333333333;

            if (sMix > 0.0) {
                double dt = subStep;
                if (subVibrato) {
                    dt = subStep * (1.0 + subDepth * (1.0 - 4.0 * std::fabs(subLfo - 0.5)));
                    subLfo = wrap(subLfo + subLfoStep);
                }
                const double saw = 2.0 * subPh - 1.0 - oraclePolyBlep(subPh, dt);
                x = x + sMix * (saw - x);
                subPh = wrap(subPh + dt);
            }

            if (nMix > 0.0) {
                rng = common::xorshiftStep(rng);
                const double white = static_cast<double>(rng >> 11) * 0x1p-52 - 1.0;
                p0 = 0.99765 * p0 + 0.099046 * white;
                p1 = 0.963 * p1 + 0.2965164 * white;
                p2 = 0.57 * p2 + 1.0526913 * white;
                double p = (p0 + p1 + p2 + 0.1848 * white) * 0.6;
                if (tremolo) {
                    p = p * trem[j];
                }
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
            if (readPos < 0) {
                readPos += cap;
            }
            outDirect[j] += o;
            outDelayed[j] += line[readPos];

            z1 = z2 - a1 * y;
            z2 = b2 * x - a2 * y;

            ph0 = wrap(ph0 + step0);
            ph1 = wrap(ph1 + step1);
            ph2 = wrap(ph2 + step2);
            if (++w == cap) {
                w = 0;
            }
        }
    }

    v.phase0 = ph0;
    v.phase1 = ph1;
    v.phase2 = ph2;
    v.inc0 = step0;
    v.inc1 = step1;
    v.inc2 = step2;
    v.lfoPhase = lfo;
    v.subPhase = subPh;
    v.subLfoPhase = subLfo;
    v.noiseLfoPhase = noiseLfo;
    v.rngState = rng;
    v.pink0 = p0;
    v.pink1 = p1;
    v.pink2 = p2;
    v.env = e;
    v.inAttack = attacking;
    v.fz1 = z1;
    v.fz2 = z2;
    v.delayWriteIdx = w;

    // Checked once per block, so a fading note sounds to the end of the block it fell silent in.
    const bool faded = v.releasing || (!v.inAttack && v.sustainLevel < kEndLevel);
    if (v.env < kEndLevel && faded) {
        if (v.delaySamples < 1) {
            v.active = false;
        } else {
            v.draining = true;
            v.drainRemaining = v.delaySamples;
        }
    }
}

} // namespace

void renderExactVoice(SquareVoice& v, float* left, float* right, std::int64_t frameCount) noexcept {
    if (!v.active || !v.delayLine) {
        return;
    }
    if (v.draining) {
        renderDrain(v, left, right, frameCount);
    } else {
        renderSounding(v, left, right, frameCount);
    }
}

void renderExactVoices(std::span<SquareVoice> voices, float* left, float* right,
                       std::int64_t frameCount, VoiceLaneScratch& /*scratch*/) noexcept {
    for (auto& v : voices) {
        renderExactVoice(v, left, right, frameCount);
    }
}

} // namespace wendlethorn::instrument::test
