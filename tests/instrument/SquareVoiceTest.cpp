// The square voice: note life cycle, envelope, stereo offset and drain, determinism of its
// generator, pitch limits, filter design and band-limiting.
#include "InstrumentTestSupport.h"

#include "instrument/SquareVoice.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <cstring>
#include <limits>
#include <numbers>
#include <vector>

using namespace wendlethorn::instrument;
using namespace wendlethorn::instrument::test;

namespace {

// Drives SquareVoice directly, writing its public fields where an event or a known phase is needed
// and reading them back beside the rendered samples. A test prepares a voice, starts it, usually
// through startVoice, then renders it through runUntilFree, renderVoice or single-frame calls. The
// order matters because prepare, start and the stereo draw all advance one generator: a seed goes
// in before prepare, and a forced phase goes in after the start that would overwrite it. The
// band-limiting tests turn the rendered samples into a spectrum and compare its peaks.
constexpr double kRate = 48000.0;

// Times are in seconds and sustain is a level. The defaults hold at full level, so such a note
// sounds until it is released; a sustain of 0 makes a pluck. Tests fill it by position, so the
// field order matters.
struct Envelope {
    float attack = 0.01f;
    float decay = 0.1f;
    float sustain = 1.0f;
    float release = 0.05f;
};

// A prepared voice playing frequency with the given envelope and record, as the pool starts it.
void startVoice(SquareVoice& v, double frequency, const Envelope& e, const VoiceModulation& m,
                float gain = 1.0f) {
    // start comes first because it puts the designed resonance back to 0; applyModulation then
    // designs the filter for the new pitch. The stereo draw comes last, so its two generator steps
    // follow the six of start.
    v.start(frequency, gain, e.attack, e.decay, e.sustain, e.release);
    v.applyModulation(m);
    v.randomizeStereoDelay(m.stereoDelayMax);
}

// Turns on rotation, filter, noise, sub and stereo offset together, so that a test covers their
// interplay. LFO increments are cycles per frame: 0.5 / kRate is half a cycle a second, one turn
// in 96000 frames.
VoiceModulation everyFeature() {
    VoiceModulation m;
    m.rotationDepthCents = 25.0f;
    m.rotationLfoInc = 0.5 / kRate;
    m.filterQ = 4.0;
    m.noiseMix = 0.25;
    m.subMix = 0.5;
    m.stereoDelayMax = 0.02;
    m.subVibratoCents = 20.0f;
    m.subLfoInc = 1.4 / kRate;
    m.noiseTremolo = 1.0;
    m.noiseLfoInc = 0.4 / kRate;
    return m;
}

// Frames rendered (in blocks of block) until the voice is no longer active; -1 if it still
// sounds after limit frames. Also tracks that only the delayed channel sounds while draining.
struct LifeReport {
    // Counted in whole blocks, so it can exceed the true end by up to a block.
    std::int64_t framesUntilFree = -1;
    // Set only when a render call begins with the voice already draining.
    bool drained = false;
    // Starts true, so it means something only together with drained.
    bool directChannelSilentWhileDraining = true;
};

// The limit is rounded up to whole blocks: 48000 frames in blocks of 256 take 188 calls, 48128
// frames.
LifeReport runUntilFree(SquareVoice& v, std::int64_t limit, std::int64_t block = 256) {
    LifeReport r;
    std::vector<float> l(static_cast<std::size_t>(block));
    std::vector<float> rr(static_cast<std::size_t>(block));
    for (std::int64_t done = 0; done < limit; done += block) {
        // Read before rendering, because the block in which the fade ends still holds sound on the
        // direct channel. Only blocks that begin in the drain are judged.
        const bool wasDraining = v.draining;
        // A render call can leave the buffers untouched, so samples from the previous block must
        // be cleared before silence is tested.
        std::fill(l.begin(), l.end(), 0.0f);
        std::fill(rr.begin(), rr.end(), 0.0f);
        v.render(l.data(), rr.data(), block);
        if (wasDraining) {
            r.drained = true;
            const auto& direct = v.delayLeft ? rr : l;
            if (std::any_of(direct.begin(), direct.end(), [](float s) { return s != 0.0f; })) {
                r.directChannelSilentWhileDraining = false;
            }
        }
        if (!v.active) {
            r.framesUntilFree = done + block;
            return r;
        }
    }
    return r;
}

// Gives the generator state after n draws from seed, the reference for counting how many draws a
// voice call makes.
std::uint64_t stepsFrom(std::uint64_t seed, int n) {
    for (int i = 0; i < n; ++i) {
        seed = wendlethorn::common::xorshiftStep(seed);
    }
    return seed;
}

// Keeps the top 53 bits, which a double holds exactly, and scales them into 0 up to but not
// including 1. A state with only its top bit set gives 2^52 * 2^-53 = 0.5.
double unitOf(std::uint64_t state) {
    return static_cast<double>(state >> 11) * 0x1p-53;
}

} // namespace

