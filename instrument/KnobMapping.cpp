// The knob-to-sound mapping. The powers are taken in 64-bit, the cent values in 32-bit.
#include "instrument/KnobMapping.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace wendlethorn::instrument {

// Turns raw knob readings into modulation, envelope and echo values, clamping each knob before
// use. Most depths and levels grow linearly, while rates, filter Q and envelope times follow
// powers, so equal knob steps multiply them by equal factors. The comparison here works on raw
// bytes, so 0.0 and -0.0 count as different.
bool sameKnobBits(const KnobValues& a, const KnobValues& b) noexcept {
    static_assert(sizeof(KnobValues) == 8 * sizeof(float), "eight knobs, no padding");
    return std::memcmp(&a, &b, sizeof a) == 0;
}

VoiceModulation makeModulation(const KnobValues& knobs, double sampleRate) noexcept {
    const float e = clampKnob(knobs.earth);
    const float a = clampKnob(knobs.air);
    const float f = clampKnob(knobs.fire);
    const float b = clampKnob(knobs.bravado);
    const float c = clampKnob(knobs.chemistry);
    const float d = clampKnob(knobs.dispersion);
    const double sr = sampleRate;

    // Distance from the centre of Dispersion: 0 at the centre, 1 at either end.
    const float m = std::min(2.0f * std::fabs(d - 0.5f), 1.0f);

    VoiceModulation mod;
    // At most one of these two is non-zero: 0.25 gives 12.5 cents of static detune and no
    // rotation, 0.75 the reverse, and 0.5 neither.
    mod.staticDetuneCents = d < 0.5f ? 25.0f * (0.5f - d) * 2.0f : 0.0f;
    mod.rotationDepthCents = d > 0.5f ? 25.0f * (d - 0.5f) * 2.0f : 0.0f;
    // Dividing by the sample rate, which must not be zero, turns Hz into cycles per sample.
    // Chemistry at 0, 0.5 and 1 gives 0.05, 0.5 and 5 Hz.
    mod.rotationLfoInc = 0.05 * std::pow(100.0, static_cast<double>(c)) / sr;
    mod.filterQ = 0.5 * std::pow(40.0, static_cast<double>(b));
    mod.noiseMix = static_cast<double>(a) * static_cast<double>(a);
    mod.subMix = static_cast<double>(e);
    mod.stereoDelayMax = 0.1 * static_cast<double>(f);
    mod.subVibratoCents = 20.0f * m;
    mod.subLfoInc = 0.1 * std::pow(200.0, static_cast<double>(c)) / sr;
    mod.noiseTremolo = static_cast<double>(m);
    mod.noiseLfoInc = 0.01 * std::pow(1500.0, static_cast<double>(c)) / sr;
    return mod;
}

EnvelopeTimes envelopeForAlacrity(float alacrity) noexcept {
    const float k = clampKnob(alacrity);
    EnvelopeTimes t;
    // From knob 0 to 1, attack falls from 1.2 s to about 0.01 s, decay from 1 s to 0.06 s and
    // release from 2 s to 0.02 s.
    t.attack = 1.2f * std::pow(0.008333333f, k);
    t.decay = std::pow(0.06f, k);
    t.sustain = 1.0f - k;
    t.release = 2.0f * std::pow(0.01f, k);
    return t;
}

EchoSettings echoForKnobs(const KnobValues& knobs) noexcept {
    EchoSettings s;
    s.wet = 0.7f * clampKnob(knobs.water);
    s.delaySeconds = clampKnob(knobs.dispersion);
    s.cross = clampKnob(knobs.chemistry) * 0.3f;
    return s;
}

} // namespace wendlethorn::instrument
