// Saved state (round trip and every fallback) and the scale fill.
#include "SequencerHarness.h"

#include "sequencer/Scale.h"

#include <gtest/gtest.h>

using namespace wendlethorn;
using namespace wendlethorn::plugin;
using namespace wendlethorn::sequencer;
using namespace wendlethorn::sequencer::test;

namespace {
// Takes the default grid from a new engine instead of spelling out its bytes. The cleared grid is
// not all zeros: its first column holds spawners.
StateData clearedGrid() {
    WendlethornSequencerKernel fresh;
    return *fresh.stateDictionary().find(kGridKey)->data();
}

StateData gridOf(const WendlethornSequencerKernel& k) {
    return *k.stateDictionary().find(kGridKey)->data();
}
} // namespace

// Saving over a base keeps unrelated entries, and a key the base already has keeps its position
// while its value is replaced. That is why the cursor limit comes second here, ahead of the grid.
TEST(SequencerState, FreshStateHoldsTheFiveKeysInOrderOverTheBase) {
    WendlethornSequencerKernel k;
    const StateDictionary base{{"baseKey", "kept"}, {kCursorLimitKey, "overwritten"}};
    const StateDictionary d = k.stateDictionary(&base);
    std::vector<std::string> keys;
    for (const auto& [key, value] : d) {
        keys.push_back(key);
    }
    EXPECT_EQ(keys, (std::vector<std::string>{"baseKey", kCursorLimitKey, kGridKey, kSpawnLimitKey,
                                              kSpawnStealKey, kBypassWallKey}));
    EXPECT_EQ(*d.find("baseKey"), StateValue("kept"));
    EXPECT_EQ(*d.find(kCursorLimitKey), StateValue(std::int64_t{16}));
    EXPECT_EQ(*d.find(kSpawnLimitKey), StateValue(std::int64_t{0}));
    EXPECT_EQ(*d.find(kSpawnStealKey), StateValue(false));
    EXPECT_EQ(*d.find(kBypassWallKey), StateValue(false));
    EXPECT_EQ(*d.find(kGridKey)->data(), clearedGrid());
}

TEST(SequencerState, RoundTripRestoresGridAndSettings) {
    WendlethornSequencerKernel a;
    StateData grid(kGridBytes);
    for (std::size_t i = 0; i < grid.size(); ++i) {
        // Since 37 is odd, the pattern repeats only after 256 bytes, so a shifted or swapped
        // record would show. It also yields values outside the command codes: byte 6, a speed, is
        // 6 * 37 + 11 = 233.
        grid[i] = static_cast<std::uint8_t>(i * 37 + 11);
    }
    const StateDictionary original{{kGridKey, grid},
                                   {kSpawnLimitKey, 3},
                                   {kCursorLimitKey, 7},
                                   {kSpawnStealKey, true},
                                   {kBypassWallKey, true}};
    a.applyState(&original);
    const StateDictionary saved = a.stateDictionary();

    WendlethornSequencerKernel b;
    b.applyState(&saved);
    // Compared with the source bytes and not with the saved copy, so a change made while loading
    // or saving shows. Out-of-range codes must come through as they are.
    EXPECT_EQ(gridOf(b), grid);
    EXPECT_EQ(b.spawnLimit, 3);
    EXPECT_EQ(b.cursorLimit, 7);
    EXPECT_TRUE(b.spawnSteal);
    EXPECT_TRUE(b.bypassWall);
    EXPECT_TRUE(b.restartPending);
    EXPECT_EQ(b.stateDictionary(), saved);
}

