// The instrument plug-in: sample-accurate splitting at MIDI events, parameter events, output
// buffers, saved state and presets.
#include "instrument/WendlethornInstrumentAudioUnit.h"
#include "presets/WendlethornFactory.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

using namespace wendlethorn;
using namespace wendlethorn::plugin;
using namespace wendlethorn::instrument;

namespace {

// Renders the unit in blocks of 256 frames and compares its samples, with exact float equality, to
// a bare kernel taken through the expected steps by hand. allocatedUnit gives a unit ready to
// render, renderUnit sends one block and its host events through the render block, and
// renderKernel builds the expected block on a new kernel. The tests of parameters, state and
// presets change values through the unit's own interface and then read the kernel's knobs.
constexpr AUAudioFrameCount kBlock = 256;

// Format and block size are set first, so that allocation meets their final values. A failed
// EXPECT is recorded but the unit is still returned, since googletest's ASSERT macros need a
// function that returns void.
std::shared_ptr<WendlethornInstrumentAudioUnit> allocatedUnit(double rate = 48000.0) {
    auto unit = WendlethornInstrumentAudioUnit::create().value();
    EXPECT_TRUE((*unit->outputBusses())[0]->setFormat(AudioFormat::standard(rate, 2)).ok());
    unit->setMaximumFramesToRender(kBlock);
    EXPECT_TRUE(unit->allocateRenderResources().ok());
    return unit;
}

struct BlockOutput {
    std::vector<float> left = std::vector<float>(kBlock);
    std::vector<float> right = std::vector<float>(kBlock);
};

// One render call through the plug-in's render block with the given host events.
BlockOutput renderUnit(WendlethornInstrumentAudioUnit& unit, double sampleTime,
                       std::span<const AURenderEvent> events) {
    BlockOutput out;
    std::array<AudioBuffer, 2> buffers{AudioBuffer{1, kBlock * 4, out.left.data()},
                                       AudioBuffer{1, kBlock * 4, out.right.data()}};
    AudioBufferList list{buffers};
    AudioUnitRenderActionFlags flags = 0;
    EXPECT_EQ(
        unit.renderBlock()(flags, AudioTimeStamp{sampleTime}, kBlock, 0, list, events, nullptr),
        kNoError);
    return out;
}

// The same block rendered straight on a fresh engine with the steps spelled out.
template <typename Steps> BlockOutput renderKernel(Steps steps) {
    WendlethornInstrumentKernel kernel;
    // Rate and block size match allocatedUnit's defaults, or the samples could not be compared.
    // The steps must render 256 frames between them; frames they leave out stay zero.
    EXPECT_TRUE(kernel.allocate(kBlock, 48000.0));
    BlockOutput out;
    steps(kernel, out.left.data(), out.right.data());
    return out;
}

} // namespace

TEST(InstrumentUnit, NoteOnSplitsTheBlockAtItsFrame) {
    auto unit = allocatedUnit();
    // Event times are on the same sample clock as the block: 1100 in a block that starts at 1000
    // is frame 100, hence the 100 and 156 frames below.
    const std::array events{AURenderEvent::midiEvent(1100, 0, 0x90, 60, 100)};
    const BlockOutput viaUnit = renderUnit(*unit, 1000.0, events);
    const BlockOutput direct = renderKernel([](auto& k, float* l, float* r) {
        k.render(l, r, 100);
        k.noteOn(0, 60, 100);
        k.render(l + 100, r + 100, 156);
    });
    EXPECT_EQ(viaUnit.left, direct.left);
    EXPECT_EQ(viaUnit.right, direct.right);
    EXPECT_EQ(viaUnit.left[99], 0.0F) << "silent before the note";
    // Without a sounding last frame, two silent outputs would pass the comparisons above.
    EXPECT_NE(viaUnit.left[255], 0.0F);
}

TEST(InstrumentUnit, EventsAtOneFrameAreHandledTogetherInListOrder) {
    auto unit = allocatedUnit();
    const std::array events{AURenderEvent::midiEvent(100, 0, 0x90, 60, 100),
                            AURenderEvent::midiEvent(100, 0, 0x90, 67, 90),
                            AURenderEvent::parameterEvent(200, 5, 0.9F),
                            AURenderEvent::midiEvent(300, 0, 0x80, 60, 0)};
    const BlockOutput viaUnit = renderUnit(*unit, 0.0, events);
    // Both notes start before the knob moves, as in the list. If the parameter event at 200 split
    // the block too, frames 100 to 199 would be rendered with knob 5 still at its default.
    const BlockOutput direct = renderKernel([](auto& k, float* l, float* r) {
        k.render(l, r, 100);
        k.noteOn(0, 60, 100);
        k.noteOn(0, 67, 90);
        (void)k.setKnob(5, 0.9F); // no split: holds from frame 100 on
        k.render(l + 100, r + 100, 156);
        k.releaseMatching(0, 60); // past the block: after its last frame
    });
    EXPECT_EQ(viaUnit.left, direct.left);
    EXPECT_EQ(viaUnit.right, direct.right);
    EXPECT_EQ(unit->kernel->knob(5), 0.9F);
}

