// Saved state and factory presets of the LV2 instrument, through lilv and the state interface.
#include "LilvTestHost.h"

#include "instrument/WendlethornInstrumentAudioUnit.h"
#include "presets/WendlethornFactory.h"

#include <gtest/gtest.h>

#include <lilv/lilv.h>
#include <lv2/presets/presets.h>

#include <cstring>

namespace wendlethorn::test {
namespace {

using Knobs = std::array<float, extension::kKnobPortCount>;

Knobs defaultKnobs() {
    Knobs knobs{};
    for (const auto& p : instrument::kParameters)
        knobs[p.address] = p.defaultValue;
    return knobs;
}

// Ports set to these and one run: every knob away from its default.
void setAllKnobs(LilvTestInstance& lv2, float base) {
    for (std::uint32_t k = 0; k < extension::kKnobPortCount; ++k)
        lv2.knobPorts[k] = base + 0.01F * static_cast<float>(k);
    lv2.run(16);
}

const void* portValue(const char* symbol, void* user, std::uint32_t* size, std::uint32_t* type) {
    auto* lv2 = static_cast<std::pair<LilvTestInstance*, LV2_URID>*>(user);
    for (const auto& p : instrument::kParameters)
        if (p.identifier == symbol) {
            *size = sizeof(float);
            *type = lv2->second;
            return &lv2->first->knobPorts[p.address];
        }
    *size = 0;
    *type = 0;
    return nullptr;
}

void setPortValue(const char* symbol, void* user, const void* value, std::uint32_t size,
                  std::uint32_t type) {
    auto* lv2 = static_cast<std::pair<LilvTestInstance*, LV2_URID>*>(user);
    if (size != sizeof(float) || type != lv2->second)
        return;
    for (const auto& p : instrument::kParameters)
        if (p.identifier == symbol)
            std::memcpy(&lv2->first->knobPorts[p.address], value, sizeof(float));
}

TEST(InstrumentLV2State, SavingAndRestoringRoundTripsAllEightKnobsThroughTurtle) {
    LilvTestWorld world;
    ASSERT_NE(world.plugin, nullptr);
    LilvTestInstance saved(world, 48000, 256);
    ASSERT_TRUE(saved.ok());
    setAllKnobs(saved, 0.11F);
    const Knobs expected = saved.savedKnobs().value();
    for (std::uint32_t k = 0; k < extension::kKnobPortCount; ++k)
        EXPECT_EQ(expected[k], 0.11F + 0.01F * static_cast<float>(k));

    LV2_URID_Map* map = &world.urids.mapFeatureData;
    LV2_URID_Unmap* unmap = &world.urids.unmapFeatureData;
    std::pair<LilvTestInstance*, LV2_URID> ports{&saved, world.urids.map(LV2_ATOM__Float)};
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
    lilv_state_restore(loaded, restored.instance(), nullptr, nullptr, 0, nullptr);
    EXPECT_EQ(restored.savedKnobs().value(), expected);
    // A run afterwards keeps them (the ports did not change).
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
    Knobs waterOnly = defaultKnobs();
    waterOnly[3] = 0.7F;

    struct Case {
        const char* name;
        std::optional<std::pair<LV2_URID, std::string>> property;
        Knobs expected;
    };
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
        setAllKnobs(lv2, 0.9F);
        lv2.restoreProperty(c.property);
        EXPECT_EQ(lv2.savedKnobs().value(), c.expected);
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
    auto reference = instrument::WendlethornInstrumentAudioUnit::create().value();

    LilvNode* presetClass = lilv_new_uri(world.world, LV2_PRESETS__Preset);
    LilvNodes* related = lilv_plugin_get_related(world.plugin, presetClass);
    std::vector<LilvState*> states(entries.size(), nullptr);
    LILV_FOREACH(nodes, i, related) {
        const LilvNode* preset = lilv_nodes_get(related, i);
        const std::string uri = lilv_node_as_uri(preset);
        ASSERT_EQ(uri.rfind(extension::kPresetURIPrefix, 0), 0U) << uri;
        const std::size_t index = std::stoul(uri.substr(std::strlen(extension::kPresetURIPrefix)));
        ASSERT_LT(index, entries.size());
        lilv_world_load_resource(world.world, preset);
        states[index] = lilv_state_new_from_world(world.world, &world.urids.mapFeatureData, preset);
        ASSERT_NE(states[index], nullptr) << uri;
        EXPECT_STREQ(lilv_state_get_label(states[index]), entries[index].name.c_str());
    }
    EXPECT_EQ(lilv_nodes_size(related), entries.size());
    lilv_nodes_free(related);
    lilv_node_free(presetClass);

    LilvTestInstance lv2(world, 48000, 256);
    ASSERT_TRUE(lv2.ok());
    std::pair<LilvTestInstance*, LV2_URID> ports{&lv2, world.urids.map(LV2_ATOM__Float)};
    setAllKnobs(lv2, 0.9F);
    // Forward, then backward, so that every preset is also applied after another one.
    std::vector<std::size_t> order;
    for (std::size_t i = 0; i < entries.size(); ++i)
        order.push_back(i);
    for (std::size_t i = entries.size(); i-- > 0;)
        order.push_back(i);
    for (const std::size_t index : order) {
        SCOPED_TRACE("preset " + std::to_string(index) + " " + entries[index].name);
        ASSERT_NE(states[index], nullptr);
        reference->setFullState(entries[index].instrumentState);
        Knobs expected{};
        for (std::uint32_t k = 0; k < extension::kKnobPortCount; ++k)
            expected[k] = reference->parameterTree()->parameterWithAddress(k)->value();

        lilv_state_restore(states[index], lv2.instance(), setPortValue, &ports, 0, nullptr);
        lv2.run(16);
        EXPECT_EQ(lv2.savedKnobs().value(), expected);
        for (std::uint32_t k = 0; k < extension::kKnobPortCount; ++k)
            EXPECT_EQ(lv2.knobPorts[k], expected[k]) << "port " << k;
    }
    for (LilvState* state : states)
        lilv_state_free(state);
}

} // namespace
} // namespace wendlethorn::test
