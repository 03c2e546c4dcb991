// The base class's state, presets and user-preset store.
#include "RecordingUnit.h"

#include "plugin/UserPresetStateStore.h"

#include <gtest/gtest.h>

using namespace wendlethorn::plugin;

namespace {

// A plug-in that saves one key and restores it, and keeps user presets.
class StatefulUnit : public test::RecordingUnit {
public:
    // Builds on the base class's dictionary instead of starting a new one, so keys the base might
    // add are kept. At present it adds none, as the BaseState test checks.
    StateDictionary fullState() const override {
        StateDictionary state = AUAudioUnit::fullState();
        state.set("level", StateValue(level));
        return state;
    }
    // Resets level to 0.0 whenever it can't be read: no state, no "level" key, or a value that is
    // not a number, such as the string "16". The previous level is never kept. The pointer refers
    // into the caller's dictionary and is used only during this call.
    void setFullState(const std::optional<StateDictionary>& state) override {
        const StateValue* value = state ? state->find("level") : nullptr;
        level = value != nullptr ? value->asNumber().value_or(0.0) : 0.0;
    }
    // Without this override saveUserPreset answers unsupportedOption, as the plain RecordingUnit
    // shows below.
    bool supportsUserPresets() const override { return true; }

    double level = 0.0;
};

} // namespace

TEST(UserPresets, TheStoreAnswersNegativeNumbersItKeepsAndRefusesTheRest) {
    UserPresetStateStore store;
    const StateDictionary state{{"level", StateValue(0.75)}};
    ASSERT_TRUE(store.save({-1, "Warm"}, state).ok());
    ASSERT_TRUE(store.save({-2, "Cold"}, StateDictionary{}).ok());

    // Only the number identifies a preset. The name differs from "Warm" here and the state is
    // still found.
    const auto found = store.stateFor({-1, "any name"});
    ASSERT_TRUE(found.ok());
    EXPECT_EQ(*found, state);

    // Two kinds of refusal: -3 is a valid user number that was never saved, while 0 and 5 are not
    // negative and so can't be user presets. Zero counts with the factory numbers.
    const struct {
        AUAudioUnitPreset preset;
        ErrorCode code;
    } refused[] = {{{-3, "Missing"}, ErrorCode::presetNotFound},
                   {{0, "Default"}, ErrorCode::notAUserPreset},
                   {{5, "Factory"}, ErrorCode::notAUserPreset}};
    for (const auto& c : refused) {
        SCOPED_TRACE(c.preset.number);
        const auto result = store.stateFor(c.preset);
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error().code, c.code);
    }
    // Saving applies the same sign rule as looking up, so nothing can be stored under a number
    // that could not be fetched.
    EXPECT_EQ(store.save({0, "Default"}, state).error().code, ErrorCode::notAUserPreset);

    // The list gives back the names as saved. The expected order is both the order of saving and
    // descending by number.
    EXPECT_EQ(store.presets(), (std::vector<AUAudioUnitPreset>{{-1, "Warm"}, {-2, "Cold"}}));
    ASSERT_TRUE(store.remove({-1, "Warm"}).ok());
    EXPECT_EQ(store.stateFor({-1, "Warm"}).error().code, ErrorCode::presetNotFound);
    // Removing a missing preset is an error, unlike removing an unknown observer token, which is
    // ignored.
    EXPECT_EQ(store.remove({-1, "Warm"}).error().code, ErrorCode::presetNotFound);
}

TEST(UserPresets, APlugInSavesItsDocumentStateAndFetchesItByPresetNumber) {
    StatefulUnit unit;
    unit.level = 0.5;
    ASSERT_TRUE(unit.saveUserPreset({-1, "Half"}).ok());
    // Moves level away from the saved 0.5, so the value checked below can only come from the
    // preset.
    unit.level = 0.9;

    // Fetching does not apply anything. The caller has to pass the state to setFullState itself.
    const auto state = unit.presetStateFor({-1, "Half"});
    ASSERT_TRUE(state.ok());
    unit.setFullState(*state);
    EXPECT_EQ(unit.level, 0.5);
    EXPECT_EQ(unit.presetStateFor({-2, "Other"}).error().code, ErrorCode::presetNotFound);
    EXPECT_EQ(unit.userPresets(), (std::vector<AUAudioUnitPreset>{{-1, "Half"}}));

    // Two plug-ins handed one store see each other's presets.
    StatefulUnit other;
    // The store is shared, not copied: the deletion made through other below also removes the
    // preset for unit.
    other.setUserPresetStore(unit.userPresetStore());
    EXPECT_TRUE(other.presetStateFor({-1, "Half"}).ok());
    ASSERT_TRUE(other.deleteUserPreset({-1, "Half"}).ok());
    EXPECT_FALSE(unit.presetStateFor({-1, "Half"}).ok());

    // A plug-in without user presets cannot save one.
    test::RecordingUnit plain;
    EXPECT_EQ(plain.saveUserPreset({-1, "x"}).error().code, ErrorCode::unsupportedOption);
}

