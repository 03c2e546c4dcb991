// The voice pool: voice choice and stealing, layering, releases by channel and note, the MIDI
// message mapping, slot reuse and the voices' seeds.
#include "InstrumentTestSupport.h"

#include "instrument/InstrumentVoicePool.h"
#include "instrument/WendlethornInstrumentKernel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

using namespace wendlethorn::instrument;
using namespace wendlethorn::instrument::test;

namespace {

// Exercises which voice a note takes, how releases find their voices and what happens to the pool
// when the kernel is allocated or deallocated. The VoicePool fixture gives each of its tests a
// kernel allocated for 256 frames at 48 kHz; the tests send it notes or raw MIDI bytes and then
// read the voices and the pool's order list, which keeps voice indices from the oldest start to
// the newest. A released voice stays in that list until a render finishes it, so a test that wants
// its slot back renders first. The last two tests make a kernel of their own.
class VoicePool : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(kernel.allocate(256, 48000.0)); }

    void renderBlock(std::int64_t frames = 256) {
        std::vector<float> l(static_cast<std::size_t>(frames));
        std::vector<float> r(static_cast<std::size_t>(frames));
        kernel.render(l.data(), r.data(), frames);
    }

    SquareVoice& voice(std::size_t i) { return kernel.pool->voices[i]; }
    std::vector<std::int64_t> order() const {
        return {kernel.pool->order.begin(), kernel.pool->order.end()};
    }

    WendlethornInstrumentKernel kernel;
};

} // namespace

TEST_F(VoicePool, NotesTakeTheLowestFreeVoiceAndKeepTheirStartOrder) {
    kernel.noteOn(0, 60, 100);
    kernel.noteOn(3, 64, 100);
    kernel.noteOn(0, 67, 100);
    EXPECT_EQ(order(), (std::vector<std::int64_t>{0, 1, 2}));
    EXPECT_EQ(voice(1).channel, 3);
    EXPECT_EQ(voice(1).note, 64);
    EXPECT_TRUE(voice(2).active);
    EXPECT_FALSE(voice(3).active);
    // Note 60 lies 9 semitones below 69, the 440 Hz note, giving about 261.63 Hz. Velocity counts
    // squared: 100 gives (100/127)^2, about 0.62.
    EXPECT_EQ(voice(0).baseFrequency, 440.0 * std::pow(2.0, -9.0 / 12.0));
    EXPECT_EQ(voice(0).gain, (100.0f / 127.0f) * (100.0f / 127.0f));
}

TEST_F(VoicePool, SeventeenthNoteStealsTheOldestVoice) {
    for (int i = 0; i < 16; ++i) {
        kernel.noteOn(0, static_cast<std::uint8_t>(40 + i), 100);
    }
    // Lets the envelopes move off their start, so that the zero checked after the steal comes from
    // a restart.
    renderBlock();
    voice(0).releasing = true; // oldest, even when releasing
    kernel.noteOn(0, 90, 127);
    EXPECT_EQ(voice(0).note, 90);
    EXPECT_FALSE(voice(0).releasing);
    EXPECT_EQ(voice(0).env, 0.0f); // the stolen voice restarts its envelope
    std::vector<std::int64_t> expected;
    for (std::int64_t i = 1; i < 16; ++i) {
        expected.push_back(i);
    }
    expected.push_back(0);
    EXPECT_EQ(order(), expected);
    EXPECT_EQ(order().front(), 1); // the second note's voice is now the oldest

    kernel.noteOn(0, 91, 127);
    EXPECT_EQ(voice(1).note, 91);
    EXPECT_EQ(order().size(), 16u);
}

TEST_F(VoicePool, RepeatedNoteLayersAndOneNoteOffReleasesEveryLayer) {
    kernel.noteOn(0, 60, 100);
    kernel.noteOn(0, 60, 80);
    kernel.noteOn(0, 62, 80);
    kernel.releaseMatching(0, 60);
    EXPECT_TRUE(voice(0).releasing);
    EXPECT_TRUE(voice(1).releasing);
    EXPECT_FALSE(voice(2).releasing);
}

