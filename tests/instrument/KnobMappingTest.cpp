// Knob parameters: the parameter table, knob access by address, the knob-to-voice mapping,
// clamping, the Alacrity envelope and when a changed record reaches the voices.
#include "InstrumentTestSupport.h"

#include "instrument/InstrumentParameters.h"
#include "instrument/KnobMapping.h"
#include "instrument/WendlethornInstrumentKernel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

using namespace wendlethorn::instrument;
using namespace wendlethorn::instrument::test;

namespace {
// Stands for an unset or broken host value in the out-of-range cases, where it must act as 0 like
// any value below the range.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
}

TEST(InstrumentParameters, TableListsTheEightKnobsByAddress) {
    const char* identifiers[] = {"earth",    "air",     "fire",      "water",
                                 "alacrity", "bravado", "chemistry", "dispersion"};
    const char* names[] = {"Earth",    "Air",     "Fire",      "Water",
                           "Alacrity", "Bravado", "Chemistry", "Dispersion"};
    // The 0.5 default for dispersion is the neutral middle of its range: the mapping cases below
    // expect no detune, rotation, vibrato or tremolo there.
    const float defaults[] = {0, 0, 0, 0, 0.5f, 0.5f, 0.5f, 0.5f};
    ASSERT_EQ(kParameters.size(), 8u);
    WendlethornInstrumentKernel kernel;
    for (std::uint64_t a = 0; a < 8; ++a) {
        SCOPED_TRACE(a);
        const KnobInfo& p = kParameters[a];
        EXPECT_EQ(p.address, a);
        EXPECT_EQ(p.identifier, identifiers[a]);
        EXPECT_EQ(p.name, names[a]);
        EXPECT_EQ(p.defaultValue, defaults[a]);
        EXPECT_EQ(p.minValue, 0.0f);
        EXPECT_EQ(p.maxValue, 1.0f);
        // Pointers are compared, not contents, so both lookups must return the table's own entry.
        // This is also why p has to be a reference: a copy would have another address.
        EXPECT_EQ(findParameter(a), &p);
        EXPECT_EQ(findParameter(p.identifier), &p);
        EXPECT_EQ(kernel.knob(a), p.defaultValue); // a new engine holds the defaults
    }
    EXPECT_EQ(findParameter(std::uint64_t{8}), nullptr);
    // The lookup goes by identifier and minds case. "Earth" is a display name, while the
    // identifier is "earth", so nothing is found.
    EXPECT_EQ(findParameter("Earth"), nullptr);
}

TEST(InstrumentKnobs, AddressReachesItsFieldAndStoresTheValueAsWritten) {
    WendlethornInstrumentKernel kernel;
    // The order here is the address order, so the position in this array is what ties an address
    // to its field.
    std::atomic<float>* fields[] = {&kernel.earth,     &kernel.air,       &kernel.fire,
                                    &kernel.water,     &kernel.alacrity,  &kernel.bravado,
                                    &kernel.chemistry, &kernel.dispersion};
    for (std::uint64_t a = 0; a < 8; ++a) {
        SCOPED_TRACE(a);
        // The values run from 1.7 to 8.7, one per address and all above the maximum of 1, so both
        // a write to the wrong field and a clamp on write would show.
        const float value = 1.7f + static_cast<float>(a);
        EXPECT_TRUE(kernel.setKnob(a, value));
        EXPECT_EQ(fields[a]->load(), value); // not clamped on write
        EXPECT_EQ(kernel.knob(a), value);
    }
    EXPECT_FALSE(kernel.setKnob(8, 0.3f));
    // The largest 64-bit address must be refused as well as 8, the first one past the table.
    EXPECT_FALSE(kernel.setKnob(~std::uint64_t{0}, 0.3f));
    // An unknown address reads as 0 instead of failing.
    EXPECT_EQ(kernel.knob(8), 0.0f);
    // The refused writes carried 0.3, so address 0 still holding 1.7 shows that neither of them
    // landed there.
    EXPECT_EQ(kernel.earth.load(), 1.7f);
}

