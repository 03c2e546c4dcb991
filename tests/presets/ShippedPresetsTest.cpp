// The factory preset files shipped in resources/presets: complete, in range, and playable.
#include "presets/PresetFile.h"
#include "presets/PropertyList.h"
#include "presets/WendlethornFactory.h"

#include "ResultText.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <set>
#include <string>

using namespace wendlethorn::plugin;
using namespace wendlethorn::presets;
using wendlethorn::test::errorText;

namespace {

// The test looks up each name here and also compares the parameter dictionary's size with this
// array's, so a missing knob and an extra one both fail.
constexpr std::array<const char*, 8> kKnobs = {"earth",    "air",     "fire",      "water",
                                               "alacrity", "bravado", "chemistry", "dispersion"};

// Checks one 8-byte node record; returns whether the node sounds and whether it starts sweeps
// at bar scans.
struct NodeUse {
    bool sounds = false;
    bool spawns = false;
};

// The checks are all EXPECT, since ASSERT macros need a function returning void; a bad node
// reports each broken range and still returns its flags.
NodeUse checkNode(const std::uint8_t* node, int index) {
    SCOPED_TRACE("node " + std::to_string(index));
    // Byte 0 holds the enabled flag in bit 0 and the drop in the seven bits above: 0x15 is 21, so
    // enabled with a drop of 10, and 0xC9, enabled with 100, is the largest value accepted.
    const bool enabled = node[0] & 1;
    const int drop = node[0] >> 1;
    // Byte 4 is split too: 0x21 gives a spawn frequency of 1 from the low half and 2 in the high
    // half, which has its own limit of 4.
    const int spawnFrequency = node[4] & 0x0F;
    const bool bypassed = node[7] & 1;
    EXPECT_LE(drop, 100);
    EXPECT_LE(node[1], 127);
    EXPECT_LE(node[2], 127);
    EXPECT_LE(node[3], 8);
    EXPECT_LE(spawnFrequency, 6);
    EXPECT_LE(node[4] >> 4, 4);
    EXPECT_LE(node[5], 100);
    EXPECT_LE(node[6], 14);
    EXPECT_EQ(node[7] & 0xFE, 0) << "reserved bits";
    if (enabled) {
        EXPECT_GE(node[1], 1) << "an enabled node needs a note";
        EXPECT_GE(node[2], 1) << "an enabled node needs a velocity";
    }
    // A drop of 100 counts as silent. Spawning does not ask for the enabled bit, so a disabled
    // node can still start sweeps; frequencies 0 and 6 are in range but do not count as starting
    // one.
    return {enabled && !bypassed && drop < 100,
            !bypassed && spawnFrequency >= 1 && spawnFrequency <= 5};
}

} // namespace

TEST(ShippedPresets, EveryFileIsACompletePlayablePreset) {
    const auto files = presetFilesIn(WENDLETHORN_TEST_PRESETS_DIR);
    ASSERT_GE(files.size(), 6u) << WENDLETHORN_TEST_PRESETS_DIR;
    std::set<std::string> names;
    for (const auto& file : files) {
        SCOPED_TRACE(file.filename().string());
        // The strict user rules: a shipped file must not lean on the factory defaults.
        const auto entry = readPresetFile(file, PresetFileRules::User);
        ASSERT_TRUE(entry.ok()) << errorText(entry);
        EXPECT_FALSE(entry->name.empty());
        EXPECT_TRUE(names.insert(entry->name).second) << "duplicate name " << entry->name;
        EXPECT_GE(entry->tempo, 40.0);
        EXPECT_LE(entry->tempo, 240.0);

        // Read a second time as a plain property list, because the version is checked in the
        // file's root dictionary, not in the entry.
        const auto root = readPropertyListFile(file);
        ASSERT_TRUE(root.ok());
        const StateValue* version = root->dictionary()->find("version");
        ASSERT_TRUE(version && version->type() == StateValue::Type::Integer);
        EXPECT_EQ(version->asInteger(), 1);

        const StateDictionary& sequencer = entry->sequencerState;
        const StateValue* grid = sequencer.find("wendlethornGrid");
        ASSERT_TRUE(grid && grid->data());
        // The exact size is asserted before the pointer arithmetic below: 64 nodes of 8 bytes, the
        // last starting at 63 * 8 = 504 and ending at byte 511.
        ASSERT_EQ(grid->data()->size(), 512u);
        bool sounds = false, spawns = false;
        for (int i = 0; i < 64; ++i) {
            const NodeUse use = checkNode(grid->data()->data() + i * 8, i);
            sounds = sounds || use.sounds;
            spawns = spawns || use.spawns;
        }
        EXPECT_TRUE(sounds) << "no node can sound";
        EXPECT_TRUE(spawns) << "no node starts a sweep";

        const StateValue* cursorLimit = sequencer.find("wendlethornCursorLimit");
        const StateValue* spawnLimit = sequencer.find("wendlethornSpawnLimit");
        const StateValue* steal = sequencer.find("wendlethornSpawnSteal");
        const StateValue* wall = sequencer.find("wendlethornBypassWall");
        ASSERT_TRUE(cursorLimit && spawnLimit && steal && wall);
        EXPECT_EQ(cursorLimit->type(), StateValue::Type::Integer);
        EXPECT_GE(*cursorLimit->asInteger(), 1);
        EXPECT_LE(*cursorLimit->asInteger(), 16);
        EXPECT_EQ(spawnLimit->type(), StateValue::Type::Integer);
        EXPECT_GE(*spawnLimit->asInteger(), 0);
        EXPECT_EQ(steal->type(), StateValue::Type::Boolean);
        EXPECT_EQ(wall->type(), StateValue::Type::Boolean);
        // The grid and the four settings found above make five, so any further key fails here.
        EXPECT_EQ(sequencer.size(), 5u);

        const StateValue* params = entry->instrumentState.find("wendlethornInstrumentParams");
        ASSERT_TRUE(params && params->dictionary());
        EXPECT_EQ(params->dictionary()->size(), kKnobs.size());
        for (const char* knob : kKnobs) {
            SCOPED_TRACE(knob);
            const StateValue* value = params->dictionary()->find(knob);
            ASSERT_TRUE(value && value->asNumber());
            EXPECT_GE(*value->asNumber(), 0.0);
            EXPECT_LE(*value->asNumber(), 1.0);
        }
    }
}
