// The engine's block render: mixing, echo with cross-bleed, soft clip, non-finite samples,
// block splitting, and no allocation on the render path.
#include "InstrumentTestSupport.h"

#include "instrument/InstrumentVoicePool.h"
#include "instrument/KnobMapping.h"
#include "instrument/WendlethornInstrumentKernel.h"
#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <vector>

using namespace wendlethorn::instrument;
using namespace wendlethorn::instrument::test;

namespace {

// Drives the engine kernel directly and compares what it writes with references that follow from
// the knobs. dryReference builds the plain sum of the voices, and two tests derive from it what
// the echo and the soft clip must produce; others pit two identically prepared kernels against
// each other, so that one changed condition explains a difference. A kernel is allocated first,
// then usually given knobs and, where the echo's glide would disturb the result, run silent
// through settleEchoAtZero before the part under test. Some checks read or plant kernel and voice
// state between renders.
constexpr double kRate = 48000.0;

struct NoteOn {
    std::uint8_t channel, note, velocity;
};

// The voices alone, as the engine starts them (before its first render) and then renders
// them, with no echo and no clip: the dry sum the engine's output is built from.
Stereo dryReference(const KnobValues& knobs, const std::vector<NoteOn>& notes, std::int64_t frames,
                    std::int64_t block) {
    InstrumentVoicePool pool(kRate);
    for (const NoteOn& n : notes) {
        pool.noteOn(n.channel, n.note, n.velocity, envelopeForAlacrity(knobs.alacrity));
    }
    // The modulation is set after the notes have started, as happens when notes arrive before the
    // engine's first render, so each voice starts with the pool's initial record and is then moved
    // to the one the knobs ask for.
    pool.modulation = makeModulation(knobs, kRate);
    for (auto& v : pool.voices) {
        if (v.active) {
            v.applyModulation(pool.modulation);
        }
    }
    Stereo out{std::vector<float>(static_cast<std::size_t>(frames)),
               std::vector<float>(static_cast<std::size_t>(frames))};
    for (std::int64_t done = 0; done < frames; done += block) {
        const std::int64_t n = std::min(block, frames - done);
        for (auto& v : pool.voices) {
            v.render(out.left.data() + done, out.right.data() + done, n);
        }
    }
    return out;
}

const std::vector<NoteOn> kChord{{0, 48, 90}, {0, 55, 127}, {2, 64, 70}};

// Runs silence through the engine until the echo's glide toward a time of 0 has settled.
void settleEchoAtZero(WendlethornInstrumentKernel& k) {
    // Dispersion 0 asks for an echo time of 0, and each sample keeps about 0.9999 of the remaining
    // distance. Over 480000 samples that leaves about e^-48 of it, so even a delay of 12000
    // samples shrinks to roughly 1.7e-17, far below the 1e-12 demanded.
    setKnob(k, KnobAddress::Dispersion, 0.0f);
    (void)renderKernel(k, 10 * 48000, 4096);
    // A failed ASSERT leaves only this helper, not the test that called it.
    ASSERT_LT(k.delayL.currentDelay * kRate, 1e-12);
}

} // namespace

TEST(InstrumentRender, ZeroFramesChangeNothing) {
    WendlethornInstrumentKernel k;
    ASSERT_TRUE(k.allocate(256, kRate));
    k.noteOn(0, 60, 100);
    // Values that an echo step would change, planted so that a sample processed by mistake shows.
    k.lastWetL = 0.3f;
    k.lastWetR = -0.2f;
    const SquareVoice& v = k.pool->voices[0];
    const float env = v.env;
    const std::uint64_t rng = v.rngState;
    const double phase = v.phase0;
    std::vector<float> l(8, 7.0f);
    std::vector<float> r(8, 7.0f);
    // Zero and negative counts must both return before the knobs are pushed, the voices advance or
    // the buffers are written.
    for (const std::int64_t n : {std::int64_t{0}, std::int64_t{-5}}) {
        k.render(l.data(), r.data(), n);
        EXPECT_EQ(l, std::vector<float>(8, 7.0f));
        EXPECT_EQ(r, std::vector<float>(8, 7.0f));
        EXPECT_FALSE(k.lastModulation.has_value()); // no knob change pushed
        EXPECT_EQ(k.lastWetL, 0.3f);
        EXPECT_EQ(k.lastWetR, -0.2f);
        EXPECT_EQ(v.env, env);
        EXPECT_EQ(v.rngState, rng);
        EXPECT_EQ(v.phase0, phase);
    }
}