TEST(InstrumentUnit, ParameterEventsReachTheKnobsAndRampsJumpToTheirEnd) {
    auto unit = allocatedUnit();
    // The ramp over 64 frames counts as a plain set to 0.75. Address 9 lies outside the eight
    // parameters, 0 to 7, and its event must not make the render call fail.
    const std::array events{AURenderEvent::parameterEvent(0, 3, 0.25F),
                            AURenderEvent::parameterRampEvent(10, 0, 0.75F, 64),
                            AURenderEvent::parameterEvent(20, 9, 1.0F)};
    (void)renderUnit(*unit, 0.0, events);
    EXPECT_EQ(unit->kernel->knob(3), 0.25F);
    EXPECT_EQ(unit->kernel->knob(0), 0.75F);
    EXPECT_EQ(unit->parameterTree()->parameterWithAddress(0)->value(), 0.75F);
}

TEST(InstrumentUnit, SingleBufferOutputEndsWithTheRightChannel) {
    // Both units get the same knob, event and number of blocks, so their last blocks can be
    // compared sample by sample; the random offset has to come out the same in both.
    auto stereoUnit = allocatedUnit();
    auto monoUnit = allocatedUnit();
    for (auto* unit : {stereoUnit.get(), monoUnit.get()}) {
        (void)unit->kernel->setKnob(2, 1.0F); // Fire: the widest random stereo offset
    }
    const std::array events{AURenderEvent::midiEvent(10, 0, 0x90, 64, 120)};
    (void)renderUnit(*stereoUnit, 0.0, events);
    for (int i = 1; i < 40; ++i) { // past the offset so that both channels sound
        (void)renderUnit(*stereoUnit, i * kBlock, {});
    }
    const BlockOutput stereo = renderUnit(*stereoUnit, 40 * kBlock, {});

    (void)renderUnit(*monoUnit, 0.0, events);
    for (int i = 1; i < 40; ++i) {
        (void)renderUnit(*monoUnit, i * kBlock, {});
    }
    std::vector<float> single(kBlock);
    std::array<AudioBuffer, 1> buffers{AudioBuffer{1, kBlock * 4, single.data()}};
    AudioBufferList list{buffers};
    AudioUnitRenderActionFlags flags = 0;
    (void)monoUnit->renderBlock()(flags, AudioTimeStamp{40.0 * kBlock}, kBlock, 0, list, {},
                                  nullptr);
    EXPECT_EQ(single, stereo.right);
    // If the channels were equal, the check above would also pass with the left one in the buffer.
    EXPECT_NE(stereo.left, stereo.right);
}

TEST(InstrumentUnit, FullStateHoldsAllEightKnobsAndRestoresWithDefaults) {
    auto unit = WendlethornInstrumentAudioUnit::create().value();
    const StateDictionary fresh = unit->fullState();
    const StateDictionary* params = fresh.find(kInstrumentParamsKey)->dictionary();
    ASSERT_NE(params, nullptr);
    for (const auto& p : kParameters) {
        EXPECT_EQ(*params->find(std::string(p.identifier)), StateValue(double(p.defaultValue)))
            << p.identifier;
    }

    auto* tree = unit->parameterTree().get();
    for (const auto& p : tree->allParameters()) {
        p->setValue(0.3F);
    }

    struct Case {
        const char* what;
        std::optional<StateDictionary> state;
        std::array<float, 8> knobs;
    };
    // A knob whose entry is missing or not a number takes its default: 0 for addresses 0 to 3, 0.5
    // for 4 to 7. The integer 1 under water counts as a number and sets knob 3 to 1. In the last
    // case the text under earth and the unknown key volume are passed over, while fire still sets
    // knob 2 to 0.125.
    const Case cases[] = {
        {"no state", std::nullopt, {0, 0, 0, 0, 0.5F, 0.5F, 0.5F, 0.5F}},
        {"no params key", StateDictionary{{"other", 1}}, {0, 0, 0, 0, 0.5F, 0.5F, 0.5F, 0.5F}},
        {"only water",
         StateDictionary{{kInstrumentParamsKey, StateDictionary{{"water", 1}}}},
         {0, 0, 0, 1, 0.5F, 0.5F, 0.5F, 0.5F}},
        {"params not a dictionary",
         StateDictionary{{kInstrumentParamsKey, StateArray{1, 2}}},
         {0, 0, 0, 0, 0.5F, 0.5F, 0.5F, 0.5F}},
        {"text, unknown key and a real",
         StateDictionary{{kInstrumentParamsKey,
                          StateDictionary{{"earth", "loud"}, {"volume", 1.0}, {"fire", 0.125}}}},
         {0, 0, 0.125F, 0, 0.5F, 0.5F, 0.5F, 0.5F}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const auto& p : tree->allParameters()) {
            p->setValue(0.3F);
        }
        // Every knob stands at 0.3 here, which is no knob's default, so one that merely kept its
        // old value would be noticed.
        unit->setFullState(c.state);
        for (std::uint64_t a = 0; a < 8; ++a) {
            EXPECT_EQ(unit->kernel->knob(a), c.knobs[a]) << "address " << a;
        }
    }

    tree->parameterWithAddress(6)->setValue(0.8F);
    const StateDictionary saved = unit->fullStateForDocument();
    auto other = WendlethornInstrumentAudioUnit::create().value();
    other->setFullStateForDocument(saved);
    EXPECT_EQ(other->kernel->knob(6), 0.8F);
}