TEST(SquareVoice, FreshVoiceIsSilent) {
    SquareVoice unprepared;
    SquareVoice prepared;
    prepared.prepare(kRate);
    // Filled with 0.5 rather than 0, so that a call that writes zeros is told apart from one that
    // writes nothing.
    std::vector<float> l(256, 0.5f);
    std::vector<float> r(256, 0.5f);
    for (SquareVoice* v : {&unprepared, &prepared}) {
        EXPECT_FALSE(v->active);
        v->render(l.data(), r.data(), 256);
    }
    // An unprepared voice stays silent even when told to sound: it has no delay line.
    unprepared.active = true;
    unprepared.randomizeStereoDelay(0.1);
    unprepared.render(l.data(), r.data(), 256);
    EXPECT_TRUE(std::all_of(l.begin(), l.end(), [](float s) { return s == 0.5f; }));
    EXPECT_TRUE(std::all_of(r.begin(), r.end(), [](float s) { return s == 0.5f; }));
    // A tenth of a second at kRate is 4800 frames, plus one.
    EXPECT_EQ(prepared.delayCapacity, 4801);
}

TEST(SquareVoice, HeldNoteAtFullSustainSoundsUntilReleasedThenFadesAndDrains) {
    SquareVoice v;
    v.prepare(kRate);
    VoiceModulation m;
    m.filterQ = 2.0;
    m.stereoDelayMax = 0.05;
    startVoice(v, 220.0, Envelope{}, m);
    ASSERT_GT(v.delaySamples, 0);

    // Five seconds held: still sounding, at the sustain level.
    EXPECT_EQ(runUntilFree(v, 5 * 48000).framesUntilFree, -1);
    EXPECT_TRUE(v.active);
    EXPECT_EQ(v.env, 1.0f);

    // After release: 60 dB down over the release time, then the delayed side plays out.
    v.releasing = true;
    const LifeReport r = runUntilFree(v, 48000);
    // 2400 frames. The bounds below allow one block of slack downwards and two upwards, since both
    // the end of the fade and the end of the drain are seen only at block granularity.
    const std::int64_t fadeFrames = static_cast<std::int64_t>(0.05 * kRate);
    EXPECT_GE(r.framesUntilFree, fadeFrames + v.delaySamples - 256);
    EXPECT_LE(r.framesUntilFree, fadeFrames + 256 + v.delaySamples + 256);
    EXPECT_TRUE(r.drained);
    EXPECT_TRUE(r.directChannelSilentWhileDraining);
    EXPECT_LT(v.env, 0.001f);
}

TEST(SquareVoice, PluckEndsByItselfAfterItsDecay) {
    SquareVoice v;
    v.prepare(kRate);
    // The 2 s release alone would outlast the 48000-frame limit, so an end within the limit can
    // only come from the decay. The expected end is 0.061 * 48000 = 2928 frames, with no offset to
    // drain afterwards.
    startVoice(v, 330.0, Envelope{0.001f, 0.06f, 0.0f, 2.0f}, VoiceModulation{});
    EXPECT_EQ(v.delaySamples, 0);
    const LifeReport r = runUntilFree(v, 48000);
    EXPECT_FALSE(v.releasing); // no note-off was needed
    const auto decayEnd = static_cast<std::int64_t>((0.001 + 0.06) * kRate);
    EXPECT_GE(r.framesUntilFree, decayEnd - 256);
    EXPECT_LE(r.framesUntilFree, decayEnd + 512);
}