TEST(InstrumentRender, WaterZeroGivesTheClippedDrySum) {
    WendlethornInstrumentKernel k;
    ASSERT_TRUE(k.allocate(256, kRate));
    setKnobs(k, {{KnobAddress::Water, 0.0f},
                 {KnobAddress::Earth, 0.5f},
                 {KnobAddress::Air, 0.3f},
                 {KnobAddress::Alacrity, 0.2f},
                 {KnobAddress::Chemistry, 1.0f},
                 {KnobAddress::Dispersion, 0.3f}});
    for (const NoteOn& n : kChord) {
        k.noteOn(n.channel, n.note, n.velocity);
    }
    const Stereo out = renderKernel(k, 8192);
    const Stereo dry = dryReference(k.knobValues(), kChord, 8192, 256);
    for (std::size_t i = 0; i < out.left.size(); ++i) {
        ASSERT_TRUE(withinClipBound(out.left[i], dry.left[i])) << i;
        ASSERT_TRUE(withinClipBound(out.right[i], dry.right[i])) << i;
    }
    EXPECT_GT(*std::max_element(out.left.begin(), out.left.end()), 0.05f);
    EXPECT_EQ(k.delayL.feedback, 0.0f);
}

TEST(InstrumentRender, SettledZeroEchoTimeOnlyRaisesTheLevel) {
    // With an echo time of 0 each line returns its own input of the same sample and what the
    // feedback writes is never read again: Water 1 multiplies the dry sum by 1.7.
    WendlethornInstrumentKernel k;
    ASSERT_TRUE(k.allocate(256, kRate));
    setKnobs(k, {{KnobAddress::Water, 1.0f}, {KnobAddress::Chemistry, 0.0f}});
    settleEchoAtZero(k);
    for (const NoteOn& n : kChord) {
        k.noteOn(n.channel, n.note, n.velocity);
    }
    const Stereo out = renderKernel(k, 4096);
    EXPECT_EQ(k.delayL.feedback, 0.7f);
    EXPECT_EQ(k.delayR.feedback, 0.7f);
    const Stereo dry = dryReference(k.knobValues(), kChord, 4096, 256);
    for (std::size_t i = 0; i < out.left.size(); ++i) {
        // A dry sample of 0.4 becomes 0.4 + 0.28 = 0.68 before the clip, which gives tanh(0.17),
        // about 0.168.
        ASSERT_TRUE(withinClipBound(out.left[i], dry.left[i] + 0.7f * dry.left[i])) << i;
        ASSERT_TRUE(withinClipBound(out.right[i], dry.right[i] + 0.7f * dry.right[i])) << i;
    }
}

// Checks the glide at two points against its closed form. From 0 toward a target of 1 s the delay
// after n samples is 1 - 0.9999^n, which is about 0.0253 s after 256 samples and about 0.632 s
// after 10000.
TEST(InstrumentRender, EchoTimeGlidesToANewDispersion) {
    WendlethornInstrumentKernel k;
    ASSERT_TRUE(k.allocate(256, kRate));
    // A new engine's lines start from 0.25 s, headed for 0.5 s until the first render.
    EXPECT_EQ(k.delayL.currentDelay, 0.25);
    EXPECT_EQ(k.delayL.targetDelay, 0.5);
    settleEchoAtZero(k);

    setKnob(k, KnobAddress::Dispersion, 1.0f);
    (void)renderKernel(k, 256);
    EXPECT_EQ(k.delayL.targetDelay, 1.0);
    // The factor is widened from its 32-bit value, which is not exactly 0.9999. Over 256 samples
    // the difference grows to about 4e-6, more than the tolerance here, so a plain 64-bit 0.9999
    // would fail.
    EXPECT_NEAR(k.delayL.currentDelay, 1.0 - std::pow(static_cast<double>(0.9999f), 256), 1e-6);
    EXPECT_EQ(k.delayR.currentDelay, k.delayL.currentDelay);
    (void)renderKernel(k, 10000 - 256);
    EXPECT_NEAR(k.delayL.currentDelay, 1.0 - std::exp(-1.0), 2e-3);
}

