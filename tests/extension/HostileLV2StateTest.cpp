// Saved states nested past the property-list limit or holding huge dictionaries, restored into
// both LV2 plug-ins through lilv: refused (defaults) or loaded, never a crash.
#include "SequencerLilvTestHost.h"

#include "extension/InstrumentStateCodec.h"
#include "extension/SequencerStateCodec.h"
#include "instrument/InstrumentParameters.h"
#include "instrument/WendlethornInstrumentAudioUnit.h"
#include "presets/PropertyList.h"
#include "sequencer/WendlethornSequencerKernel.h"
#include "support/HostilePropertyLists.h"

#include <gtest/gtest.h>

#include <lv2/atom/atom.h>

#include <cstring>
#include <string>

namespace wendlethorn::test {
namespace {

struct RestoreCase {
    PlistEncoding encoding;
    int levels; // of the nested entry; 0: none
    int keys;   // further integer entries
    bool loads;
};

// A state string ends at its first NUL, as LV2 strings do: binary lists never load this way,
// whatever their depth.
const RestoreCase kRestoreCases[] = {
    {PlistEncoding::xml, presets::kMaxPropertyListDepth, 0, true},
    {PlistEncoding::xml, presets::kMaxPropertyListDepth + 1, 0, false},
    {PlistEncoding::xml, 10'000, 0, false},
    {PlistEncoding::xml, 1'000'000, 0, false},
    {PlistEncoding::xml, 0, 100'000, true},
    {PlistEncoding::binary, presets::kMaxPropertyListDepth, 0, false},
    {PlistEncoding::binary, 10'000, 0, false},
    {PlistEncoding::binary, 1'000'000, 0, false},
    {PlistEncoding::binary, 0, 100'000, false},
};

std::string caseName(const RestoreCase& c) {
    return std::string(encodingName(c.encoding)) + ", " + std::to_string(c.levels) + " levels, " +
           std::to_string(c.keys) + " keys";
}

// The state text of a case, with one entry that tells a loaded state from the defaults.
std::string stateText(const RestoreCase& c, const char* markerKey, std::int64_t marker) {
    HostileDictionary d{"", manyKeys(c.keys), c.levels};
    d.entries.emplace_back(markerKey, marker);
    return hostilePropertyList(c.encoding, d);
}

std::optional<std::int64_t> savedValue(const std::optional<std::pair<LV2_URID, std::string>>& p,
                                       bool sequencerState, const char* key) {
    if (!p) {
        return std::nullopt;
    }
    const std::string_view text(p->second.c_str(), std::strlen(p->second.c_str()));
    if (sequencerState) {
        const auto state = extension::decodeSequencerState(text);
        const plugin::StateValue* v = state.find(key);
        return v != nullptr ? v->asInteger() : std::nullopt;
    }
    const auto state = extension::decodeInstrumentParams(text);
    const plugin::StateValue* params = state.find(instrument::kInstrumentParamsKey);
    const plugin::StateValue* v = params != nullptr && params->dictionary() != nullptr
                                      ? params->dictionary()->find(key)
                                      : nullptr;
    return v != nullptr ? v->asInteger() : std::nullopt;
}

TEST(HostileLV2State, TheSequencerRefusesNestingPastTheLimitAndLoadsHugeStates) {
    LilvTestWorld world(extension::kSequencerPluginURI);
    ASSERT_NE(world.plugin, nullptr);
    for (const RestoreCase& c : kRestoreCases) {
        SCOPED_TRACE(caseName(c));
        SequencerLilvInstance lv2(world, 48000.0, 512);
        ASSERT_TRUE(lv2.ok());
        lv2.restoreProperty(std::pair{world.urids.map(LV2_ATOM__String),
                                      stateText(c, sequencer::kCursorLimitKey, 9)});
        lv2.run(512);
        EXPECT_EQ(savedValue(lv2.savedProperty(), true, sequencer::kCursorLimitKey),
                  c.loads ? 9 : 16);
    }
}

TEST(HostileLV2State, TheInstrumentRefusesNestingPastTheLimitAndLoadsHugeStates) {
    LilvTestWorld world(extension::kPluginURI);
    ASSERT_NE(world.plugin, nullptr);
    const std::string earth(instrument::kParameters[0].identifier);
    for (const RestoreCase& c : kRestoreCases) {
        SCOPED_TRACE(caseName(c));
        LilvTestInstance lv2(world, 48000.0, 512);
        ASSERT_TRUE(lv2.ok());
        // The knob runs from 0 (its default) to 1.
        lv2.restoreProperty(
            std::pair{world.urids.map(LV2_ATOM__String), stateText(c, earth.c_str(), 1)});
        // Saved before the next run, which sets the knobs to what the ports say.
        EXPECT_EQ(savedValue(lv2.savedProperty(), false, earth.c_str()), c.loads ? 1 : 0);
    }
}

} // namespace
} // namespace wendlethorn::test