TEST(SquareVoice, NeverEndsDuringItsAttack) {
    // Sustain 0 but a slow attack: the level starts below the end threshold and must not end it.
    SquareVoice v;
    v.prepare(kRate);
    startVoice(v, 330.0, Envelope{1.0f, 0.06f, 0.0f, 2.0f}, VoiceModulation{});
    std::vector<float> l(16);
    std::vector<float> r(16);
    // Sixteen of the attack's 48000 frames bring the level to only about 0.00033.
    v.render(l.data(), r.data(), 16);
    EXPECT_LT(v.env, 0.001f);
    EXPECT_TRUE(v.active);
}

TEST(SquareVoice, ReleaseDuringAttackFadesFromTheLevelReached) {
    SquareVoice v;
    v.prepare(kRate);
    startVoice(v, 220.0, Envelope{1.0f, 0.1f, 1.0f, 0.5f}, VoiceModulation{});
    (void)renderVoice(v, 12000);
    const float reached = v.env;
    // 12000 of the 48000 attack frames have passed, a quarter of a linear rise.
    EXPECT_NEAR(reached, 0.25f, 1e-3f);
    EXPECT_TRUE(v.inAttack);

    v.releasing = true;
    float previous = reached;
    std::vector<float> l(1);
    std::vector<float> r(1);
    for (int i = 0; i < 2000; ++i) {
        v.render(l.data(), r.data(), 1);
        // Single-frame calls expose each step: every frame multiplies the level once by
        // releaseMul, and the first starts from the level reached, not from full level. The 2000
        // frames are well inside the 24000-frame release, so the voice does not end meanwhile.
        ASSERT_EQ(v.env, previous * v.releaseMul) << "frame " << i;
        previous = v.env;
    }
    EXPECT_LT(v.env, reached);
}

TEST(SquareVoice, ZeroOffsetGivesEqualChannelsAndNoDrain) {
    SquareVoice v;
    v.prepare(kRate);
    VoiceModulation m = everyFeature();
    m.stereoDelayMax = 0.0;
    // Attack and decay last 1008 frames together, so the note ends within the 4096 rendered and
    // the test can also see that no drain follows.
    startVoice(v, 440.0, Envelope{0.001f, 0.02f, 0.0f, 0.02f}, m);
    EXPECT_EQ(v.delaySamples, 0);
    const Stereo out = renderVoice(v, 4096);
    EXPECT_EQ(out.left, out.right);
    EXPECT_TRUE(std::any_of(out.left.begin(), out.left.end(), [](float s) { return s != 0.0f; }));
    EXPECT_FALSE(v.active);
    EXPECT_FALSE(v.draining);
}

TEST(SquareVoice, OffsetDelaysOneChannelByTheDrawnSamples) {
    SquareVoice v;
    v.prepare(kRate);
    VoiceModulation m;
    m.stereoDelayMax = 0.1;
    startVoice(v, 440.0, Envelope{}, m);
    const auto d = static_cast<std::size_t>(v.delaySamples);
    ASSERT_GT(d, 0u);
    // The offset stays within 4800 frames, so at least 7200 frames remain in which the two
    // channels can be compared.
    const Stereo out = renderVoice(v, 12000);
    const auto& delayed = v.delayLeft ? out.left : out.right;
    const auto& direct = v.delayLeft ? out.right : out.left;
    for (std::size_t i = 0; i < d; ++i) {
        ASSERT_EQ(delayed[i], 0.0f) << i;
    }
    for (std::size_t i = d; i < delayed.size(); ++i) {
        // Exact equality holds because the late channel is a plain copy of the direct one, with no
        // interpolation or separate gain.
        ASSERT_EQ(delayed[i], direct[i - d]) << i;
    }
}