// Renders a single sample with no voice playing, so the one thing entering the right echo is the
// planted left output. With Chemistry 0.5 that is 1 * 0.5 * 0.3 = 0.15; the zero-time echo returns
// it at once, Water 0.5 scales it by 0.35 to 0.0525, and the clip gives about 0.0131.
TEST(InstrumentRender, ChemistryBleedsEachEchoIntoTheOtherChannel) {
    for (const float chemistry : {0.0f, 0.5f, 1.0f}) {
        SCOPED_TRACE(chemistry);
        WendlethornInstrumentKernel k;
        ASSERT_TRUE(k.allocate(256, kRate));
        setKnobs(k, {{KnobAddress::Water, 0.5f}, {KnobAddress::Chemistry, chemistry}});
        settleEchoAtZero(k);
        // The left echo's last output enters the right echo's input on the next sample.
        k.lastWetL = 1.0f;
        k.lastWetR = 0.0f;
        float l = 9.0f;
        float r = 9.0f;
        k.render(&l, &r, 1);
        const float cross = chemistry * 0.3f;
        EXPECT_EQ(l, 0.0f);
        EXPECT_TRUE(withinClipBound(r, 0.35f * cross)) << r;
        EXPECT_EQ(k.lastWetR, cross);
        EXPECT_EQ(k.lastWetL, 0.0f);
    }
}

TEST(InstrumentRender, NonFiniteMixIsWrittenAsZeroOnlyAtItsFrame) {
    // Two identical engines; in one a NaN is planted in a voice's stereo-offset line where the
    // delayed channel reads it at frame 10 of the next block.
    WendlethornInstrumentKernel a;
    WendlethornInstrumentKernel b;
    for (auto* k : {&a, &b}) {
        ASSERT_TRUE(k->allocate(256, kRate));
        setKnobs(*k, {{KnobAddress::Fire, 1.0f},
                      {KnobAddress::Water, 0.5f},
                      {KnobAddress::Chemistry, 1.0f}});
        (void)renderKernel(*k, 256); // the note below takes the Fire record's offset
        k->noteOn(0, 57, 110);
        (void)renderKernel(*k, 5120); // longer than the largest offset
    }
    SquareVoice& v = b.pool->voices[0];
    constexpr std::int64_t kFrame = 10;
    // The slot must already be filled when the block starts; with an offset of 10 or less, the
    // block itself would overwrite the NaN before frame 10 reads it.
    ASSERT_GT(v.delaySamples, kFrame + 1);
    // The delayed channel reads delaySamples behind the write index, in a ring of delayCapacity
    // samples. With a write index of 300, an offset of 4000 and a capacity of 4801, frame 10 reads
    // 300 + 10 - 4000 = -3690, which wraps to 1111.
    std::int64_t slot = v.delayWriteIdx + kFrame - v.delaySamples;
    if (slot < 0) {
        slot += v.delayCapacity;
    }
    v.delayLine[static_cast<std::size_t>(slot)] = std::numeric_limits<float>::quiet_NaN();

    const Stereo ra = renderKernel(a, 256);
    const Stereo rb = renderKernel(b, 256);
    const bool leftDelayed = v.delayLeft;
    const auto& delayedA = leftDelayed ? ra.left : ra.right;
    const auto& delayedB = leftDelayed ? rb.left : rb.right;
    const auto& directA = leftDelayed ? ra.right : ra.left;
    const auto& directB = leftDelayed ? rb.right : rb.left;
    for (std::size_t i = 0; i < 256; ++i) {
        // A NaN compares unequal even to itself, so these exact comparisons would also catch one
        // spreading to the other channel or to a later frame.
        ASSERT_EQ(directB[i], directA[i]) << i;
        if (i == kFrame) {
            EXPECT_EQ(delayedB[i], 0.0f);
            EXPECT_NE(delayedA[i], 0.0f);
        } else {
            ASSERT_EQ(delayedB[i], delayedA[i]) << i;
        }
    }
}

