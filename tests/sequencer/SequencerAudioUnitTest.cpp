// The sequencer plug-in: host transport and tempo, MIDI sample times, silent outputs, state
// and presets.
#include "presets/WendlethornFactory.h"
#include "sequencer/WendlethornSequencerAudioUnit.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

using namespace wendlethorn;
using namespace wendlethorn::plugin;
using namespace wendlethorn::sequencer;

namespace {

// Drives the sequencer unit as a host would: it installs the host's blocks, allocates, calls the
// render block with chosen sample times, and inspects the MIDI sent back and the kernel's fields.
// Each message the unit sends becomes one of these records, kept in sending order in the fixture's
// list. Host blocks and the frame maximum are set before allocation, and the render block can be
// called only after it. The last tests cover state and presets and need no rendering.
struct SentMidi {
    std::int64_t time;
    std::uint8_t cable;
    std::array<std::uint8_t, 3> bytes;
};

class SequencerUnitTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto created = WendlethornSequencerAudioUnit::create();
        ASSERT_TRUE(created.ok());
        unit = created.value();
        sent.reserve(4096);
        unit->setMIDIOutputEventBlock([this](AUEventSampleTime t, std::uint8_t cable,
                                             std::size_t length, const std::uint8_t* bytes) {
            EXPECT_EQ(length, 3u);
            sent.push_back({t, cable, {bytes[0], bytes[1], bytes[2]}});
            return kNoError;
        });
    }

    // Has to run before renderAt, which calls the block stored here.
    void allocate() {
        ASSERT_TRUE(unit->allocateRenderResources().ok());
        render = unit->renderBlock();
    }

    AUAudioUnitStatus renderAt(double sampleTime, AUAudioFrameCount frames) {
        // Filled with a non-zero value before each call, so that a channel the unit fails to clear
        // can be noticed.
        for (auto& ch : channels) {
            ch.assign(frames, 0.5F);
        }
        // The second buffer declares zero bytes although its pointer leads to a full channel. The
        // zeroing test expects both channels cleared, so the unit has to go by the frame count and
        // not by the declared size.
        std::array<AudioBuffer, 2> buffers{
            AudioBuffer{1, static_cast<std::uint32_t>(frames * 4), channels[0].data()},
            AudioBuffer{1, 0, channels[1].data()}};
        AudioBufferList list{buffers};
        AudioUnitRenderActionFlags flags = 0;
        return render(flags, AudioTimeStamp{sampleTime}, frames, 0, list, {}, nullptr);
    }

    void enableRowZeroSpawner() {
        const NodeCoord n{0, 0};
        unit->kernel->setEnabled(true, std::span(&n, 1));
    }

    std::shared_ptr<WendlethornSequencerAudioUnit> unit;
    AURenderBlock render;
    std::vector<SentMidi> sent;
    std::array<std::vector<float>, 2> channels;
};

} // namespace

TEST_F(SequencerUnitTest, DescribesItselfAsASilentStereoMidiProcessor) {
    EXPECT_EQ(unit->MIDIOutputNames(), std::vector<std::string>{"Wendlethorn"});
    auto outputs = unit->outputBusses();
    ASSERT_EQ(outputs->count(), 1u);
    EXPECT_EQ(outputs, unit->outputBusses()) << "created once, then kept";
    EXPECT_EQ((*outputs)[0]->format(), AudioFormat::standard(44100.0, 2));
    EXPECT_TRUE(unit->inputBusses()->empty());
    EXPECT_TRUE(unit->parameterTree()->allParameters().empty());
    EXPECT_EQ(unit->maximumFramesToRender(), 512u);
    EXPECT_TRUE(unit->supportsUserPresets());
}

TEST_F(SequencerUnitTest, NoteOnCarriesTheCallsSampleTimePlusItsFrameOffset) {
    enableRowZeroSpawner();
    // The first render asks for 987 frames, more than the default maximum of 512.
    unit->setMaximumFramesToRender(1024);
    allocate();
    ASSERT_EQ(renderAt(0.0, 987), kNoError); // 987 of the 1024 warm-up frames
    EXPECT_TRUE(sent.empty());
    ASSERT_EQ(renderAt(1000.0, 256), kNoError);
    ASSERT_EQ(sent.size(), 1u);
    // The first call leaves 37 of the 1024 warm-up frames, so the note falls at offset 37 of the
    // second call: 1000 + 37. The timestamps jump from 987 to 1000 on purpose; a unit that counted
    // frames itself would report 1024.
    EXPECT_EQ(sent[0].time, 1037);
    EXPECT_EQ(sent[0].cable, 0);
    EXPECT_EQ(sent[0].bytes, (std::array<std::uint8_t, 3>{0x90, 48, 100}));
}

TEST_F(SequencerUnitTest, OutputBuffersAreZeroedWhateverTheyHeld) {
    allocate();
    ASSERT_EQ(renderAt(0.0, 128), kNoError);
    for (const auto& ch : channels) {
        for (float s : ch) {
            ASSERT_EQ(s, 0.0F);
        }
    }
}

TEST_F(SequencerUnitTest, WithoutHostTransportItPlaysAtOnceAt120Bpm) {
    enableRowZeroSpawner();
    allocate();
    EXPECT_FALSE(unit->kernel->useHostTransport);
    // 51200 frames, a little over a second at 44100 Hz, which is well past the warm-up.
    for (int i = 0; i < 100; ++i) {
        (void)renderAt(i * 512.0, 512);
    }
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent[0].time, 1024);
    // 120 BPM is half a second per beat, 22050 frames at 44100 Hz, and an eighth is half of that.
    EXPECT_EQ(unit->kernel->samplesPerEighth, 11025.0);
}