TEST(SquareVoice, SameSeedAndCallsGiveBitIdenticalOutput) {
    const auto play = [](std::uint64_t seed) {
        SquareVoice v;
        // Set before prepare, which already takes a draw; set later, the noise tremolo phase would
        // not follow the seed.
        v.rngState = seed;
        v.prepare(kRate);
        startVoice(v, 261.6, Envelope{0.005f, 0.2f, 0.4f, 0.1f}, everyFeature(), 0.6f);
        Stereo first = renderVoice(v, 6000, 100);
        v.releasing = true;
        Stereo tail = renderVoice(v, 6000, 77);
        first.left.insert(first.left.end(), tail.left.begin(), tail.left.end());
        first.right.insert(first.right.end(), tail.right.begin(), tail.right.end());
        return first;
    };
    const Stereo a = play(0x1234);
    const Stereo b = play(0x1234);
    const Stereo c = play(0x1235);
    // Stops the test on unequal lengths, since memcmp below would read past the shorter buffer.
    ASSERT_EQ(a.left.size(), b.left.size());
    EXPECT_EQ(std::memcmp(a.left.data(), b.left.data(), a.left.size() * sizeof(float)), 0);
    EXPECT_EQ(std::memcmp(a.right.data(), b.right.data(), a.right.size() * sizeof(float)), 0);
    EXPECT_NE(a.left, c.left);
}

TEST(SquareVoice, StartDrawsSixAndStereoOffsetTwo) {
    const std::uint64_t seed = 0xfeedbeef12345ULL;
    SquareVoice v;
    v.rngState = seed;
    v.prepare(kRate); // one draw: the noise tremolo phase
    EXPECT_EQ(v.rngState, stepsFrom(seed, 1));
    EXPECT_EQ(v.noiseLfoPhase, unitOf(stepsFrom(seed, 1)));

    v.start(440.0, 1.0f, 0.1f, 0.1f, 1.0f, 0.1f);
    // One draw from prepare plus six from start. The phases checked below take steps 2 to 7 in the
    // order of the array, so reordering the draws inside start breaks this test.
    EXPECT_EQ(v.rngState, stepsFrom(seed, 7));
    const double draws[] = {v.phase0, v.phase1, v.phase2, v.lfoPhase, v.subPhase, v.subLfoPhase};
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(draws[i], unitOf(stepsFrom(seed, 2 + i))) << i;
    }

    v.randomizeStereoDelay(0.1);
    EXPECT_EQ(v.rngState, stepsFrom(seed, 9));
    // Step 8 sets the length, truncated to whole frames: a draw of 0.5 gives 2400. Step 9 picks
    // the side, and a value below one half delays the left channel.
    EXPECT_EQ(v.delaySamples, static_cast<std::int64_t>(0.1 * kRate * unitOf(stepsFrom(seed, 8))));
    EXPECT_EQ(v.delayLeft, unitOf(stepsFrom(seed, 9)) < 0.5);

    // A second note draws six more: the generator is never reset.
    v.start(440.0, 1.0f, 0.1f, 0.1f, 1.0f, 0.1f);
    EXPECT_EQ(v.rngState, stepsFrom(seed, 15));
}

// The upper limit follows the prepared rate: 0.45 * 8000 = 3600, so 5000 Hz is cut to 3600 while
// 3600 and 3599 pass unchanged. Negative and NaN requests end at the 0.1 Hz floor, which keeps
// every increment positive and finite.
TEST(SquareVoice, FrequencyIsLimitedToTheFloorAndFortyFivePercentOfTheRate) {
    struct Case {
        double rate, asked, plays;
    };
    const Case cases[] = {
        {48000.0, 0.05, 0.1},        {48000.0, -5.0, 0.1},         {48000.0, 8.1757989, 8.1757989},
        {8000.0, 5000.0, 3600.0},    {8000.0, 3600.0, 3600.0},     {8000.0, 3599.0, 3599.0},
        {48000.0, 30000.0, 21600.0}, {48000.0, std::nan(""), 0.1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.asked);
        SquareVoice v;
        v.prepare(c.rate);
        v.start(c.asked, 1.0f, 0.1f, 0.1f, 1.0f, 0.1f);
        EXPECT_EQ(v.baseFrequency, c.plays);
        EXPECT_EQ(v.inc0, c.plays / c.rate);
        EXPECT_EQ(v.subInc, c.plays * 0.5 / c.rate);
    }
}

