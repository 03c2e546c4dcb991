// Saved state and factory presets of the LV2 sequencer, through lilv and the state interface.
#include "SequencerLilvTestHost.h"

#include "extension/SequencerStateCodec.h"
#include "presets/WendlethornFactory.h"
#include "sequencer/PatternLock.h"
#include "sequencer/WendlethornSequencerAudioUnit.h"

#include <gtest/gtest.h>

#include <lilv/lilv.h>
#include <lv2/presets/presets.h>

#include <cstring>
#include <initializer_list>

namespace wendlethorn::test {
namespace {

// The five keys a sequencer plug-in holds after taking `state` (nullptr: a fresh one).
plugin::StateDictionary sequencerKeys(const plugin::StateDictionary* state) {
    // The state goes through a real unit, so the result is what the engine keeps of it and not
    // merely what was passed in.
    auto unit = sequencer::WendlethornSequencerAudioUnit::create().value();
    if (state != nullptr) {
        unit->setFullState(*state);
    }
    // Encoding and decoding once more puts the expected keys through the same codec as those
    // savedKeys reads, so the two dictionaries can be compared with ==.
    return extension::decodeSequencerState(
        extension::encodeSequencerState(unit->fullState()).value());
}

// What the LV2 instance saves, decoded; nothing when it saves no readable state.
std::optional<plugin::StateDictionary> savedKeys(LilvTestWorld& world, SequencerLilvInstance& lv2) {
    const auto property = lv2.savedProperty();
    // A property stored under another type counts as unreadable, even if its bytes happen to be
    // valid text.
    if (!property || property->first != world.urids.map(LV2_ATOM__String)) {
        return std::nullopt;
    }
    const std::string& bytes = property->second;
    // The text ends at the first zero byte, so a terminator stored with the property does not
    // reach the decoder. c_str() guarantees such a byte even when the property has none.
    return extension::decodeSequencerState(
        std::string_view(bytes.c_str(), std::strlen(bytes.c_str())));
}

void runSeconds(SequencerLilvInstance& lv2, double rate, int seconds) {
    // Whole blocks are run until the time is reached, so the last may overshoot: 3 seconds at
    // 48000 are 144000 frames, which takes 282 runs or 144384 frames. Callers create their
    // instances with a block length of 512 to match.
    for (std::int64_t done = 0; done < static_cast<std::int64_t>(rate) * seconds; done += 512) {
        lv2.run(512);
    }
}

// Callback for lilv_state_new_from_instance, which asks for port values by symbol. The pointer
// returned leads into the instance itself, so the instance must outlive that call.
const void* sequencerPortValue(const char* symbol, void* user, std::uint32_t* size,
                               std::uint32_t* type) {
    // `user` must be the pair of the instance and the URID mapped for atom:Float; the cast cannot
    // check this.
    auto* target = static_cast<std::pair<SequencerLilvInstance*, LV2_URID>*>(user);
    *size = sizeof(float);
    *type = target->second;
    if (std::strcmp(symbol, extension::kTempoSymbol) == 0) {
        return &target->first->tempo;
    }
    if (std::strcmp(symbol, extension::kPlaySymbol) == 0) {
        return &target->first->play;
    }
    *size = 0;
    *type = 0;
    // For a symbol other than tempo and play, a null value with size and type 0 tells lilv that
    // there is nothing to store.
    return nullptr;
}

TEST(SequencerLV2State, ASavedStateRestoredThroughTurtleIntoAFreshInstancePlaysTheSameMidi) {
    LilvTestWorld world(extension::kSequencerPluginURI);
    ASSERT_NE(world.plugin, nullptr);
    constexpr double kRate = 48000.0;
    // An edited pattern: a factory grid with every setting moved from its default.
    const presets::Entry& entry = factoryEntries().at(4);
    // This is a copy, so the shared factory entry stays as it was for the other tests.
    plugin::StateDictionary edited = entry.sequencerState;
    edited.set(sequencer::kSpawnLimitKey, std::int64_t{3});
    edited.set(sequencer::kCursorLimitKey, std::int64_t{9});
    edited.set(sequencer::kSpawnStealKey, true);
    edited.set(sequencer::kBypassWallKey, true);

    SequencerLilvInstance saved(world, kRate, 512);
    ASSERT_TRUE(saved.ok());
    saved.restoreProperty(std::pair{world.urids.map(LV2_ATOM__String),
                                    extension::encodeSequencerState(edited).value()});
    saved.tempo = 133.0F;
    runSeconds(saved, kRate, 3);
    // Three seconds of playing must leave the stored pattern alone: what is saved still equals the
    // edited state as a fresh unit would hold it.
    EXPECT_EQ(savedKeys(world, saved).value(), sequencerKeys(&edited));

    std::pair<SequencerLilvInstance*, LV2_URID> ports{&saved, world.urids.map(LV2_ATOM__Float)};
    // The four null directories suit a state without files. The flags ask for plain data that can
    // be copied byte by byte and read on another machine.
    LilvState* state = lilv_state_new_from_instance(
        world.plugin, saved.instance(), &world.urids.mapFeatureData, nullptr, nullptr, nullptr,
        nullptr, sequencerPortValue, &ports, LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE, nullptr);
    ASSERT_NE(state, nullptr);
    char* text =
        lilv_state_to_string(world.world, &world.urids.mapFeatureData,
                             &world.urids.unmapFeatureData, state, "urn:test:saved", nullptr);
    // The text does not depend on the state it was written from. Freeing comes before the ASSERT
    // because a failed ASSERT leaves the test at once.
    lilv_state_free(state);
    ASSERT_NE(text, nullptr);
    LilvState* loaded = lilv_state_new_from_string(world.world, &world.urids.mapFeatureData, text);
    // The parsed state holds its own data, so the text can go before the result is checked.
    lilv_free(text);
    ASSERT_NE(loaded, nullptr);

    // Two fresh instances: one restored through Turtle, one given the state directly.
    SequencerLilvInstance restored(world, kRate, 512);
    SequencerLilvInstance direct(world, kRate, 512);
    ASSERT_TRUE(restored.ok() && direct.ok());
    restored.restoreState(loaded);
    lilv_state_free(loaded);
    // The tempo travels as a port value, not inside the string property. 133 is exact in a float,
    // so plain equality holds after the trip through text.
    EXPECT_EQ(restored.tempo, 133.0F);
    // This path carries just the property, so the tempo has to be set by hand below. Without that
    // the two instances would play at different speeds and their MIDI could not match.
    direct.restoreProperty(std::pair{world.urids.map(LV2_ATOM__String),
                                     extension::encodeSequencerState(edited).value()});
    direct.tempo = 133.0F;
    runSeconds(restored, kRate, 10);
    runSeconds(direct, kRate, 10);
    EXPECT_EQ(savedKeys(world, restored).value(), sequencerKeys(&edited));
    // Guards the comparison that follows: two silent instances would also have equal output.
    EXPECT_GT(restored.output.size(), 20U);
    EXPECT_EQ(restored.output, direct.output);
}

TEST(SequencerLV2State, ADamagedOrMissingStateRestoresTheDefaults) {
    LilvTestWorld world(extension::kSequencerPluginURI);
    ASSERT_NE(world.plugin, nullptr);
    const LV2_URID atomString = world.urids.map(LV2_ATOM__String);
    const LV2_URID atomInt = world.urids.map(LV2_ATOM__Int);
    const std::string head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">";
    // What a fresh unit holds. Each damaged state must lead back to this, not to the pattern that
    // was loaded before it.
    const plugin::StateDictionary defaults = sequencerKeys(nullptr);
    // Expected result of the last case: one setting in that dictionary is well formed and must be
    // taken, while the broken entries beside it fall back to their defaults.
    plugin::StateDictionary wallOnly;
    wallOnly.set(sequencer::kBypassWallKey, true);

    struct Case {
        const char* name;
        // An empty optional stands for a restore in which the host finds no property at all.
        std::optional<std::pair<LV2_URID, std::string>> property;
        plugin::StateDictionary expected;
    };
    // Strings with zero bytes are built with an explicit length, since a plain literal would end
    // at the first zero. A lone terminator and a value of no bytes are separate cases, because
    // both can stand for an empty text.
    const std::vector<Case> cases = {
        {"no property", std::nullopt, defaults},
        {"an integer instead of a string", std::pair{atomInt, std::string("\x01\0\0\0", 4)},
         defaults},
        {"an empty string", std::pair{atomString, std::string(1, '\0')}, defaults},
        {"a zero-length value", std::pair{atomString, std::string()}, defaults},
        {"text that is no property list", std::pair{atomString, std::string("grid?")}, defaults},
        {"a string cut short", std::pair{atomString, head + "<dict><key>wendlethornGrid</key>"},
         defaults},
        {"an array at the root",
         std::pair{atomString, head + "<array><integer>1</integer></array></plist>"}, defaults},
        {"a grid of the wrong size and wrongly typed settings",
         std::pair{atomString, head + "<dict><key>wendlethornGrid</key><data>AAEC</data>"
                                      "<key>wendlethornSpawnLimit</key><string>x</string>"
                                      "<key>wendlethornCursorLimit</key><array/>"
                                      "<key>wendlethornBypassWall</key><true/></dict></plist>"},
         sequencerKeys(&wallOnly)},
    };
    const presets::Entry& busy = factoryEntries().at(4);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SequencerLilvInstance lv2(world, 48000, 512);
        ASSERT_TRUE(lv2.ok());
        // Each case starts from a pattern that plays, so a restore that merely ignored bad input
        // would leave that pattern behind and fail the comparison.
        lv2.restoreProperty(
            std::pair{world.urids.map(LV2_ATOM__String),
                      extension::encodeSequencerState(busy.sequencerState).value()});
        // Two seconds of playing give the bad state a chance to arrive while notes sound.
        runSeconds(lv2, 48000, 2);
        lv2.restoreProperty(c.property);
        EXPECT_EQ(savedKeys(world, lv2).value(), c.expected);
        // Marks the end of the output so far; the notes of the busy pattern lie before it and must
        // not be counted.
        const std::size_t before = lv2.output.size();
        runSeconds(lv2, 48000, 4);
        // An empty grid plays nothing after the notes that sounded are ended.
        for (std::size_t i = before; i < lv2.output.size(); ++i) {
            // The mask drops the channel, so 0x93 counts as 0x90. A note-on with velocity 0 means
            // note-off in MIDI and is allowed here, as sounding notes still have to end.
            const auto& bytes = lv2.output[i].bytes;
            EXPECT_FALSE((bytes[0] & 0xF0) == 0x90 && bytes[2] > 0) << "note-on at " << i;
        }
    }
}

TEST(SequencerLV2State, EachPresetGivesTheGridAndTempoOfItsFactoryEntry) {
    LilvTestWorld world(extension::kSequencerPluginURI);
    ASSERT_NE(world.plugin, nullptr);
    const auto& entries = factoryEntries();
    const LilvPresetStates presets(world, extension::kSequencerPresetURIPrefix, entries.size());
    // The streamed message is evaluated only when the check fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(presets.strays.empty()) << presets.strays.front();
    EXPECT_EQ(presets.related, entries.size());
    for (std::size_t index = 0; index < entries.size(); ++index) {
        ASSERT_NE(presets.at(index), nullptr) << "preset " << index;
        EXPECT_STREQ(lilv_state_get_label(presets.at(index)), entries[index].name.c_str());
    }

    SequencerLilvInstance lv2(world, 48000, 256);
    ASSERT_TRUE(lv2.ok());
    // One instance takes all the presets in turn, so a value left over from the preceding preset
    // shows up as a mismatch.
    for (const std::size_t index : forwardThenBack(entries.size())) {
        SCOPED_TRACE("preset " + std::to_string(index) + " " + entries[index].name);
        lv2.restoreState(presets.at(index));
        lv2.run(256);
        const auto saved = savedKeys(world, lv2).value();
        // An entry need not name each key; passing it through a fresh unit fills in the defaults
        // that the loaded preset must show as well.
        const auto expected = sequencerKeys(&entries[index].sequencerState);
        // The factory entry's own grid bytes, where it has a grid.
        if (const plugin::StateValue* grid =
                entries[index].sequencerState.find(sequencer::kGridKey)) {
            ASSERT_NE(saved.find(sequencer::kGridKey), nullptr);
            EXPECT_EQ(*saved.find(sequencer::kGridKey), *grid);
        }
        EXPECT_EQ(saved, expected);
        // The entry's tempo is narrowed to float just as the port holds it, so a tempo without an
        // exact float form still compares equal.
        EXPECT_EQ(lv2.tempo, static_cast<float>(entries[index].tempo));
    }
}

// The lock and the seed a saved state holds.
sequencer::PatternLock savedLock(LilvTestWorld& world, SequencerLilvInstance& lv2) {
    const auto keys = savedKeys(world, lv2);
    // A fatal ASSERT cannot be used in a function that returns a value, so the failure is recorded
    // here and a default lock lets the caller go on.
    EXPECT_TRUE(keys);
    return keys ? sequencer::patternLockFromState(*keys) : sequencer::PatternLock{};
}

} // namespace