TEST(BaseState, TheBaseClassAddsNoStateKeysAndDocumentStateFollowsFullState) {
    test::RecordingUnit plain;
    // RecordingUnit overrides nothing about state, so these are the base class's own answers.
    EXPECT_TRUE(plain.fullState().empty());
    EXPECT_TRUE(plain.fullStateForDocument().empty());
    plain.setFullState(std::nullopt); // nothing to restore, nothing to break

    StatefulUnit unit;
    unit.level = 0.25;
    // StatefulUnit overrides only fullState and setFullState. The document variants must therefore
    // reach them through virtual calls, both here and when 0.125 is restored below.
    EXPECT_EQ(unit.fullStateForDocument(), (StateDictionary{{"level", StateValue(0.25)}}));
    unit.setFullStateForDocument(StateDictionary{{"level", StateValue(0.125)}});
    EXPECT_EQ(unit.level, 0.125);
}

TEST(BaseState, TheBaseClassStoresWhatTheHostSets) {
    test::RecordingUnit unit;
    EXPECT_FALSE(unit.currentPreset().has_value());
    // The base only remembers the preset. No state was ever saved under -4, and the set succeeds
    // without looking for it.
    unit.setCurrentPreset(AUAudioUnitPreset{-4, "Mine"});
    EXPECT_EQ(unit.currentPreset(), (AUAudioUnitPreset{-4, "Mine"}));
    unit.setCurrentPreset(std::nullopt);
    EXPECT_FALSE(unit.currentPreset().has_value());

    EXPECT_TRUE(unit.factoryPresets().empty());
    EXPECT_FALSE(unit.supportsUserPresets());
    EXPECT_TRUE(unit.MIDIOutputNames().empty());
    // A plug-in without parameters has a null tree, whereas its missing inputs appear as an
    // existing bus array with count 0. Callers must check the first but may use the second
    // directly.
    EXPECT_EQ(unit.parameterTree(), nullptr);
    EXPECT_EQ(unit.inputBusses()->count(), 0U);
    EXPECT_EQ(unit.maximumFramesToRender(), AUAudioUnit::kDefaultMaximumFramesToRender);

    // An unset block tests as false, so it has to be checked before it is called. The two host
    // blocks further down follow the same rule.
    EXPECT_FALSE(unit.MIDIOutputEventBlock());
    int sent = 0;
    unit.setMIDIOutputEventBlock(
        [&sent](AUEventSampleTime, std::uint8_t, std::size_t length, const std::uint8_t*) {
            sent += static_cast<int>(length);
            return kNoError;
        });
    const std::uint8_t bytes[3] = {0x90, 60, 100};
    // Calls the block handed back by the getter. Its length argument of 3 is added to sent, which
    // shows that the stored block is the one that was set.
    EXPECT_EQ(unit.MIDIOutputEventBlock()(1037, 0, 3, bytes), kNoError);
    EXPECT_EQ(sent, 3);

    EXPECT_FALSE(unit.musicalContextBlock());
    EXPECT_FALSE(unit.transportStateBlock());
    unit.setMusicalContextBlock([](AUHostMusicalContext& c) {
        c.currentTempo = 97.0;
        return true;
    });
    unit.setTransportStateBlock([](AUHostTransportState& s) {
        s.flags = kTransportStateMoving;
        return true;
    });
    AUHostMusicalContext context;
    ASSERT_TRUE(unit.musicalContextBlock()(context));
    EXPECT_EQ(context.currentTempo, 97.0);
    // The block filled in only the tempo. Fields it leaves alone keep the context's default of
    // 0.0.
    EXPECT_EQ(context.timeSignatureNumerator, 0.0);
    AUHostTransportState transport;
    ASSERT_TRUE(unit.transportStateBlock()(transport));
    EXPECT_EQ(transport.flags & kTransportStateMoving, kTransportStateMoving);
}