TEST(SquareVoice, StaticDetuneSpreadsTheOuterSquaresByTheCents) {
    SquareVoice v;
    v.prepare(kRate);
    VoiceModulation m;
    m.staticDetuneCents = 25.0f;
    startVoice(v, 440.0, Envelope{}, m);
    const double b = 440.0 / kRate;
    EXPECT_EQ(v.inc0, b);
    // Each ratio is arranged to exceed 1: inc2 lies above the note and inc1 below it by the same
    // factor, about 1.01454. For 440 Hz that is roughly 446.4 and 433.7 Hz.
    EXPECT_NEAR(v.inc2 / b, std::pow(2.0, 25.0 / 1200.0), 1e-12);
    EXPECT_NEAR(b / v.inc1, std::pow(2.0, 25.0 / 1200.0), 1e-12);
}

TEST(SquareVoice, RotationSwingsTheThreeSquaresAroundTheNoteAThirdOfACycleApart) {
    SquareVoice v;
    v.prepare(kRate);
    VoiceModulation m;
    m.rotationDepthCents = 25.0f;
    m.rotationLfoInc = 1.0 / 480.0;
    startVoice(v, 480.0, Envelope{}, m);
    // Overrides the random phase drawn by start, so that frame numbers map to known LFO angles.
    v.lfoPhase = 0.0;
    const double b = 480.0 / kRate;
    // The swing uses the linear form of cents, about 0.01444, instead of a power of two. This
    // makes it symmetric around the note.
    const double depth = 25.0 * std::log(2.0) / 1200.0;

    std::array<std::vector<double>, 3> incs;
    std::vector<float> l(1);
    std::vector<float> r(1);
    for (int i = 0; i < 480; ++i) {
        v.render(l.data(), r.data(), 1);
        incs[0].push_back(v.inc0);
        incs[1].push_back(v.inc1);
        incs[2].push_back(v.inc2);
        // Three sines a third of a cycle apart sum to zero, so the mean pitch stays on the note at
        // every frame.
        ASSERT_NEAR((v.inc0 + v.inc1 + v.inc2) / 3.0, b, 1e-15) << i;
    }
    // One LFO cycle is 480 frames, so 90 degrees is frame 120 and 210 degrees is frame 280; -30
    // degrees is the same as 330, frame 440.
    const std::ptrdiff_t peaks[] = {120, 440, 280}; // 90, -30 and 210 degrees of the LFO
    for (std::size_t k = 0; k < 3; ++k) {
        SCOPED_TRACE(k);
        const auto [lo, hi] = std::minmax_element(incs[k].begin(), incs[k].end());
        EXPECT_NEAR(*hi, b * (1.0 + depth), 1e-12);
        EXPECT_NEAR(*lo, b * (1.0 - depth), 1e-12);
        EXPECT_NEAR(static_cast<double>(hi - incs[k].begin()), static_cast<double>(peaks[k]), 1.0);
    }
}

TEST(SquareVoice, SubVibratoIsATriangleOfItsDepthInCents) {
    SquareVoice v;
    v.prepare(kRate);
    VoiceModulation m;
    m.subMix = 1.0;
    m.subVibratoCents = 20.0f;
    m.subLfoInc = 1.0 / 400.0;
    startVoice(v, 480.0, Envelope{}, m);
    v.subLfoPhase = 0.0;
    const double depth = 20.0 * std::log(2.0) / 1200.0;
    std::vector<float> l(1);
    std::vector<float> r(1);
    std::vector<double> steps;
    for (int i = 0; i < 400; ++i) {
        const double before = v.subPhase;
        v.render(l.data(), r.data(), 1);
        double step = v.subPhase - before;
        // The phase wraps at 1, which makes the difference negative once a cycle: 0.999 to 0.004
        // gives -0.995, and adding 1 restores the step of 0.005.
        if (step < 0.0) {
            step += 1.0;
        }
        // subInc stays at the unmodulated increment, so this is the relative pitch deviation, 0 on
        // the note.
        steps.push_back(step / v.subInc - 1.0);
    }
    EXPECT_NEAR(steps[0], -depth, 1e-9);  // LFO at 0: lowest
    EXPECT_NEAR(steps[100], 0.0, 1e-9);   // a quarter: the note
    EXPECT_NEAR(steps[200], depth, 1e-9); // half: highest
    EXPECT_NEAR(steps[300], 0.0, 1e-9);
    // An eighth of a cycle separates the shapes: a triangle is at half depth here, a cosine would
    // be at about 0.71 of it.
    EXPECT_NEAR(steps[50], -depth / 2.0, 1e-9); // straight lines between
}

