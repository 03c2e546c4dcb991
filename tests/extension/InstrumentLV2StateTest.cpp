// Saved state and factory presets of the LV2 instrument, through lilv and the state interface.
#include "LilvTestHost.h"

#include "instrument/WendlethornInstrumentAudioUnit.h"
#include "presets/WendlethornFactory.h"

#include <gtest/gtest.h>

#include <lilv/lilv.h>
#include <lv2/presets/presets.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <sstream>

namespace wendlethorn::test {
namespace {

using Knobs = std::array<float, extension::kKnobPortCount>;

// Values are placed by parameter address, which is also the port index, and not by position in the
// table.
Knobs defaultKnobs() {
    Knobs knobs{};
    for (const auto& p : instrument::kParameters) {
        knobs[p.address] = p.defaultValue;
    }
    return knobs;
}

// Ports set to these and one run: every knob away from its default.
void setAllKnobs(LilvTestInstance& lv2, float base) {
    // A base of 0.9 gives 0.9, 0.91, 0.92 and so on, so no two knobs are equal and swapped ones
    // would be noticed.
    for (std::uint32_t k = 0; k < extension::kKnobPortCount; ++k) {
        lv2.knobPorts[k] = base + 0.01F * static_cast<float>(k);
    }
    // Writing a port alone changes no knob; the run takes the values over.
    lv2.run(16);
}

// The callback lilv uses to read port values while it saves. user points to the instance and the
// URID of the float type.
const void* portValue(const char* symbol, void* user, std::uint32_t* size, std::uint32_t* type) {
    auto* lv2 = static_cast<std::pair<LilvTestInstance*, LV2_URID>*>(user);
    for (const auto& p : instrument::kParameters) {
        if (p.identifier == symbol) {
            *size = sizeof(float);
            *type = lv2->second;
            // The pointer leads into the instance's own port array, so nothing is allocated and
            // the caller must not free it.
            return &lv2->first->knobPorts[p.address];
        }
    }
    *size = 0;
    *type = 0;
    // A symbol that names no knob is answered with null, size 0 and type 0.
    return nullptr;
}

// The counterpart of portValue, called by lilv for each port value in a state. It writes the port
// only; the knob follows at the next run.
void setPortValue(const char* symbol, void* user, const void* value, std::uint32_t size,
                  std::uint32_t type) {
    auto* lv2 = static_cast<std::pair<LilvTestInstance*, LV2_URID>*>(user);
    // Only floats are taken, as the copy below reads exactly four bytes. A value of another type
    // leaves the port as it was.
    if (size != sizeof(float) || type != lv2->second) {
        return;
    }
    for (const auto& p : instrument::kParameters) {
        if (p.identifier == symbol) {
            // Copied bytewise because the value comes as an untyped pointer with no promise about
            // its alignment.
            std::memcpy(&lv2->first->knobPorts[p.address], value, sizeof(float));
        }
    }
}

// Unlike setAllKnobs this does not run the plug-in, so ports and knobs can differ afterwards.
// Several cases below depend on that.
void setPorts(LilvTestInstance& lv2, const Knobs& knobs) {
    for (std::uint32_t k = 0; k < extension::kKnobPortCount; ++k) {
        lv2.knobPorts[k] = knobs[k];
    }
}

// A preset of port values only, as a host writes one for a plug-in it knows no state of.
LilvState* portValuesOnlyPreset(LilvTestWorld& world, const Knobs& knobs) {
    std::ostringstream text;
    text << "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
            "@prefix pset: <http://lv2plug.in/ns/ext/presets#> .\n"
            "<urn:test:ports-only> a pset:Preset ;\n"
            "    lv2:appliesTo <"
         << extension::kPluginURI << "> ;\n    lv2:port ";
    // showpoint keeps the decimal point even in whole numbers, so 1 is written as 1.00000 and read
    // as a decimal, not an integer. The closing full stop is chosen by address, so the entry with
    // the highest address must come last in the table.
    for (const auto& p : instrument::kParameters) {
        text << "[ lv2:symbol \"" << p.identifier << "\" ; pset:value " << std::showpoint
             << knobs[p.address] << " ]"
             << (p.address + 1 < extension::kKnobPortCount ? " , " : " .\n");
    }
    // The caller owns the state and frees it with lilv_state_free.
    return lilv_state_new_from_string(world.world, &world.urids.mapFeatureData, text.str().c_str());
}

// A state saved from an instance, with its port values, written to Turtle and read back.
LilvState* savedThroughTurtle(LilvTestWorld& world, LilvTestInstance& lv2) {
    std::pair<LilvTestInstance*, LV2_URID> ports{&lv2, world.urids.map(LV2_ATOM__Float)};
    // The flags tell the plug-in that the host takes only plain data that can be moved to another
    // machine, as a state written to text must be.
    LilvState* state = lilv_state_new_from_instance(
        world.plugin, lv2.instance(), &world.urids.mapFeatureData, nullptr, nullptr, nullptr,
        nullptr, portValue, &ports, LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE, nullptr);
    if (state == nullptr) {
        return nullptr;
    }
    char* text =
        lilv_state_to_string(world.world, &world.urids.mapFeatureData,
                             &world.urids.unmapFeatureData, state, "urn:test:saved", nullptr);
    // The text holds all that is needed from here on, so the state is freed before the null check
    // and does not leak on either path.
    lilv_state_free(state);
    if (text == nullptr) {
        return nullptr;
    }
    // The returned state does not depend on the text, which can be freed at once. The caller owns
    // the result, which is null if any step failed.
    LilvState* loaded = lilv_state_new_from_string(world.world, &world.urids.mapFeatureData, text);
    lilv_free(text);
    return loaded;
}

// The host's way to apply a state: the plug-in's own state, then the port values it holds.
void applyState(LilvTestWorld& world, LilvTestInstance& lv2, const LilvState* state) {
    // The pair only has to live through the call. The ports hold the new values on return, and the
    // next run sets the knobs from them.
    std::pair<LilvTestInstance*, LV2_URID> ports{&lv2, world.urids.map(LV2_ATOM__Float)};
    lilv_state_restore(state, lv2.instance(), setPortValue, &ports, 0, nullptr);
}

constexpr std::uint32_t kPrefixFrames = 1024;
// Not a multiple of the block length of 256: the plug-in renders 23 full blocks and a last one of
// 112 frames.
constexpr std::uint32_t kPhraseFrames = 6000;

// Notes whose sound depends on every knob: a chord at once, more notes and releases later.
void playPhrase(LilvTestInstance& lv2) {
    // The whole phrase is one run, so the times below are offsets from its start. Notes 60 and 64
    // are never released and sound to the end.
    for (const std::uint8_t note : {48, 55, 60, 64}) {
        lv2.sendMidi(0, 0x90, note, 100);
    }
    lv2.sendMidi(1500, 0x80, 55, 64);
    lv2.sendMidi(2000, 0x90, 72, 90);
    lv2.sendMidi(3500, 0x80, 48, 64);
    lv2.sendMidi(3500, 0x80, 72, 64);
    lv2.run(kPhraseFrames);
}

// After any restore, what the instrument plays equals what a fresh instance plays whose ports
// went through the same values at the same times and which never saw a restore.
TEST(InstrumentLV2State, AfterAnyRestoreTheSoundIsWhatThePortsSay) {
    LilvTestWorld world;
    ASSERT_NE(world.plugin, nullptr);
    Knobs preset{};
    Knobs other{};
    // One set rises while the other falls, and they cross between knobs 3 (0.45 and 0.58) and 4
    // (0.55 and 0.49). No knob has the same value in both, so a mix-up changes the sound.
    for (std::uint32_t k = 0; k < extension::kKnobPortCount; ++k) {
        preset[k] = 0.15F + 0.1F * static_cast<float>(k);
        other[k] = 0.85F - 0.09F * static_cast<float>(k);
    }
    // Away from the defaults on the first four knobs only.
    Knobs partly = defaultKnobs();
    for (std::uint32_t k = 0; k < 4; ++k) {
        partly[k] = other[k];
    }

    LilvNode* factoryURI =
        lilv_new_uri(world.world, (std::string(extension::kPresetURIPrefix) + "1").c_str());
    // A preset's data may be in a file of its own that the bundle only refers to; it must be
    // loaded before a state can be made from the world.
    lilv_world_load_resource(world.world, factoryURI);
    LilvState* factory =
        lilv_state_new_from_world(world.world, &world.urids.mapFeatureData, factoryURI);
    lilv_node_free(factoryURI);
    ASSERT_NE(factory, nullptr);
    LilvState* portsOnly = portValuesOnlyPreset(world, preset);
    ASSERT_NE(portsOnly, nullptr);
    // The knob sounds `preset`; then, while the host bypasses the plug-in (no run), its port goes
    // back to the default, and the host saves both.
    LilvState* savedWhileDiffering = nullptr;
    std::optional<std::pair<LV2_URID, std::string>> presetProperty;
    {
        LilvTestInstance saved(world, 48000, 256);
        ASSERT_TRUE(saved.ok());
        setPorts(saved, preset);
        saved.run(64);
        // Read after the run that took the ports over, so it holds the values of preset.
        presetProperty = saved.savedProperty();
        // With no run after this, the state saved next carries preset as the plug-in's own data
        // and the defaults as its port values.
        setPorts(saved, defaultKnobs());
        savedWhileDiffering = savedThroughTurtle(world, saved);
        ASSERT_NE(savedWhileDiffering, nullptr);
    }

    using Step = std::function<void(LilvTestInstance&)>;
    const Step nothing = [](LilvTestInstance&) {};
    // One order of events around a restore. Both steps may change the ports, which the test then
    // copies to the fresh instance.
    struct Case {
        const char* name;
        Step before; // on a fresh instance with its ports at the defaults
        Step after;  // after kPrefixFrames of silence, before the phrase
    };
    // The steps hold references to the states made above, so those may be freed only after the
    // loop.
    const std::vector<Case> cases = {
        {"the same port-values-only preset applied twice",
         [&](LilvTestInstance& lv2) { applyState(world, lv2, portsOnly); },
         [&](LilvTestInstance& lv2) { applyState(world, lv2, portsOnly); }},
        {"saved while a port differed from its knob, restored elsewhere", nothing,
         [&](LilvTestInstance& lv2) { applyState(world, lv2, savedWhileDiffering); }},
        {"saved values missing, ports away from the defaults",
         [&](LilvTestInstance& lv2) { setPorts(lv2, other); },
         [&](LilvTestInstance& lv2) { lv2.restoreProperty(std::nullopt); }},
        {"saved values missing, ports partly at the defaults",
         [&](LilvTestInstance& lv2) { setPorts(lv2, partly); },
         [&](LilvTestInstance& lv2) { lv2.restoreProperty(std::nullopt); }},
        {"ports set before a restore of other values", nothing,
         [&](LilvTestInstance& lv2) {
             // The ports have the last word although they were set first. Knob 0 has 0.85 at its
             // port and 0.15 in the restored property, and the phrase must sound with 0.85.
             setPorts(lv2, partly);
             lv2.restoreProperty(presetProperty);
         }},
        {"a factory preset with its state applied twice",
         [&](LilvTestInstance& lv2) { applyState(world, lv2, factory); },
         [&](LilvTestInstance& lv2) { applyState(world, lv2, factory); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LilvTestInstance lv2(world, 48000, 256);
        LilvTestInstance fresh(world, 48000, 256);
        ASSERT_TRUE(lv2.ok() && fresh.ok());
        c.before(lv2);
        // Copied before the run, so the fresh instance sees the same port values at the same frame
        // but never a restore.
        fresh.knobPorts = lv2.knobPorts;
        // Both render the same silence, so anything in the engine that depends on elapsed time is
        // equally far along in the two.
        lv2.run(kPrefixFrames);
        fresh.run(kPrefixFrames);
        c.after(lv2);
        fresh.knobPorts = lv2.knobPorts;
        playPhrase(lv2);
        playPhrase(fresh);

        // After the phrase's run no knob may still hold a restored value that differs from its
        // port.
        EXPECT_EQ(lv2.savedKnobs().value(), lv2.knobPorts);
        const auto end = static_cast<std::ptrdiff_t>(kPhraseFrames);
        // Guards against a pass on two silent outputs.
        EXPECT_TRUE(std::any_of(fresh.left.begin(), fresh.left.begin() + end,
                                [](float x) { return x != 0.0F; }));
        EXPECT_TRUE(std::equal(lv2.left.begin(), lv2.left.begin() + end, fresh.left.begin()));
        EXPECT_TRUE(std::equal(lv2.right.begin(), lv2.right.begin() + end, fresh.right.begin()));
    }
    lilv_state_free(savedWhileDiffering);
    lilv_state_free(portsOnly);
    lilv_state_free(factory);
}

TEST(InstrumentLV2State, SavingAndRestoringRoundTripsAllEightKnobsThroughTurtle) {
    LilvTestWorld world;
    ASSERT_NE(world.plugin, nullptr);
    LilvTestInstance saved(world, 48000, 256);
    ASSERT_TRUE(saved.ok());
    setAllKnobs(saved, 0.11F);
    const Knobs expected = saved.savedKnobs().value();
    for (std::uint32_t k = 0; k < extension::kKnobPortCount; ++k) {
        // The same float expression as in setAllKnobs, so exact equality is right as long as the
        // plug-in keeps the value unchanged.
        EXPECT_EQ(expected[k], 0.11F + 0.01F * static_cast<float>(k));
    }

    LV2_URID_Map* map = &world.urids.mapFeatureData;
    LV2_URID_Unmap* unmap = &world.urids.unmapFeatureData;
    std::pair<LilvTestInstance*, LV2_URID> ports{&saved, world.urids.map(LV2_ATOM__Float)};
    // The steps of savedThroughTurtle, with each result asserted on its own so that a failure
    // shows which one broke.
    LilvState* state = lilv_state_new_from_instance(
        world.plugin, saved.instance(), map, nullptr, nullptr, nullptr, nullptr, portValue, &ports,
        LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE, nullptr);
    ASSERT_NE(state, nullptr);
    char* text = lilv_state_to_string(world.world, map, unmap, state, "urn:test:saved", nullptr);
    lilv_state_free(state);
    ASSERT_NE(text, nullptr);
    LilvState* loaded = lilv_state_new_from_string(world.world, map, text);
    lilv_free(text);
    ASSERT_NE(loaded, nullptr);

    // The state alone (no port values) restores the knobs.
    LilvTestInstance restored(world, 48000, 256);
    ASSERT_TRUE(restored.ok());
    // With no setter the ports stay at their defaults. The knobs must be read before any run,
    // which would set them back from those ports.
    lilv_state_restore(loaded, restored.instance(), nullptr, nullptr, 0, nullptr);
    EXPECT_EQ(restored.savedKnobs().value(), expected);
    // Restored as hosts do, with the port values, the knobs keep their values through a run.
    applyState(world, restored, loaded);
    EXPECT_EQ(restored.knobPorts, expected);
    restored.run(64);
    EXPECT_EQ(restored.savedKnobs().value(), expected);
    lilv_state_free(loaded);
}

TEST(InstrumentLV2State, AMissingWronglyTypedOrUnreadableStateRestoresDefaults) {
    LilvTestWorld world;
    ASSERT_NE(world.plugin, nullptr);
    const LV2_URID atomString = world.urids.map(LV2_ATOM__String);
    const LV2_URID atomInt = world.urids.map(LV2_ATOM__Int);
    const std::string plistHead =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">";
    // The expected result of the last case, where the entry for water is the only usable one; its
    // knob has index 3.
    Knobs waterOnly = defaultKnobs();
    waterOnly[3] = 0.7F;

    struct Case {
        const char* name;
        std::optional<std::pair<LV2_URID, std::string>> property;
        Knobs expected;
    };
    // Two rules are covered. A value that cannot be read as a dictionary gives all defaults, while
    // in a readable one each bad entry falls back by itself: earth and air keep their defaults,
    // foo is ignored and water becomes 0.7.
    const std::vector<Case> cases = {
        {"no property", std::nullopt, defaultKnobs()},
        {"an integer instead of a string", std::pair{atomInt, std::string("\x01\0\0\0", 4)},
         defaultKnobs()},
        {"an empty string", std::pair{atomString, std::string(1, '\0')}, defaultKnobs()},
        {"a zero-length value", std::pair{atomString, std::string()}, defaultKnobs()},
        {"text that is no property list", std::pair{atomString, std::string("not a plist")},
         defaultKnobs()},
        {"a string without its terminating NUL", std::pair{atomString, plistHead + "<dict>"},
         defaultKnobs()},
        {"an array at the root",
         std::pair{atomString, plistHead + "<array><real>1</real></array></plist>"},
         defaultKnobs()},
        {"wrongly typed and unknown entries",
         std::pair{atomString, plistHead + "<dict><key>earth</key><string>abc</string>"
                                           "<key>foo</key><real>0.3</real>"
                                           "<key>air</key><array/>"
                                           "<key>water</key><real>0.7</real></dict></plist>"},
         waterOnly},
    };
    LilvTestInstance lv2(world, 44100, 256);
    ASSERT_TRUE(lv2.ok());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // One instance serves all cases, so its knobs are first moved off the defaults; otherwise
        // a restore that did nothing would pass.
        setAllKnobs(lv2, 0.9F);
        lv2.restoreProperty(c.property);
        // Read before any run, while the knobs still show what the restore gave them.
        EXPECT_EQ(lv2.savedKnobs().value(), c.expected);
        // The next run sets every knob from its port again, changed or not.
        const Knobs ports = lv2.knobPorts;
        lv2.run(32);
        EXPECT_EQ(lv2.savedKnobs().value(), ports);
        // Ports the host sets to the restored values keep them.
        lv2.restoreProperty(c.property);
        setPorts(lv2, c.expected);
        lv2.run(32);
        EXPECT_EQ(lv2.savedKnobs().value(), c.expected);
    }
}

TEST(InstrumentLV2State, EachPresetGivesTheKnobsOfItsFactoryEntry) {
    LilvTestWorld world;
    ASSERT_NE(world.plugin, nullptr);
    const std::vector<presets::Entry> entries =
        presets::loadFactoryEntries(WENDLETHORN_PRESETS_DIR);
    ASSERT_GT(entries.size(), 1U);
    // Never rendered: it only turns an entry's saved state into the knob values to expect.
    auto reference = instrument::WendlethornInstrumentAudioUnit::create().value();

    const LilvPresetStates presets(world, extension::kPresetURIPrefix, entries.size());
    // The message is evaluated only when the check fails, so front() is not called on an empty
    // list.
    EXPECT_TRUE(presets.strays.empty()) << presets.strays.front();
    // Together with the lookups below this finds a preset too many as well as one missing.
    EXPECT_EQ(presets.related, entries.size());
    for (std::size_t index = 0; index < entries.size(); ++index) {
        // Ends the test on a missing preset, because the label is read from it next.
        ASSERT_NE(presets.at(index), nullptr) << "preset " << index;
        EXPECT_STREQ(lilv_state_get_label(presets.at(index)), entries[index].name.c_str());
    }

    LilvTestInstance lv2(world, 48000, 256);
    ASSERT_TRUE(lv2.ok());
    std::pair<LilvTestInstance*, LV2_URID> ports{&lv2, world.urids.map(LV2_ATOM__Float)};
    // Makes sure the first preset has something to change.
    setAllKnobs(lv2, 0.9F);
    // The presets follow one another on one instance, so a value left over from the one before
    // would show up.
    for (const std::size_t index : forwardThenBack(entries.size())) {
        SCOPED_TRACE("preset " + std::to_string(index) + " " + entries[index].name);
        reference->setFullState(entries[index].instrumentState);
        Knobs expected{};
        for (std::uint32_t k = 0; k < extension::kKnobPortCount; ++k) {
            expected[k] = reference->parameterTree()->parameterWithAddress(k)->value();
        }

        lilv_state_restore(presets.at(index), lv2.instance(), setPortValue, &ports, 0, nullptr);
        // The run sets the knobs from the ports, so a preset whose port values disagreed with its
        // own state would fail here.
        lv2.run(16);
        EXPECT_EQ(lv2.savedKnobs().value(), expected);
        for (std::uint32_t k = 0; k < extension::kKnobPortCount; ++k) {
            EXPECT_EQ(lv2.knobPorts[k], expected[k]) << "port " << k;
        }
    }
}

} // namespace
} // namespace wendlethorn::test