TEST(SequencerLV2State, TheLockPortLocksAndEveryChangeOfTheNewSeedPortPicksASeedThatIsSaved) {
    LilvTestWorld world(extension::kSequencerPluginURI);
    ASSERT_NE(world.plugin, nullptr);
    SequencerLilvInstance lv2(world, 48000.0, 512);
    ASSERT_TRUE(lv2.ok());
    lv2.newSeed = 1.0F; // a value the host restored: the first one picks nothing
    lv2.run(512);
    EXPECT_EQ(savedLock(world, lv2), sequencer::PatternLock{});

    lv2.lock = 1.0F;
    lv2.run(512);
    const sequencer::PatternLock locked = savedLock(world, lv2);
    EXPECT_TRUE(locked.locked);
    // Locking alone does not pick a seed: the pattern is locked with the default one.
    EXPECT_EQ(locked.seed, sequencer::kDefaultSeed);

    // Collects the seeds seen so far, so each new one is compared with all of its predecessors and
    // not just the last.
    std::vector<std::uint64_t> seeds{locked.seed};
    // The port stands at 1, so 0, 1, 0 are three changes. Falling counts as well as rising: what
    // matters is that the value differs from the run before.
    for (const float value : {0.0F, 1.0F, 0.0F}) {
        lv2.newSeed = value;
        const std::size_t told = lv2.notifications.size();
        lv2.run(512);
        const sequencer::PatternLock now = savedLock(world, lv2);
        EXPECT_TRUE(now.locked);
        EXPECT_EQ(std::count(seeds.begin(), seeds.end(), now.seed), 0) << "a seed not seen yet";
        EXPECT_GT(lv2.notifications.size(), told) << "the host hears that the state changed";
        seeds.push_back(now.seed);
        // The port keeps its value for a second run, which must leave the seed alone.
        lv2.run(512);
        EXPECT_EQ(savedLock(world, lv2).seed, now.seed) << "no change, no new seed";
    }

    // Another instance restored from the saved state, its lock port on: the same seed.
    SequencerLilvInstance restored(world, 48000.0, 512);
    ASSERT_TRUE(restored.ok());
    // The property brings the seed but no port values, hence the lock port is set separately. The
    // new-seed value met in the first run is a starting point and must not replace the restored
    // seed.
    restored.restoreProperty(lv2.savedProperty());
    restored.lock = 1.0F;
    restored.run(512);
    EXPECT_EQ(savedLock(world, restored), (sequencer::PatternLock{true, seeds.back()}));
    // Unlocked by its port, the seed stays.
    restored.lock = 0.0F;
    restored.run(512);
    EXPECT_EQ(savedLock(world, restored), (sequencer::PatternLock{false, seeds.back()}));
}