TEST(SquareVoice, FullNoiseTremoloSwingsTheNoiseBetweenSilenceAndFullLevel) {
    // The tremolo LFO alternates between its peak (0.25 of a cycle) and its trough (0.75).
    const auto play = [](double tremolo) {
        SquareVoice v;
        v.prepare(kRate);
        VoiceModulation m;
        m.noiseMix = 1.0;
        m.noiseTremolo = tremolo;
        m.noiseLfoInc = 0.5;
        startVoice(v, 440.0, Envelope{0.0f, 1.0f, 1.0f, 1.0f}, m);
        // With half a cycle per frame, even frames fall on the peak and odd frames on the trough.
        // Both runs start from the default generator state and make the same calls, so their noise
        // matches sample for sample.
        v.noiseLfoPhase = 0.25;
        return renderVoice(v, 64).left;
    };
    const std::vector<float> swung = play(1.0);
    const std::vector<float> plain = play(0.0);
    for (std::size_t i = 0; i < swung.size(); i += 2) {
        EXPECT_EQ(swung[i], plain[i]) << i;
        EXPECT_EQ(swung[i + 1], 0.0f) << i + 1;
    }
    EXPECT_TRUE(std::any_of(plain.begin(), plain.end(), [](float s) { return s != 0.0f; }));
}

TEST(SquareVoice, FilterIsRedesignedOnlyForANewPositiveResonanceOrANewNote) {
    SquareVoice v;
    v.prepare(kRate);
    VoiceModulation m;
    m.filterQ = 5.0;
    startVoice(v, 1000.0, Envelope{}, m);

    const double w = 2.0 * std::numbers::pi * 1000.0 / kRate;
    const double alpha = std::sin(w) / (2.0 * 5.0);
    // The factor Q in the numerator cancels the one in alpha, so fb0 is sin(w) / 2 / (1 + alpha),
    // about 0.0644 here. The middle numerator coefficient is zero, which is why only fb0 and fb2
    // are checked.
    EXPECT_DOUBLE_EQ(v.fb0, 5.0 * alpha / (1.0 + alpha));
    EXPECT_DOUBLE_EQ(v.fb2, -v.fb0);
    EXPECT_DOUBLE_EQ(v.fa1, -2.0 * std::cos(w) / (1.0 + alpha));
    EXPECT_DOUBLE_EQ(v.fa2, (1.0 - alpha) / (1.0 + alpha));

    // Peak gain at the note equals the resonance.
    const std::complex<double> z1 = std::polar(1.0, -w);
    const std::complex<double> h = (v.fb0 + v.fb2 * z1 * z1) / (1.0 + v.fa1 * z1 + v.fa2 * z1 * z1);
    EXPECT_NEAR(std::abs(h), 5.0, 1e-9);

    const double designed = v.fb0;
    v.fb0 = 123.0; // marks whether a redesign happens
    // 5.0 is the resonance already designed; 0, negative and NaN values must leave both the
    // coefficients and the stored resonance alone.
    for (const double q : {5.0, 0.0, -1.0, std::nan("")}) {
        v.setFilterQ(q);
        EXPECT_EQ(v.fb0, 123.0) << q;
        EXPECT_EQ(v.filterQ, 5.0);
    }
    // A new note resets the designed resonance, so the same Q designs again for its pitch.
    v.start(1000.0, 1.0f, 0.1f, 0.1f, 1.0f, 0.1f);
    EXPECT_EQ(v.filterQ, 0.0);
    v.setFilterQ(5.0);
    EXPECT_EQ(v.fb0, designed);
    EXPECT_EQ(v.fz1, 0.0);
}