// Dispersion works in two halves around 0.5. With d = |2x - 1|, vibrato is 20 d cents and tremolo
// is d on both sides, while 25 d cents go to static detune below the middle and to rotation above
// it. For x = 0.25, d is 0.5, which gives 12.5 static, 0 rotation, 10 vibrato and 0.5 tremolo.
TEST(KnobMapping, DispersionSetsSpreadRotationVibratoAndTremolo) {
    struct Case {
        float dispersion;
        float staticCents, rotationCents, vibratoCents;
        double tremolo;
    };
    const Case cases[] = {
        {0.0f, 25.0f, 0.0f, 20.0f, 1.0}, {0.25f, 12.5f, 0.0f, 10.0f, 0.5},
        {0.5f, 0.0f, 0.0f, 0.0f, 0.0},   {0.75f, 0.0f, 12.5f, 10.0f, 0.5},
        {1.0f, 0.0f, 25.0f, 20.0f, 1.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dispersion);
        KnobValues k;
        k.dispersion = c.dispersion;
        const VoiceModulation m = makeModulation(k, 48000.0);
        EXPECT_FLOAT_EQ(m.staticDetuneCents, c.staticCents);
        EXPECT_FLOAT_EQ(m.rotationDepthCents, c.rotationCents);
        EXPECT_FLOAT_EQ(m.subVibratoCents, c.vibratoCents);
        EXPECT_DOUBLE_EQ(m.noiseTremolo, c.tremolo);
    }
}

// Each knob has its own curve. Air is squared (0.1 gives 0.01), earth is passed on as it is, fire
// is scaled by 0.1 (0.5 gives 0.05), and bravado is exponential from 0.5 to 20: at 0.5 the Q is
// 0.5 * sqrt(40), about 3.162.
TEST(KnobMapping, AirEarthFireAndBravadoSetNoiseSubOffsetAndResonance) {
    struct Case {
        float air, earth, fire, bravado;
        double noiseMix, subMix, stereoDelayMax, filterQ;
    };
    const Case cases[] = {
        {0.0f, 0.0f, 0.0f, 0.0f, 0.0, 0.0, 0.0, 0.5},
        {0.1f, 0.3f, 0.5f, 0.5f, 0.01, 0.3, 0.05, 3.1622776601683795},
        {1.0f, 1.0f, 1.0f, 1.0f, 1.0, 1.0, 0.1, 20.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.air);
        KnobValues k;
        k.air = c.air;
        k.earth = c.earth;
        k.fire = c.fire;
        k.bravado = c.bravado;
        const VoiceModulation m = makeModulation(k, 44100.0);
        // 0.1f and 0.3f are not exactly 0.1 and 0.3 (0.3f is about 1.2e-8 too large), so the mixes
        // need this margin. The bravado values are exact in binary, which lets the Q check be far
        // tighter.
        EXPECT_NEAR(m.noiseMix, c.noiseMix, 1e-7);
        EXPECT_NEAR(m.subMix, c.subMix, 1e-7);
        EXPECT_NEAR(m.stereoDelayMax, c.stereoDelayMax, 1e-8);
        EXPECT_NEAR(m.filterQ, c.filterQ, 1e-12);
    }
}