TEST(InstrumentUnit, PresetsApplyTheInstrumentHalfOrChangeNothing) {
    auto unit = WendlethornInstrumentAudioUnit::create().value();
    const auto& entries = presets::WendlethornFactory::entries();
    ASSERT_EQ(unit->factoryPresets().size(), entries.size());
    auto* water = unit->parameterTree()->parameterWithAddress(3);

    water->setValue(0.9F);
    unit->setCurrentPreset(AUAudioUnitPreset{0, "Default"});
    EXPECT_EQ(unit->kernel->knob(3), 0.0F);

    water->setValue(0.9F);
    // Factory presets are numbered from 0, so the entry count is the first number without one.
    // Water, at 0.9, and the current preset both stay as they were.
    unit->setCurrentPreset(
        AUAudioUnitPreset{static_cast<std::int64_t>(entries.size()), "past the end"});
    EXPECT_EQ(unit->kernel->knob(3), 0.9F);
    EXPECT_EQ(unit->currentPreset(), (AUAudioUnitPreset{0, "Default"}));

    unit->setCurrentPreset(AUAudioUnitPreset{-3, "unknown user preset"});
    EXPECT_EQ(unit->kernel->knob(3), 0.9F);

    // Saving takes the knobs as they stand, with water at 0.9. Water then moves to 0.1, so the 0.9
    // read back has to come from the saved preset.
    ASSERT_TRUE(unit->saveUserPreset(AUAudioUnitPreset{-3, "mine"}).ok());
    water->setValue(0.1F);
    unit->setCurrentPreset(AUAudioUnitPreset{-3, "mine"});
    EXPECT_EQ(unit->kernel->knob(3), 0.9F);
    EXPECT_EQ(unit->currentPreset(), (AUAudioUnitPreset{-3, "mine"}));
}

TEST(InstrumentUnit, DescribesOneStereoOutputAndEightParameters) {
    auto unit = WendlethornInstrumentAudioUnit::create().value();
    EXPECT_EQ(unit->channelCapabilities(), (std::vector<int>{0, 2}));
    EXPECT_TRUE(unit->inputBusses()->empty());
    // The output format is set through the result of one such call, so repeated calls must give
    // the same bus array.
    EXPECT_EQ(unit->outputBusses(), unit->outputBusses());
    const auto& params = unit->parameterTree()->allParameters();
    ASSERT_EQ(params.size(), 8u);
    EXPECT_EQ(params[0]->identifier(), "earth");
    EXPECT_EQ(params[7]->name(), "Dispersion");
    EXPECT_TRUE(params[2]->flags() & kParameterFlagCanRamp);
    EXPECT_EQ(unit->parameterTree()->parameterWithAddress(9), nullptr);
    EXPECT_TRUE(unit->scheduleMIDIEventBlock() != nullptr);
}

TEST(InstrumentUnit, NoteAtTheFirstFrameAfterAllocationTakesTheKnobs) {
    // Before any render has pushed the knobs' voice settings, a note at frame 0 must still get
    // them: with Fire at 1 its channels are offset from each other, as for every later note.
    auto unit = WendlethornInstrumentAudioUnit::create().value();
    // The knob is set before the unit has render resources, so its value must also last through
    // the allocation below; allocatedUnit would have allocated first.
    unit->parameterTree()->parameterWithAddress(2)->setValue(1.0F);
    ASSERT_TRUE((*unit->outputBusses())[0]->setFormat(AudioFormat::standard(48000.0, 2)).ok());
    unit->setMaximumFramesToRender(kBlock);
    ASSERT_TRUE(unit->allocateRenderResources().ok());
    const std::array atStart{AURenderEvent::midiEvent(0, 0, 0x90, 57, 110)};
    (void)renderUnit(*unit, 0.0, atStart);
    // The first note on a fresh unit takes voice 0, whose delay shows that Fire was known when the
    // note started.
    EXPECT_GT(unit->kernel->pool->voices[0].delaySamples, 0);
    for (int i = 1; i < 40; ++i) {
        (void)renderUnit(*unit, i * kBlock, {});
    }
    const BlockOutput later = renderUnit(*unit, 40 * kBlock, {});
    EXPECT_NE(later.left, later.right);
}