// Band-limiting: a windowed DFT of a high note. Components within a few bins of a harmonic of
// the note are the note; everything else is aliasing.
namespace {

// Magnitudes are not normalised, so only ratios between bins mean anything. Bin k lies at k *
// binHz, which is about 5.86 Hz per bin for 8192 samples at kRate.
struct Spectrum {
    std::vector<double> magnitude;
    double binHz;
};

// A direct transform whose cost grows with the square of the length, so inputs should stay at a
// few thousand samples. It needs at least two, because the window divides by n - 1.
Spectrum spectrumOf(const std::vector<float>& x, double rate) {
    const std::size_t n = x.size();
    std::vector<double> cosTable(n);
    std::vector<double> sinTable(n);
    std::vector<double> windowed(n);
    for (std::size_t i = 0; i < n; ++i) {
        const double a = 2.0 * std::numbers::pi * static_cast<double>(i) / static_cast<double>(n);
        cosTable[i] = std::cos(a);
        sinTable[i] = std::sin(a);
        // Blackman-Harris: side lobes 92 dB down, so leakage cannot pass for aliasing.
        const double b =
            2.0 * std::numbers::pi * static_cast<double>(i) / static_cast<double>(n - 1);
        const double window = 0.35875 - 0.48829 * std::cos(b) + 0.14128 * std::cos(2.0 * b) -
                              0.01168 * std::cos(3.0 * b);
        windowed[i] = window * static_cast<double>(x[i]);
    }
    Spectrum s{std::vector<double>(n / 2), rate / static_cast<double>(n)};
    for (std::size_t k = 0; k < n / 2; ++k) {
        double re = 0.0;
        double im = 0.0;
        std::size_t idx = 0;
        for (std::size_t i = 0; i < n; ++i) {
            re += windowed[i] * cosTable[idx];
            im -= windowed[i] * sinTable[idx];
            // Walks the one-turn tables at i * k modulo n without calling sin or cos again. As k
            // is below n / 2, a single subtraction is enough: n = 8 and k = 3 visits 0, 3, 6, 1,
            // 4, 7, 2, 5.
            idx += k;
            if (idx >= n) {
                idx -= n;
            }
        }
        s.magnitude[k] = std::hypot(re, im);
    }
    return s;
}

// Strongest non-harmonic component below topHz relative to the fundamental, in dB.
double worstAliasDb(const std::vector<float>& x, double rate, double f, double topHz) {
    const Spectrum s = spectrumOf(x, rate);
    // Wider than the window's main lobe, which reaches four bins to each side, so a harmonic's own
    // skirt is not taken for an alias. The loop also starts here, to skip the lobe around 0 Hz.
    constexpr double kGuardBins = 6.0;
    double fundamental = 0.0;
    double worst = 0.0;
    for (std::size_t k = static_cast<std::size_t>(kGuardBins); k < s.magnitude.size(); ++k) {
        const double hz = static_cast<double>(k) * s.binHz;
        const double harmonic = std::round(hz / f);
        const bool nearHarmonic =
            harmonic >= 1.0 && std::fabs(hz - harmonic * f) <= kGuardBins * s.binHz;
        if (nearHarmonic && harmonic == 1.0) {
            fundamental = std::max(fundamental, s.magnitude[k]);
        }
        if (!nearHarmonic && hz < topHz) {
            worst = std::max(worst, s.magnitude[k]);
        }
    }
    return 20.0 * std::log10(worst / fundamental);
}

constexpr std::size_t kDftSize = 8192;
// Frames dropped from the front of both signals, so the filter's start-up transient stays out of
// the spectrum.
constexpr std::size_t kSettle = 512;
const double kHighNote = 440.0 * std::pow(2.0, 26.0 / 12.0); // MIDI note 95, about 1975.5 Hz

// The voice's output for one square (all three in phase), with the given filter resonance
// (0 leaves the filter transparent), and the same oscillator without band-limiting through
// the same filter.
struct HighNote {
    std::vector<float> voice;
    std::vector<float> naive;
};

HighNote playHighNote(double filterQ) {
    SquareVoice v;
    v.prepare(kRate);
    VoiceModulation m;
    m.filterQ = filterQ;
    // No attack and full sustain keep the level constant; a moving envelope would spread energy
    // around the harmonics.
    startVoice(v, kHighNote, Envelope{0.0f, 1.0f, 1.0f, 1.0f}, m);
    // Replaces the random phases, so that the three squares coincide and act as one.
    v.phase1 = v.phase0;
    v.phase2 = v.phase0;
    const Stereo out = renderVoice(v, kDftSize + kSettle);

    HighNote h;
    h.voice.assign(out.left.begin() + kSettle, out.left.end());
    double phase = 0.0;
    double z1 = 0.0;
    double z2 = 0.0;
    for (std::size_t i = 0; i < kDftSize + kSettle; ++i) {
        const double x = phase < 0.5 ? 1.0 : -1.0;
        // Runs the voice's own coefficients, so the two signals differ in the oscillator's edges
        // and not in the filtering. Starting phase and overall level need not match, because each
        // signal is measured against its own fundamental.
        const double y = v.fb0 * x + z1;
        z1 = z2 - v.fa1 * y;
        z2 = v.fb2 * x - v.fa2 * y;
        if (i >= kSettle) {
            h.naive.push_back(static_cast<float>(y));
        }
        phase += kHighNote / kRate;
        if (phase >= 1.0) {
            phase -= 1.0;
        }
    }
    return h;
}

} // namespace