namespace {
// Locked, one run for each value of the new-seed port.
void runLockedWithNewSeedValues(SequencerLilvInstance& lv2, std::initializer_list<float> values) {
    // The first value a fresh instance sees is its starting point; each later value that differs
    // from the one before picks a seed. So {0, 1, 2} picks two seeds and {0, 0, 7} picks one.
    lv2.lock = 1.0F;
    for (const float value : values) {
        lv2.newSeed = value;
        lv2.run(512);
    }
}
} // namespace

TEST(SequencerLV2State, AStateLoadedIntoARunningInstanceKeepsTheSeedItSaved) {
    LilvTestWorld world(extension::kSequencerPluginURI);
    ASSERT_NE(world.plugin, nullptr);
    // A locked pattern whose seed came from two presses of New Seed, saved as a host saves it.
    SequencerLilvInstance saved(world, 48000.0, 512);
    ASSERT_TRUE(saved.ok());
    runLockedWithNewSeedValues(saved, {0.0F, 1.0F, 2.0F});
    const sequencer::PatternLock lock = savedLock(world, saved);
    ASSERT_TRUE(lock.locked);
    ASSERT_NE(lock.seed, sequencer::kDefaultSeed);
    // The state includes the port values, among them the new-seed value 2 that is checked after
    // loading. The caller owns it and must free it.
    LilvState* state = saved.saveState();
    ASSERT_NE(state, nullptr);

    // A running instance whose own New Seed control stands elsewhere loads it (a preset or
    // a session chosen in the host): the state's seed is the one that plays, and the control
    // still picks a new one when it moves afterwards.
    SequencerLilvInstance running(world, 48000.0, 512);
    ASSERT_TRUE(running.ok());
    runLockedWithNewSeedValues(running, {0.0F, 0.0F, 7.0F});
    // If both instances had the same seed already, the check after the restore would prove
    // nothing.
    ASSERT_NE(savedLock(world, running).seed, lock.seed);
    // Loading moves the new-seed port from 7 to 2. That jump belongs to the restore and must not
    // be taken for a press, which would replace the seed just loaded.
    running.restoreState(state);
    lilv_state_free(state);
    EXPECT_EQ(running.newSeed, 2.0F);
    // Two runs, so that a pick delayed by one run would be caught too.
    running.run(512);
    running.run(512);
    EXPECT_EQ(savedLock(world, running), lock);
    // From 2 to 3 is a real change after the load, so the port must work again.
    running.newSeed = 3.0F;
    running.run(512);
    EXPECT_NE(savedLock(world, running).seed, lock.seed);
}

} // namespace wendlethorn::test