TEST(InstrumentRender, SilenceInSilenceOut) {
    WendlethornInstrumentKernel k;
    ASSERT_TRUE(k.allocate(512, kRate));
    setKnobs(k, {{KnobAddress::Earth, 1.0f},
                 {KnobAddress::Air, 1.0f},
                 {KnobAddress::Fire, 1.0f},
                 {KnobAddress::Water, 1.0f},
                 {KnobAddress::Bravado, 1.0f},
                 {KnobAddress::Chemistry, 1.0f},
                 {KnobAddress::Dispersion, 1.0f}});
    // Two seconds outlast the 1 s echo time that Dispersion 1 asks for, so the lines are read back
    // over samples written during the test.
    const Stereo out = renderKernel(k, 2 * 48000, 512);
    EXPECT_TRUE(std::all_of(out.left.begin(), out.left.end(), [](float s) { return s == 0.0f; }));
    EXPECT_TRUE(std::all_of(out.right.begin(), out.right.end(), [](float s) { return s == 0.0f; }));
}

TEST(InstrumentRender, LoudChordStaysWithinTheClip) {
    WendlethornInstrumentKernel k;
    ASSERT_TRUE(k.allocate(256, kRate));
    setKnobs(k, {{KnobAddress::Water, 1.0f},
                 {KnobAddress::Bravado, 1.0f},
                 {KnobAddress::Alacrity, 1.0f},
                 {KnobAddress::Chemistry, 1.0f}});
    for (int i = 0; i < 16; ++i) {
        k.noteOn(0, static_cast<std::uint8_t>(30 + 2 * i), 127);
    }
    const Stereo out = renderKernel(k, 48000);
    for (const auto* ch : {&out.left, &out.right}) {
        for (const float s : *ch) {
            // The limits themselves are allowed, since a 32-bit tanh of a large value rounds to
            // exactly 1.
            ASSERT_TRUE(std::isfinite(s) && s >= -1.0f && s <= 1.0f) << s;
        }
    }
    EXPECT_GT(*std::max_element(out.left.begin(), out.left.end()), 0.5f);
}

TEST(InstrumentRender, HeldNotesGiveTheSameOutputForEveryBlockSize) {
    // Nothing ends and no knob moves, so the block boundaries must not be heard.
    const auto play = [](std::int64_t block) {
        WendlethornInstrumentKernel k;
        // An ASSERT would return nothing, which a lambda that returns a Stereo cannot do, so a
        // failure is only recorded here.
        EXPECT_TRUE(k.allocate(block, kRate));
        setKnobs(k, {{KnobAddress::Earth, 1.0f},
                     {KnobAddress::Air, 0.5f},
                     {KnobAddress::Fire, 1.0f},
                     {KnobAddress::Water, 0.7f},
                     {KnobAddress::Alacrity, 0.0f},
                     {KnobAddress::Bravado, 0.7f},
                     {KnobAddress::Dispersion, 1.0f}});
        (void)renderKernel(k, 1, 1);
        // The single frame rendered above delivers the knobs before the notes start. It is one
        // call of one frame for every block size, so each run reaches the chord in the same state.
        for (const NoteOn& n : kChord) {
            k.noteOn(n.channel, n.note, n.velocity);
        }
        return renderKernel(k, 12000, block);
    };
    const Stereo reference = play(512);
    // 12000 frames do not divide evenly by 7, 64, 512 or 4096, so those runs also end in a short
    // call: with 7 it is 1714 full calls and one of 2 frames.
    for (const std::int64_t block : {1, 7, 64, 4096}) {
        SCOPED_TRACE(block);
        const Stereo out = play(block);
        EXPECT_EQ(out.left, reference.left);
        EXPECT_EQ(out.right, reference.right);
    }
}