TEST(SquareVoiceBandLimit, OscillatorAliasesStayFortyDecibelsDownInTheAudibleBand) {
    // The squares alone (transparent filter). The two-sample correction works on the aliases
    // that fold down into the audible band; those folding back to just under Nyquist
    // (above about 18 kHz for this note) are only partly suppressed, so the bound is
    // measured up to 16 kHz.
    const HighNote h = playHighNote(0.0);
    const double blep = worstAliasDb(h.voice, kRate, kHighNote, 16000.0);
    // Harmonic 23 of the note lies at about 45437 Hz and folds to 2563 Hz. At 1/23 of the
    // fundamental it is only some 27 dB down, so a square with hard edges must miss the bound.
    const double naive = worstAliasDb(h.naive, kRate, kHighNote, 16000.0);
    EXPECT_LE(blep, -40.0);
    EXPECT_GT(naive, -40.0) << "the measure must catch a naive square";
}

TEST(SquareVoiceBandLimit, VoiceAliasesStayFortyDecibelsDownAcrossTheWholeBand) {
    // The voice as heard: through its bandpass at the widest setting (resonance 0.5).
    const HighNote h = playHighNote(0.5);
    // Half the rate as the upper limit lets every bin of the spectrum count, including those just
    // below Nyquist.
    const double blep = worstAliasDb(h.voice, kRate, kHighNote, kRate / 2.0);
    const double naive = worstAliasDb(h.naive, kRate, kHighNote, kRate / 2.0);
    EXPECT_LE(blep, -40.0);
    EXPECT_GT(naive, -40.0) << "the measure must catch a naive square";
}

TEST(SquareVoice, SubOscillatorPlaysAnOctaveDown) {
    SquareVoice v;
    v.prepare(kRate);
    VoiceModulation m;
    m.subMix = 1.0;
    startVoice(v, 1000.0, Envelope{0.0f, 1.0f, 1.0f, 1.0f}, m);
    const Stereo out = renderVoice(v, 4096);
    const Spectrum s = spectrumOf(out.left, kRate);
    // Skips the first four bins, where a constant offset would show, but still counts the index
    // from bin 0. At about 11.7 Hz per bin, 500 Hz falls between bins 42 and 43, hence the
    // tolerance of two bins.
    const auto peak = static_cast<double>(
        std::max_element(s.magnitude.begin() + 4, s.magnitude.end()) - s.magnitude.begin());
    EXPECT_NEAR(peak * s.binHz, 500.0, 2.0 * s.binHz);
}