TEST_F(SequencerUnitTest, HostTransportAndTempoDriveThePattern) {
    bool moving = false;
    double tempo = 90.0;
    // The blocks capture the two locals by reference, so assigning to them between renders changes
    // what the unit reads on its next call.
    unit->setTransportStateBlock([&](AUHostTransportState& s) {
        s.flags = moving ? kTransportStateMoving : 0;
        return true;
    });
    unit->setMusicalContextBlock([&](AUHostMusicalContext& c) {
        c.currentTempo = tempo;
        c.timeSignatureNumerator = 3;
        c.timeSignatureDenominator = 4;
        return true;
    });
    enableRowZeroSpawner();
    allocate();
    ASSERT_TRUE(unit->kernel->useHostTransport);
    for (int i = 0; i < 10; ++i) {
        (void)renderAt(i * 512.0, 512);
    }
    EXPECT_TRUE(sent.empty()) << "stopped host transport, internal switch ignored";

    // The start edge comes at frame 5120 and the warm-up is counted from there, so the note is due
    // at 6144. An eighth at 90 BPM is 14700 frames, longer than the 4096 left after the warm-up,
    // so one message is all that fits.
    moving = true;
    for (int i = 10; i < 20; ++i) {
        (void)renderAt(i * 512.0, 512);
    }
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].time, 10 * 512 + 1024);
    EXPECT_EQ(unit->kernel->hostTempo, 90.0);
    EXPECT_EQ(unit->kernel->hostBeatsPerBar, 3.0);
    EXPECT_EQ(unit->kernel->hostBeatUnit, 4.0);

    tempo = 0.0; // a host reporting no tempo keeps the last one
    (void)renderAt(20 * 512.0, 512);
    EXPECT_EQ(unit->kernel->hostTempo, 90.0);

    // Deallocation clears the tempo learned from the host but not the choice of transport, which
    // the next allocation makes again.
    unit->deallocateRenderResources();
    EXPECT_EQ(unit->kernel->hostTempo, 0.0);
    EXPECT_TRUE(unit->kernel->useHostTransport) << "kept until the next allocation";
}

TEST_F(SequencerUnitTest, FreshFullStateHoldsTheFiveKeysWithDefaults) {
    const StateDictionary state = unit->fullState();
    WendlethornSequencerKernel fresh;
    // Compared with a new kernel's own dictionary, so the grid's stored form need not be spelled
    // out here.
    EXPECT_EQ(*state.find(kGridKey), StateValue(*fresh.stateDictionary().find(kGridKey)));
    EXPECT_EQ(*state.find(kSpawnLimitKey), StateValue(0));
    EXPECT_EQ(*state.find(kCursorLimitKey), StateValue(16));
    EXPECT_EQ(*state.find(kSpawnStealKey), StateValue(false));
    EXPECT_EQ(*state.find(kBypassWallKey), StateValue(false));
    EXPECT_EQ(unit->fullStateForDocument(), state);

    unit->kernel->setCursorLimit(5);
    const StateDictionary saved = unit->fullState();
    // No state at all means defaults, so the limit returns to 16. The 5 seen afterwards can then
    // have come only from the saved dictionary.
    unit->setFullState(std::nullopt);
    EXPECT_EQ(unit->kernel->cursorLimit, 16);
    unit->setFullStateForDocument(saved);
    EXPECT_EQ(unit->kernel->cursorLimit, 5);
}

TEST_F(SequencerUnitTest, PresetSelectionAppliesTheSequencerHalfOrChangesNothing) {
    const auto& entries = presets::WendlethornFactory::entries();
    const auto presets = unit->factoryPresets();
    ASSERT_EQ(presets.size(), entries.size());
    EXPECT_EQ(presets[0], (AUAudioUnitPreset{0, "Default"}));

    unit->kernel->setCursorLimit(3);
    unit->setCurrentPreset(AUAudioUnitPreset{0, "Default"});
    EXPECT_EQ(unit->kernel->cursorLimit, 16) << "Default's empty state resets";
    EXPECT_EQ(unit->currentPreset(), (AUAudioUnitPreset{0, "Default"}));

    unit->kernel->setCursorLimit(3);
    // Selecting the preset above restored a state, which asks for a restart. The flag is cleared
    // so that the check below shows whether the failed selection asked for one.
    unit->kernel->restartPending = false;
    // Valid numbers run from 0 to size - 1, so this is the first one past the end.
    const auto past = static_cast<std::int64_t>(entries.size());
    unit->setCurrentPreset(AUAudioUnitPreset{past, "nothing"});
    EXPECT_EQ(unit->kernel->cursorLimit, 3);
    EXPECT_FALSE(unit->kernel->restartPending);
    EXPECT_EQ(unit->currentPreset(), (AUAudioUnitPreset{0, "Default"}));

    // A negative number stands for a user preset. This one cannot be loaded, so both the pattern
    // and the current preset stay as they were.
    unit->setCurrentPreset(AUAudioUnitPreset{-1, "missing user preset"});
    EXPECT_EQ(unit->kernel->cursorLimit, 3);
    EXPECT_EQ(unit->currentPreset(), (AUAudioUnitPreset{0, "Default"}));

    // Clears the selection without touching the pattern: the limit stays at 3 rather than going
    // back to 16.
    unit->setCurrentPreset(std::nullopt);
    EXPECT_FALSE(unit->currentPreset().has_value());
    EXPECT_EQ(unit->kernel->cursorLimit, 3);
}
