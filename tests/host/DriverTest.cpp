// The render driver: the sequencer renders inside the instrument's cycle and its notes play at
// their exact frames; set-up and tear-down rules; no allocation over whole cycles.
#include "host/core/OfflineEngine.h"
#include "host/core/WendlethornDriver.h"

#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

using namespace wendlethorn;
using namespace wendlethorn::host;
using namespace wendlethorn::plugin;
using instrument::WendlethornInstrumentAudioUnit;
using sequencer::NodeCoord;
using sequencer::WendlethornSequencerAudioUnit;

namespace {

constexpr AUAudioFrameCount kBlock = 256;

// Gives a unit ready to render 48 kHz stereo in blocks of up to kBlock frames. The format and the
// frame limit are set before the resources are allocated, as Audio Units require. The parameter
// lets a test ask for another component type.
std::shared_ptr<WendlethornInstrumentAudioUnit> allocatedInstrument(
    const AudioComponentDescription& description = instrument::kInstrumentComponentDescription) {
    auto unit = WendlethornInstrumentAudioUnit::create(description).value();
    EXPECT_TRUE((*unit->outputBusses())[0]->setFormat(AudioFormat::standard(48000.0, 2)).ok());
    unit->setMaximumFramesToRender(kBlock);
    EXPECT_TRUE(unit->allocateRenderResources().ok());
    return unit;
}

std::shared_ptr<WendlethornSequencerAudioUnit> sequencerWithOneNote() {
    auto unit = WendlethornSequencerAudioUnit::create().value();
    const NodeCoord n{0, 0}; // the row-0 spawner of the cleared grid, now sounding C3
    unit->kernel->setEnabled(true, std::span(&n, 1));
    return unit;
}

// Appends the engine's current block to into and hands it back. A caller moves its own vector in,
// so the blocks gather in one buffer.
std::vector<float> interleave(OfflineEngine& engine, std::vector<float> into = {}) {
    for (std::size_t i = 0; i < engine.left().size(); ++i) {
        into.push_back(engine.left()[i]);
        into.push_back(engine.right()[i]);
    }
    return into;
}

} // namespace

TEST(Driver, SequencerNoteStartsTheVoiceAtItsFrameInTheSameBuffer) {
    auto sequencer = sequencerWithOneNote();
    auto instrument = allocatedInstrument();
    WendlethornDriver driver(sequencer, instrument);
    ASSERT_TRUE(driver.configure().ok());
    // A sequencer not yet allocated takes on the instrument's rate; one already allocated keeps
    // its own, as a later test shows.
    EXPECT_EQ(sequencer->kernel->sampleRate, 48000.0);

    // 156 + 3 x 256 frames of warm-up leave the first note at offset 100 of the fifth cycle.
    OfflineEngine driven(instrument);
    std::vector<float> viaDriver;
    (void)driven.render(156);
    // The 156 frames before the loop only shift the block grid and are not collected: the twelve
    // blocks kept cover frames 156 to 3227.
    for (int i = 0; i < 12; ++i) {
        (void)driven.render(kBlock);
        viaDriver = interleave(driven, std::move(viaDriver));
    }

    // The same note given to a fresh instrument directly, as a host event at frame 1024.
    auto reference = allocatedInstrument();
    auto referenceRender = reference->renderBlock();
    std::vector<float> direct;
    std::array<float, kBlock> l{}, r{};
    for (int i = 0; i < 13; ++i) {
        // Render 0 is the short one; render 4 starts at 156 + 3 x 256 = 924.
        const double start = i == 0 ? 0.0 : 156.0 + (i - 1) * kBlock;
        const AUAudioFrameCount frames = i == 0 ? 156 : kBlock;
        std::array<AudioBuffer, 2> buffers{AudioBuffer{1, frames * 4, l.data()},
                                           AudioBuffer{1, frames * 4, r.data()}};
        AudioBufferList list{buffers};
        // Scheduled by absolute sample time, not by an offset into the block. Frame 1024 lies 100
        // frames into the block that starts at 924, so the event is handed over with render 4 and
        // no other.
        const std::array noteOn{AURenderEvent::midiEvent(1024, 0, 0x90, 48, 100)};
        std::span<const AURenderEvent> events;
        if (i == 4) {
            events = noteOn;
        }
        AudioUnitRenderActionFlags flags = 0;
        ASSERT_EQ(referenceRender(flags, AudioTimeStamp{start}, frames, 0, list, events, nullptr),
                  kNoError);
        if (i > 0) {
            for (AUAudioFrameCount f = 0; f < frames; ++f) {
                direct.push_back(l[f]);
                direct.push_back(r[f]);
            }
        }
    }
    ASSERT_EQ(viaDriver.size(), direct.size());
    // Both sides are cut into the same blocks, so the samples can be compared exactly; a note one
    // frame off would fail here.
    EXPECT_EQ(viaDriver, direct);
    // Silent up to frame 100 of the fourth full cycle, sounding right after.
    const std::size_t onset = (3 * kBlock + 100) * 2;
    // The samples are interleaved, so onset is 868 x 2 = 1736: onset - 2 is the left sample one
    // frame before the note, and onset + 200 the left sample 100 frames into it.
    EXPECT_EQ(viaDriver[onset - 2], 0.0F);
    EXPECT_NE(std::abs(viaDriver[onset + 200]), 0.0F);
}