// The rates move exponentially between their ends, so the middle of the knob gives the geometric
// mean: sqrt(0.05 * 5) = 0.5 Hz, sqrt(0.1 * 20) = 1.414 Hz and sqrt(0.01 * 15) = 0.387 Hz.
TEST(KnobMapping, ChemistrySetsTheThreeLfoRates) {
    struct Case {
        float chemistry;
        double rotationHz, subHz, noiseHz;
    };
    const Case cases[] = {
        {0.0f, 0.05, 0.1, 0.01},
        {0.5f, 0.5, 1.4142135623730951, 0.3872983346207417},
        {1.0f, 5.0, 20.0, 15.0},
    };
    // The record holds cycles per sample, so multiplying by the sample rate must give the same Hz
    // at every rate.
    for (const double sr : {44100.0, 48000.0, 96000.0}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.chemistry);
            KnobValues k;
            k.chemistry = c.chemistry;
            const VoiceModulation m = makeModulation(k, sr);
            EXPECT_NEAR(m.rotationLfoInc * sr, c.rotationHz, 1e-12);
            EXPECT_NEAR(m.subLfoInc * sr, c.subHz, 1e-12);
            EXPECT_NEAR(m.noiseLfoInc * sr, c.noiseHz, 1e-12);
        }
    }
}

TEST(KnobMapping, OutOfRangeAndNaNKnobsActAsTheNearestEnd) {
    struct Case {
        float written, actsAs;
    };
    const Case cases[] = {{1.7f, 1.0f},
                          {-0.3f, 0.0f},
                          {kNaN, 0.0f},
                          {std::numeric_limits<float>::infinity(), 1.0f},
                          {-std::numeric_limits<float>::infinity(), 0.0f}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.written);
        KnobValues bad;
        KnobValues good;
        // All eight knobs take the same value, so one comparison of records covers every knob that
        // feeds them.
        bad.earth = bad.air = bad.fire = bad.water = c.written;
        bad.alacrity = bad.bravado = bad.chemistry = bad.dispersion = c.written;
        good.earth = good.air = good.fire = good.water = c.actsAs;
        good.alacrity = good.bravado = good.chemistry = good.dispersion = c.actsAs;
        EXPECT_EQ(makeModulation(bad, 48000.0), makeModulation(good, 48000.0));
        // This function and echoForKnobs receive the raw knob values directly, so their clamping
        // has to be checked apart from that of makeModulation.
        const EnvelopeTimes eb = envelopeForAlacrity(c.written);
        const EnvelopeTimes eg = envelopeForAlacrity(c.actsAs);
        // NaN is not equal to itself, so these comparisons also fail if a NaN gets through on both
        // sides.
        EXPECT_EQ(eb.attack, eg.attack);
        EXPECT_EQ(eb.decay, eg.decay);
        EXPECT_EQ(eb.sustain, eg.sustain);
        EXPECT_EQ(eb.release, eg.release);
        const EchoSettings xb = echoForKnobs(bad);
        const EchoSettings xg = echoForKnobs(good);
        EXPECT_EQ(xb.wet, xg.wet);
        EXPECT_EQ(xb.delaySeconds, xg.delaySeconds);
        EXPECT_EQ(xb.cross, xg.cross);
    }
    EXPECT_EQ(clampKnob(0.25f), 0.25f);
}

TEST(KnobMapping, KernelRecordFollowsItsKnobsAndSampleRate) {
    WendlethornInstrumentKernel kernel;
    ASSERT_TRUE(kernel.allocate(64, 96000.0));
    setKnobs(kernel, {{KnobAddress::Air, 1.7f}, {KnobAddress::Chemistry, 1.0f}});
    // The kernel's own makeModulation takes no arguments: it reads the stored knobs and the sample
    // rate given to allocate. Air at 1.7 counts as 1, so the noise mix is exactly 1.
    const VoiceModulation m = kernel.makeModulation();
    EXPECT_EQ(m.noiseMix, 1.0);
    EXPECT_NEAR(m.rotationLfoInc, 5.0 / 96000.0, 1e-15);
    // Clamping happens on the way to the record only, and the stored knob keeps what was written.
    EXPECT_EQ(kernel.knob(static_cast<std::uint64_t>(KnobAddress::Air)), 1.7f);
}