// Each entry is judged on its own, so one bad value leaves the others in force. A missing entry or
// one of an unusable type gives the default, a number out of range is clamped, a real is cut to an
// integer (5.7 to 5), and a number can stand for a flag.
TEST(SequencerState, MalformedEntriesFallBackToDefaults) {
    struct Case {
        const char* what;
        std::optional<StateDictionary> state;
        // Chooses the expected grid: the cleared one, or the valid 0x11 grid that one case
        // supplies.
        bool gridIsCleared;
        std::int64_t spawnLimit, cursorLimit;
        bool steal, wall;
    };
    const StateData full(kGridBytes, 0x11);
    const Case cases[] = {
        {"no state at all", std::nullopt, true, 0, 16, false, false},
        {"empty dictionary", StateDictionary{}, true, 0, 16, false, false},
        {"grid of 511 bytes", StateDictionary{{kGridKey, StateData(511, 1)}}, true, 0, 16, false,
         false},
        {"grid of 513 bytes", StateDictionary{{kGridKey, StateData(513, 1)}}, true, 0, 16, false,
         false},
        {"grid as text", StateDictionary{{kGridKey, "grid"}}, true, 0, 16, false, false},
        {"cursor limit 0", StateDictionary{{kGridKey, full}, {kCursorLimitKey, 0}}, false, 0, 1,
         false, false},
        {"cursor limit 40", StateDictionary{{kCursorLimitKey, 40}}, true, 0, 16, false, false},
        {"cursor limit as text", StateDictionary{{kCursorLimitKey, "4"}}, true, 0, 16, false,
         false},
        {"cursor limit as real", StateDictionary{{kCursorLimitKey, 5.7}}, true, 0, 5, false, false},
        {"spawn limit -3", StateDictionary{{kSpawnLimitKey, -3}}, true, 0, 16, false, false},
        {"spawn limit as data", StateDictionary{{kSpawnLimitKey, StateData{1}}}, true, 0, 16, false,
         false},
        {"steal as number", StateDictionary{{kSpawnStealKey, 1}}, true, 0, 16, true, false},
        {"wall as text", StateDictionary{{kBypassWallKey, "YES"}}, true, 0, 16, false, false},
        {"no wall key", StateDictionary{{kSpawnStealKey, true}}, true, 0, 16, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WendlethornSequencerKernel k;
        // Start from a state that differs from every default.
        const StateDictionary other{{kGridKey, StateData(kGridBytes, 0x55)},
                                    {kSpawnLimitKey, 9},
                                    {kCursorLimitKey, 3},
                                    {kSpawnStealKey, true},
                                    {kBypassWallKey, true}};
        k.applyState(&other);
        // The first applyState raised the flag. Lowering it lets the last check prove that the
        // second call raises it again, even for a null or malformed state.
        k.restartPending = false;
        k.applyState(c.state ? &*c.state : nullptr);
        EXPECT_EQ(gridOf(k), c.gridIsCleared ? clearedGrid() : full);
        EXPECT_EQ(k.spawnLimit, c.spawnLimit);
        EXPECT_EQ(k.cursorLimit, c.cursorLimit);
        EXPECT_EQ(k.spawnSteal, c.steal);
        EXPECT_EQ(k.bypassWall, c.wall);
        EXPECT_TRUE(k.restartPending);
    }
}

// The cursor limit is held within 1 to 16, whereas the spawn limit has a floor of 0 and accepts 12
// unchanged. Unlike applyState, the setters leave playback running.
TEST(SequencerState, SettingsWritesClampAndDoNotRestart) {
    WendlethornSequencerKernel k;
    k.setCursorLimit(0);
    EXPECT_EQ(k.cursorLimit, 1);
    k.setCursorLimit(99);
    EXPECT_EQ(k.cursorLimit, 16);
    k.setSpawnLimit(-4);
    EXPECT_EQ(k.spawnLimit, 0);
    k.setSpawnLimit(12);
    EXPECT_EQ(k.spawnLimit, 12);
    k.setBypassWall(true);
    k.setSpawnSteal(true);
    EXPECT_FALSE(k.restartPending);
}

// The order matters because fillScale picks a scale by its index, so moving an entry would change
// what an existing index plays.
TEST(ScaleFill, TableHoldsFifteenScalesInMenuOrder) {
    const auto table = scales();
    ASSERT_EQ(table.size(), 15u);
    EXPECT_EQ(table[0].name, "Major");
    EXPECT_EQ(table[3].name, "Minor Pentatonic");
    EXPECT_EQ(table[3].intervals, (std::vector<std::int64_t>{0, 3, 5, 7, 10}));
    EXPECT_EQ(table[14].name, "Chromatic");
    for (const Scale& s : table) {
        // Intervals are semitones above the root. They begin with the root itself and rise, so a
        // fill can walk through them and go up an octave after the last.
        EXPECT_EQ(s.intervals.front(), 0) << s.name;
        EXPECT_TRUE(std::is_sorted(s.intervals.begin(), s.intervals.end())) << s.name;
    }
}

TEST(ScaleFill, NotesFollowScaleRootOctaveAndDirection) {
    struct Case {
        const char* what;
        std::int64_t scale, root, octave, direction;
        // Sample nodes only, each with its expected MIDI note; the rest of the grid is not
        // checked.
        std::vector<std::pair<NodeCoord, int>> expected;
    };
    // The starting note is 12 * (octave + 1) + root, so A2 is 12 * 3 + 9 = 45. Each step along the
    // direction moves one scale degree, and on diagonals row and column steps add up. From (7, 7)
    // to (0, 0) South-West is 14 steps, which in a five-note scale is two octaves plus degree 4:
    // 45 + 24 + 10 = 79. Results are held within 1 to 127.
    const Case cases[] = {
        {"Major C3 North: rows climb the scale",
         0,
         0,
         3,
         0,
         {{{0, 0}, 48},
          {{1, 5}, 50},
          {{2, 2}, 52},
          {{3, 7}, 53},
          {{4, 0}, 55},
          {{5, 1}, 57},
          {{6, 6}, 59},
          {{7, 3}, 60}}},
        {"Major Arpeggio C3 East",
         4,
         0,
         3,
         2,
         {{{0, 0}, 48},
          {{3, 1}, 52},
          {{0, 2}, 55},
          {{7, 3}, 60},
          {{0, 4}, 64},
          {{0, 5}, 67},
          {{0, 6}, 72},
          {{5, 7}, 76}}},
        {"Chromatic C9 North-East clamps at 127", 14, 0, 9, 1, {{{7, 7}, 127}, {{0, 0}, 120}}},
        {"octave -1 clamps 0 to 1", 0, 0, -1, 0, {{{0, 3}, 1}, {{1, 3}, 2}}},
        {"Minor Pentatonic A2 South-West", 3, 9, 2, 5, {{{7, 7}, 45}, {{0, 0}, 79}}},
        {"South-East starts top-left", 14, 0, 4, 3, {{{7, 0}, 60}, {{0, 7}, 74}}},
        {"West starts at the right", 14, 0, 4, 6, {{{3, 7}, 60}, {{3, 0}, 67}}},
        {"North-West starts bottom-right", 14, 0, 4, 7, {{{0, 7}, 60}, {{7, 0}, 74}}},
        {"South starts at the top", 14, 0, 4, 4, {{{7, 2}, 60}, {{0, 2}, 67}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WendlethornSequencerKernel k;
        k.fillScale(c.scale, c.root, c.octave, c.direction);
        for (const auto& [node, note] : c.expected) {
            EXPECT_EQ(k.nodeRecord(node.row, node.col).note(), note) << node.row << "," << node.col;
        }
    }
}

// A selected node gets the note that its place in the grid would get from a full fill; its
// position in the selection plays no part. Being bypassed does not protect a node from the fill.
TEST(ScaleFill, ChangesOnlyNoteBytesAndSelectionsMatchAFullFill) {
    WendlethornSequencerKernel full;
    full.setBypassed(true, std::vector<NodeCoord>{{1, 1}});
    full.fillScale(1, 2, 4, 1);

    WendlethornSequencerKernel partial;
    partial.setBypassed(true, std::vector<NodeCoord>{{1, 1}});
    const StateData before = gridOf(partial);
    // Row 9 lies outside the grid. That entry has to be skipped without spoiling the valid one
    // after it.
    const std::vector<NodeCoord> selection{{9, 2}, {1, 1}};
    partial.fillScale(1, 2, 4, 1, std::span<const NodeCoord>(selection));
    const StateData after = gridOf(partial);
    for (std::int64_t i = 0; i < kGridBytes; ++i) {
        // Node (1, 1) is index 9, so its record starts at byte 72. The note byte in it is the only
        // one of the 512 that may differ.
        const bool isTarget = i == nodeIndex(1, 1) * kRecordBytes + kNoteByte;
        EXPECT_EQ(after[static_cast<std::size_t>(i)],
                  isTarget ? full.nodeRecord(1, 1).note() : before[static_cast<std::size_t>(i)])
            << "byte " << i;
    }

    // An empty selection fills nothing, unlike leaving the argument out, which fills the whole
    // grid.
    const std::vector<NodeCoord> none;
    WendlethornSequencerKernel empty;
    empty.fillScale(0, 0, 4, 0, std::span<const NodeCoord>(none));
    EXPECT_EQ(gridOf(empty), clearedGrid());
}

// Each row puts one argument just outside its range: scale 0 to 14, root 0 to 11, octave -1 to 9,
// direction 0 to 7. Such a call writes nothing at all; the choices are not clamped the way the
// resulting notes are.
TEST(ScaleFill, OutOfRangeChoicesChangeNothing) {
    const std::array<std::array<std::int64_t, 4>, 8> bad{{{-1, 0, 4, 0},
                                                          {15, 0, 4, 0},
                                                          {0, 12, 4, 0},
                                                          {0, -1, 4, 0},
                                                          {0, 0, 10, 0},
                                                          {0, 0, -2, 0},
                                                          {0, 0, 4, 8},
                                                          {0, 0, 4, -1}}};
    for (const auto& [scale, root, octave, direction] : bad) {
        WendlethornSequencerKernel k;
        k.fillScale(scale, root, octave, direction);
        EXPECT_EQ(gridOf(k), clearedGrid())
            << scale << " " << root << " " << octave << " " << direction;
    }
}