TEST(Driver, InstrumentWithoutMidiSchedulingLeavesTheSequencerRunningAndSilent) {
    auto sequencer = sequencerWithOneNote();
    AudioComponentDescription effect = instrument::kInstrumentComponentDescription;
    effect.componentType = fourCharCode("aufx"); // an effect type takes no scheduled MIDI
    auto instrument = allocatedInstrument(effect);
    ASSERT_FALSE(instrument->scheduleMIDIEventBlock());
    WendlethornDriver driver(sequencer, instrument);
    ASSERT_TRUE(driver.configure().ok());
    OfflineEngine engine(instrument);
    float peak = 0.0F;
    // 40 blocks are 10240 frames, far beyond frame 1024 where the test above has its note begin,
    // so the silence is not just the warm-up.
    for (int i = 0; i < 40; ++i) {
        (void)engine.render(kBlock);
        for (float s : engine.left()) {
            peak = std::max(peak, std::abs(s));
        }
    }
    EXPECT_EQ(peak, 0.0F);
    EXPECT_GT(sequencer->kernel->cursorPhase(0), 0.0) << "the sweeps still move";
    EXPECT_GT(sequencer->kernel->streamSample, 0);
}

TEST(Driver, AlreadyAllocatedSequencerIsNotAllocatedAgain) {
    auto sequencer = sequencerWithOneNote();
    ASSERT_TRUE(sequencer->allocateRenderResources().ok()); // at its own 44.1 kHz
    auto instrument = allocatedInstrument();
    WendlethornDriver driver(sequencer, instrument);
    ASSERT_TRUE(driver.configure().ok());
    EXPECT_EQ(sequencer->kernel->sampleRate, 44100.0);
    // Only the rate stays as it was; the frame limit is the instrument's.
    EXPECT_EQ(sequencer->maximumFramesToRender(), kBlock);
}

TEST(Driver, TearDownRemovesTheObserverAndTheMidiRoute) {
    auto sequencer = sequencerWithOneNote();
    auto instrument = allocatedInstrument();
    {
        // The inner scope ends the driver while both units live on, held by the test. Its
        // destructor has to undo what configure set up.
        WendlethornDriver driver(sequencer, instrument);
        ASSERT_TRUE(driver.configure().ok());
        EXPECT_TRUE(driver.renderObserverToken.has_value());
        EXPECT_TRUE(sequencer->MIDIOutputEventBlock() != nullptr);
    }
    EXPECT_FALSE(sequencer->MIDIOutputEventBlock());
    EXPECT_FALSE(sequencer->midiHolder->eventBlock);
    OfflineEngine engine(instrument);
    // The engine still renders the instrument, so a render observer left behind would move the
    // sequencer's streamSample on.
    const std::int64_t before = sequencer->kernel->streamSample;
    for (int i = 0; i < 10; ++i) {
        (void)engine.render(kBlock);
    }
    EXPECT_EQ(sequencer->kernel->streamSample, before);
}

TEST(Driver, WholeRenderCyclesNeverAllocate) {
    auto sequencer = WendlethornSequencerAudioUnit::create().value();
    std::vector<NodeCoord> all;
    for (std::int64_t row = 0; row < 8; ++row) {
        for (std::int64_t col = 0; col < 8; ++col) {
            all.push_back({row, col});
        }
    }
    sequencer->kernel->setEnabled(true, all);
    sequencer->kernel->setSpeed(2, all);
    auto instrument = allocatedInstrument();
    WendlethornDriver driver(sequencer, instrument);
    ASSERT_TRUE(driver.configure().ok());
    OfflineEngine engine(instrument);
    (void)engine.render(kBlock); // the first call may touch lazily built statics
    wendlethorn::test::AllocationScope scope;
    float peak = 0.0F;
    // 480000 / 256 = 1875 cycles, ten seconds of sound.
    for (int i = 0; i < 48000 * 10 / static_cast<int>(kBlock); ++i) {
        (void)engine.render(kBlock);
        for (float s : engine.left()) {
            peak = std::max(peak, std::abs(s));
        }
    }
    EXPECT_EQ(scope.count(), 0);
    // Without sound the allocation count would say nothing about the voices, and with overflowing
    // events it would miss the notes that were lost.
    EXPECT_GT(peak, 0.01F);
    EXPECT_EQ(instrument->eventOverflowCount(), 0u);
}