TEST(KnobMapping, AlacritySetsTheEnvelopeOfTheNextNote) {
    struct Case {
        float alacrity;
        float attack, decay, sustain, release;
    };
    // Attack, decay and release run exponentially between their ends, so 0.5 gives sqrt(1.2 *
    // 0.01) = 0.1095 s, sqrt(1.0 * 0.06) = 0.2449 s and sqrt(2.0 * 0.02) = 0.2 s. Sustain is
    // linear, 1 minus the knob.
    const Case cases[] = {
        {0.0f, 1.2f, 1.0f, 1.0f, 2.0f},
        {0.5f, 0.10954451f, 0.24494897f, 0.5f, 0.2f},
        {1.0f, 0.01f, 0.06f, 0.0f, 0.02f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.alacrity);
        const EnvelopeTimes t = envelopeForAlacrity(c.alacrity);
        EXPECT_NEAR(t.attack, c.attack, 2e-6);
        EXPECT_NEAR(t.decay, c.decay, 2e-6);
        EXPECT_EQ(t.sustain, c.sustain);
        EXPECT_NEAR(t.release, c.release, 2e-6);
    }

    // At 48 kHz Alacrity 0.5 becomes these per-sample steps in the started voice.
    WendlethornInstrumentKernel kernel;
    ASSERT_TRUE(kernel.allocate(256, 48000.0));
    setKnob(kernel, KnobAddress::Alacrity, 0.5f);
    kernel.noteOn(0, 60, 127);
    const SquareVoice& v = kernel.pool->voices[0];
    // The attack is a linear ramp: 0.10954 s is about 5258 samples, and 1 / 5258 = 0.00019018 per
    // sample.
    EXPECT_NEAR(v.attackInc, 0.00019018f, 1e-8);
    // Decay and release multiply the level each sample by a factor that reaches one thousandth
    // over the stated time. For the release of 0.2 s, or 9600 samples, that is exp(ln(0.001) /
    // 9600) = 0.9992807.
    EXPECT_NEAR(v.decayMul, 0.9994127f, 2e-7);
    EXPECT_EQ(v.sustainLevel, 0.5f);
    EXPECT_NEAR(v.releaseMul, 0.9992807f, 2e-7);

    // A change is heard from the next note on, not by the sounding one.
    setKnob(kernel, KnobAddress::Alacrity, 1.0f);
    float l[64];
    float r[64];
    // A render has to come between the change and the check, since that is when changed knobs are
    // picked up for sounding voices.
    kernel.render(l, r, 64);
    EXPECT_EQ(kernel.pool->voices[0].sustainLevel, 0.5f);
    kernel.noteOn(0, 62, 127);
    // The first note still sounds, so the second takes the next voice, and Alacrity 1 gives it a
    // sustain of 0.
    EXPECT_EQ(kernel.pool->voices[1].sustainLevel, 0.0f);
}

TEST(ModulationUpdate, UnchangedKnobsPushTheRecordOnlyOnce) {
    WendlethornInstrumentKernel kernel;
    ASSERT_TRUE(kernel.allocate(128, 48000.0));
    setKnobs(kernel, {{KnobAddress::Air, 0.5f}, {KnobAddress::Earth, 0.5f}});
    kernel.noteOn(0, 60, 100); // starts with the new pool's all-zero record
    EXPECT_EQ(kernel.pool->voices[0].noiseMix, 0.0);

    float l[128];
    float r[128];
    kernel.render(l, r, 128);
    const VoiceModulation expected = kernel.makeModulation();
    // An assertion that ends the test, because the next line dereferences the optional.
    ASSERT_TRUE(kernel.lastModulation.has_value());
    EXPECT_EQ(*kernel.lastModulation, expected);
    EXPECT_EQ(kernel.pool->modulation, expected);
    // Air 0.5 is squared to 0.25, while Earth 0.5 passes through unchanged.
    EXPECT_EQ(kernel.pool->voices[0].noiseMix, 0.25);
    EXPECT_EQ(kernel.pool->voices[0].subMix, 0.5);

    // A second call with the same knobs pushes nothing: what the voice and pool hold now stays.
    kernel.pool->modulation.subMix = 0.125;
    // The planted values differ from what the knobs give (0.125 against 0.5 and 0.75 against
    // 0.25), so any push would overwrite them and be seen.
    kernel.pool->voices[0].noiseMix = 0.75;
    kernel.render(l, r, 128);
    EXPECT_EQ(kernel.pool->modulation.subMix, 0.125);
    EXPECT_EQ(kernel.pool->voices[0].noiseMix, 0.75);

    // A changed knob pushes the whole record again, to the pool and every sounding voice.
    setKnob(kernel, KnobAddress::Air, 1.0f);
    kernel.render(l, r, 128);
    // The pool's subMix was left at 0.125, so equality here shows that fields whose knobs did not
    // move are written again too.
    EXPECT_EQ(kernel.pool->modulation, kernel.makeModulation());
    EXPECT_EQ(kernel.pool->voices[0].noiseMix, 1.0);
    EXPECT_EQ(kernel.pool->voices[0].subMix, 0.5);
}