TEST(InstrumentRender, CallsLongerThanMaxFramesAreRenderedInPieces) {
    WendlethornInstrumentKernel whole;
    WendlethornInstrumentKernel pieces;
    for (auto* k : {&whole, &pieces}) {
        ASSERT_TRUE(k->allocate(64, kRate));
        setKnobs(*k, {{KnobAddress::Alacrity, 1.0f}, {KnobAddress::Water, 0.4f}});
        k->noteOn(0, 60, 100);
    }
    std::vector<float> l(1000, 9.0f);
    std::vector<float> r(1000, 9.0f);
    // One call of 1000 frames exceeds the 64 allocated, so the engine has to split it itself; the
    // loop in renderKernel below makes 15 calls of 64 and one of 40.
    whole.render(l.data(), r.data(), 1000);
    const Stereo expected = renderKernel(pieces, 1000, 64);
    EXPECT_EQ(l, expected.left);
    EXPECT_EQ(r, expected.right);

    // An engine allocated for 0 frames renders silence rather than nothing.
    WendlethornInstrumentKernel empty;
    ASSERT_TRUE(empty.allocate(0, kRate));
    empty.render(l.data(), r.data(), 1000);
    EXPECT_EQ(l, std::vector<float>(1000, 0.0f));
}

TEST(InstrumentRender, OneBufferForBothChannelsEndsUpHoldingTheRight) {
    WendlethornInstrumentKernel a;
    WendlethornInstrumentKernel b;
    for (auto* k : {&a, &b}) {
        ASSERT_TRUE(k->allocate(256, kRate));
        setKnob(*k, KnobAddress::Fire, 1.0f);
        (void)renderKernel(*k, 1);
        k->noteOn(0, 60, 100);
        k->noteOn(0, 67, 100);
    }
    const Stereo separate = renderKernel(a, 256);
    std::vector<float> shared(256);
    b.render(shared.data(), shared.data(), 256);
    // This holds only if the right sample lands at each position after the left one.
    EXPECT_EQ(shared, separate.right);
    EXPECT_NE(separate.left, separate.right);
}

TEST(InstrumentRender, RenderPathAndNoteEventsNeverAllocate) {
    WendlethornInstrumentKernel k;
    ASSERT_TRUE(k.allocate(256, kRate));
    setKnobs(k, {{KnobAddress::Earth, 1.0f},
                 {KnobAddress::Air, 0.5f},
                 {KnobAddress::Fire, 1.0f},
                 {KnobAddress::Water, 0.7f},
                 {KnobAddress::Alacrity, 0.3f},
                 {KnobAddress::Dispersion, 1.0f}});
    std::vector<float> l(1024);
    std::vector<float> r(1024);

    // Opened after the engine and the buffers exist, so that their own allocations are not
    // counted.
    wendlethorn::test::AllocationScope scope;
    for (int round = 0; round < 3; ++round) {
        for (int i = 0; i < 20; ++i) { // more notes than voices: stealing
            k.noteOn(static_cast<std::uint8_t>(i % 3), static_cast<std::uint8_t>(40 + i), 100);
        }
        k.render(l.data(), r.data(), 256);
        k.releaseMatching(0, 40);
        k.handleMidiMessage(0x90, 70, 0);
        k.handleMidiMessage(0x80, 71, 0);
        k.handleMidiMessage(0x92, 72, 90);
        k.render(l.data(), r.data(), 1024);                                 // in pieces
        setKnob(k, KnobAddress::Bravado, 0.1f * static_cast<float>(round)); // a push
        k.render(l.data(), r.data(), 100);
        k.handleMidiMessage(0xB1, 123, 0);
        k.releaseAll();
        for (int i = 0; i < 100; ++i) {
            k.render(l.data(), r.data(), 256); // voices end and drain
        }
    }
    EXPECT_EQ(scope.count(), 0);
    EXPECT_EQ(k.pool->order.capacity(), kVoiceCount);
}