TEST_F(VoicePool, MidiMessagesMapToNoteStartsAndReleases) {
    struct Case {
        const char* what;
        std::uint8_t status, data1, data2;
        bool releasesChannel0Note60, releasesChannel1Note60, releasesChannel2Note61;
    };
    // The three flags are for voices 0, 1 and 2, which hold note 60 on channel 0, note 60 on
    // channel 1 and note 61 on channel 2. The low four bits of a note or controller status carry
    // the channel, so 0x81 releases only the second. Controllers 123 and 120 release every voice
    // whatever the channel: 0xB5 is channel 5, where no note plays.
    const Case cases[] = {
        {"note-off same channel", 0x80, 60, 64, true, false, false},
        {"note-off other channel", 0x81, 60, 0, false, true, false},
        {"note-off unknown note", 0x80, 59, 0, false, false, false},
        {"velocity-0 note-on", 0x90, 60, 0, true, false, false},
        {"velocity-0 note-on ch 3", 0x93, 60, 0, false, false, false},
        {"all notes off", 0xB5, 123, 0, true, true, true},
        {"all sound off", 0xB0, 120, 0, true, true, true},
        {"sustain pedal", 0xB0, 64, 127, false, false, false},
        {"pitch bend", 0xE0, 0, 64, false, false, false},
        {"aftertouch", 0xA0, 60, 100, false, false, false},
        {"program change", 0xC0, 5, 0, false, false, false},
        {"system byte", 0xF8, 0, 0, false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Allocating again gives every case an empty pool, so the three notes land in voices 0 to
        // 2 each time.
        ASSERT_TRUE(kernel.allocate(256, 48000.0));
        kernel.handleMidiMessage(0x90, 60, 100);
        kernel.handleMidiMessage(0x91, 60, 100);
        kernel.handleMidiMessage(0x92, 61, 100);
        ASSERT_EQ(order().size(), 3u);
        ASSERT_EQ(voice(1).channel, 1);
        kernel.handleMidiMessage(c.status, c.data1, c.data2);
        EXPECT_EQ(voice(0).releasing, c.releasesChannel0Note60);
        EXPECT_EQ(voice(1).releasing, c.releasesChannel1Note60);
        EXPECT_EQ(voice(2).releasing, c.releasesChannel2Note61);
        EXPECT_EQ(order().size(), 3u); // nothing but a note-on starts a voice
    }
}

TEST_F(VoicePool, NoteOnWithVelocityZeroBehavesExactlyLikeNoteOff) {
    WendlethornInstrumentKernel other;
    ASSERT_TRUE(other.allocate(256, 48000.0));
    for (auto* k : {&kernel, &other}) {
        k->handleMidiMessage(0x90, 60, 100);
        k->handleMidiMessage(0x90, 64, 100);
    }
    kernel.handleMidiMessage(0x90, 60, 0);
    other.handleMidiMessage(0x80, 60, 0);
    // A second of output is compared exactly. That can work because a voice's random seed depends
    // on its index alone, so both kernels make the same random draws.
    const Stereo a = renderKernel(kernel, 48000);
    const Stereo b = renderKernel(other, 48000);
    EXPECT_EQ(a.left, b.left);
    EXPECT_EQ(a.right, b.right);
    EXPECT_EQ(kernel.pool->order, other.pool->order);
}

TEST_F(VoicePool, ReleasedVoiceKeepsItsSlotUntilTheRenderInWhichItEnds) {
    setKnob(kernel, KnobAddress::Alacrity, 1.0f); // 20 ms release
    kernel.noteOn(0, 60, 100);
    // The envelope is chosen when a note starts, so lowering the knob now leaves voice 0 with its
    // 20 ms release.
    setKnob(kernel, KnobAddress::Alacrity, 0.0f); // these hold
    kernel.noteOn(0, 62, 100);
    kernel.noteOn(0, 64, 100);
    renderBlock();
    ASSERT_TRUE(voice(0).active);
    kernel.releaseMatching(0, 60);
    // Still sounding: the slot and the place in order are kept, new notes go elsewhere.
    kernel.noteOn(0, 65, 100);
    EXPECT_EQ(voice(3).note, 65);
    EXPECT_EQ(order(), (std::vector<std::int64_t>{0, 1, 2, 3}));

    int blocks = 0;
    // 20 ms at 48 kHz is 960 frames, a little under 4 blocks; the limit of 100 only stops a voice
    // that never ends from hanging the test.
    while (voice(0).active && blocks < 100) {
        renderBlock();
        ++blocks;
    }
    ASSERT_FALSE(voice(0).active);
    // The render in which it ended also took it out of order; its slot is reused first.
    EXPECT_EQ(order().front(), 1);
    kernel.noteOn(0, 67, 100);
    EXPECT_EQ(voice(0).note, 67);
    EXPECT_EQ(order().back(), 0);
}

TEST_F(VoicePool, NoteNumbersMapToPitchWithinTheRateLimit) {
    kernel.noteOn(0, 0, 100);
    EXPECT_NEAR(voice(0).baseFrequency, 8.1757989156, 1e-9);
    kernel.noteOn(0, 69, 127);
    EXPECT_EQ(voice(1).baseFrequency, 440.0);
    EXPECT_EQ(voice(1).gain, 1.0f);

    // At 8 kHz the pitch limit is 3600 Hz, 0.45 of the rate, so both higher notes end up on the
    // same frequency while note 105 passes unchanged.
    ASSERT_TRUE(kernel.allocate(256, 8000.0));
    kernel.noteOn(0, 127, 100); // 12.5 kHz asked
    kernel.noteOn(0, 106, 100); // about 3.73 kHz asked
    kernel.noteOn(0, 105, 100); // about 3.52 kHz: under the limit
    EXPECT_EQ(voice(0).baseFrequency, 3600.0);
    EXPECT_EQ(voice(1).baseFrequency, 3600.0);
    EXPECT_NEAR(voice(2).baseFrequency, 3520.0, 1e-9);
}

TEST_F(VoicePool, EachVoiceHasItsOwnSeed) {
    // Written-out values pin the seed function, since a change there would change the random draws
    // of the voices.
    EXPECT_EQ(voiceSeed(0), 0x9e3779b97f4a7c15ULL);
    EXPECT_EQ(voiceSeed(1), 0xdaa66d2c7ddf743fULL);
    EXPECT_EQ(voiceSeed(15), 0x28b7bd766a05068bULL);
    for (std::size_t i = 0; i < kVoiceCount; ++i) {
        // prepare draws once (the noise tremolo phase) from the seed.
        EXPECT_EQ(voice(i).rngState, wendlethorn::common::xorshiftStep(voiceSeed(i))) << i;
        // 0.1 s at 48 kHz is 4800 samples; the line has one more.
        EXPECT_EQ(voice(i).delayCapacity, 4801) << i;
    }
}

TEST_F(VoicePool, DeallocationSilencesEveryVoiceAtOnceAndAllocationStartsAfresh) {
    kernel.noteOn(0, 60, 100);
    kernel.noteOn(0, 64, 100);
    renderBlock();
    const InstrumentVoicePool* before = kernel.pool.get();
    kernel.deallocate();
    // Deallocation empties the pool object but keeps it, so the pointer stays the same.
    EXPECT_EQ(kernel.pool.get(), before);
    EXPECT_TRUE(kernel.pool->order.empty());
    EXPECT_EQ(activeVoices(kernel), 0);
    EXPECT_EQ(kernel.lastWetL, 0.0f);
    EXPECT_TRUE(std::all_of(kernel.delayL.buffer.begin(), kernel.delayL.buffer.end(),
                            [](float s) { return s == 0.0f; }));

    ASSERT_TRUE(kernel.allocate(128, 44100.0));
    EXPECT_EQ(kernel.pool->modulation, kernel.makeModulation()) << "new notes take the knobs";
    EXPECT_EQ(kernel.pool->order.capacity(), kVoiceCount);
    EXPECT_EQ(kernel.scratchL.size(), 128u);
    EXPECT_EQ(kernel.sampleRate, 44100.0);
    EXPECT_EQ(kernel.maxFrames, 128);
    // One second at 44.1 kHz plus one sample, room for the 1 s echo that Dispersion 1 asks for.
    EXPECT_EQ(kernel.delayL.bufferLength, 44101);
}

TEST(VoicePoolWithoutAllocation, NoteEventsAndRenderAreHarmless) {
    WendlethornInstrumentKernel kernel;
    kernel.noteOn(0, 60, 100);
    kernel.handleMidiMessage(0x90, 60, 100);
    kernel.releaseAll();
    kernel.releaseMatching(0, 60);
    // Filled with ones so that the zeros below show the unallocated kernel writes silence instead
    // of leaving the buffers alone.
    std::vector<float> l(64, 1.0f);
    std::vector<float> r(64, 1.0f);
    kernel.render(l.data(), r.data(), 64);
    EXPECT_EQ(l, std::vector<float>(64, 0.0f));
    EXPECT_EQ(r, std::vector<float>(64, 0.0f));
    kernel.deallocate();
    EXPECT_FALSE(kernel.isAllocated());
}

TEST(VoicePoolWithoutAllocation, AllocationRefusesBadArgumentsAndKeepsTheEngine) {
    WendlethornInstrumentKernel kernel;
    ASSERT_TRUE(kernel.allocate(64, 48000.0));
    kernel.noteOn(0, 60, 100);
    const InstrumentVoicePool* pool = kernel.pool.get();
    // A refused call must leave everything as it was: the same pool, rate and frame limit, with
    // the started note still active. A count of -1 is refused too, whereas 0 is accepted.
    for (const double rate :
         {0.0, -48000.0, std::nan(""), 1e12, std::numeric_limits<double>::infinity()}) {
        EXPECT_FALSE(kernel.allocate(64, rate)) << rate;
    }
    EXPECT_FALSE(kernel.allocate(-1, 48000.0));
    EXPECT_EQ(kernel.pool.get(), pool);
    EXPECT_EQ(kernel.sampleRate, 48000.0);
    EXPECT_EQ(kernel.maxFrames, 64);
    EXPECT_TRUE(kernel.pool->voices[0].active);
}