TEST(ModulationUpdate, ReallocationPushesTheKnobRecordAgain) {
    // The new pool's record is all zeros; with unchanged knobs the first render after an
    // allocation must still bring the knobs' record to the voices.
    WendlethornInstrumentKernel kernel;
    setKnobs(kernel, {{KnobAddress::Air, 1.0f}, {KnobAddress::Fire, 1.0f}});
    float l[64];
    float r[64];
    ASSERT_TRUE(kernel.allocate(64, 48000.0));
    // Fills lastModulation, so that the second allocation has a remembered record to forget.
    kernel.render(l, r, 64);
    ASSERT_TRUE(kernel.allocate(64, 48000.0));
    // If the old record were still remembered, the next render would find it equal to the knobs'
    // record, push nothing and leave the new pool at zeros.
    EXPECT_FALSE(kernel.lastModulation.has_value());
    kernel.noteOn(0, 60, 100);
    kernel.render(l, r, 64);
    EXPECT_EQ(kernel.pool->modulation, kernel.makeModulation());
    EXPECT_EQ(kernel.pool->voices[0].noiseMix, 1.0);
    // The next note takes the record's stereo offset range.
    kernel.noteOn(0, 64, 100);
    EXPECT_EQ(kernel.pool->modulation.stereoDelayMax, 0.1);
}

TEST(ModulationUpdate, AKnobMovedAndMovedBackPushesEachRecord) {
    // The record is made again only when a knob's bits change, and then pushed if it differs.
    WendlethornInstrumentKernel kernel;
    ASSERT_TRUE(kernel.allocate(64, 48000.0));
    kernel.noteOn(0, 60, 100);
    float l[64];
    float r[64];
    // The third step returns to the first value, so the comparison has to be with the record
    // pushed last. The expected noise mixes are 0.25, 1 and 0.25.
    for (const float air : {0.5f, 1.0f, 0.5f}) {
        setKnob(kernel, KnobAddress::Air, air);
        kernel.pool->voices[0].noiseMix = -1.0; // a push overwrites it
        kernel.render(l, r, 64);
        EXPECT_EQ(kernel.pool->modulation, kernel.makeModulation());
        EXPECT_EQ(kernel.pool->voices[0].noiseMix, static_cast<double>(air) * air) << air;
    }
    // Unchanged bits push nothing, NaN included.
    setKnob(kernel, KnobAddress::Earth, std::numeric_limits<float>::quiet_NaN());
    kernel.render(l, r, 64);
    // NaN acts as 0, the value Earth had before, so the sub mix stays at 0.
    EXPECT_EQ(kernel.pool->voices[0].subMix, 0.0);
    // Comparing the knobs as floats would find NaN changed at every render, and a push would then
    // put this back to 0.
    kernel.pool->voices[0].subMix = 0.5;
    kernel.render(l, r, 64);
    EXPECT_EQ(kernel.pool->voices[0].subMix, 0.5);
}