TEST(InstrumentRender, SilentBlocksGiveTheBitsAndStateOfRenderingThem) {
    // Engine a goes quiet between notes (its voices end, its echo dies away); engine b is kept
    // from noticing, so it renders every block in full. Both must agree bit for bit throughout.
    struct Setting {
        const char* name;
        float water, dispersion;
    };
    const Setting settings[] = {{"no echo, gliding time", 0.0f, 0.3f},
                                {"feeding back", 0.5f, 0.2f},
                                {"settled time of 0", 0.4f, 0.0f}};
    for (const Setting& s : settings) {
        SCOPED_TRACE(s.name);
        WendlethornInstrumentKernel a;
        WendlethornInstrumentKernel b;
        for (auto* k : {&a, &b}) {
            ASSERT_TRUE(k->allocate(512, kRate));
            setKnobs(*k, {{KnobAddress::Water, s.water},
                          {KnobAddress::Dispersion, s.dispersion},
                          {KnobAddress::Alacrity, 1.0f},
                          {KnobAddress::Chemistry, 1.0f},
                          {KnobAddress::Fire, 1.0f}});
        }
        bool wentQuiet = false;
        std::vector<float> la(512);
        std::vector<float> ra(512);
        std::vector<float> lb(512);
        std::vector<float> rb(512);
        for (int block = 0; block < 2400; ++block) { // 25.6 s
            // Notes start at blocks 300, 1100 and 1900; the 800 blocks between them last about 8.5
            // s.
            if (block % 800 == 300) {
                a.noteOn(0, 50, 120);
                b.noteOn(0, 50, 120);
            }
            if (block == 1700) { // a new time while quiet: the glide moves on in silence
                setKnob(a, KnobAddress::Dispersion, 0.9f);
                setKnob(b, KnobAddress::Dispersion, 0.9f);
            }
            // Engine a counts as quiet once its count of quiet frames has reached the full length
            // of the echo line and no voice is active.
            wentQuiet =
                wentQuiet || (a.echoQuietFrames == a.delayL.bufferLength && activeVoices(a) == 0);
            // Reset before every render, so the count in b never builds up to the line's length.
            b.echoQuietFrames = 0;
            a.render(la.data(), ra.data(), 512);
            b.render(lb.data(), rb.data(), 512);
            ASSERT_EQ(la, lb) << "block " << block;
            ASSERT_EQ(ra, rb) << "block " << block;
        }
        EXPECT_TRUE(wentQuiet);
        // The outputs may match while the hidden state drifts, and a later note would then sound
        // different, so the glide, write positions and buffers are compared too.
        EXPECT_EQ(a.delayL.currentDelay, b.delayL.currentDelay);
        EXPECT_EQ(a.delayR.currentDelay, b.delayR.currentDelay);
        EXPECT_EQ(a.delayL.writePos, b.delayL.writePos);
        EXPECT_EQ(a.delayR.writePos, b.delayR.writePos);
        EXPECT_EQ(a.delayL.buffer, b.delayL.buffer);
        EXPECT_EQ(a.delayR.buffer, b.delayR.buffer);
        // Compared as bits because 0.0 and -0.0 are equal as floats yet differ in their sign bit.
        EXPECT_EQ(std::bit_cast<std::uint32_t>(a.lastWetL),
                  std::bit_cast<std::uint32_t>(b.lastWetL));
        EXPECT_EQ(std::bit_cast<std::uint32_t>(a.lastWetR),
                  std::bit_cast<std::uint32_t>(b.lastWetR));
    }
}
