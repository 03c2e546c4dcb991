// The node grid: the cleared grid, node read-out and the editors' write operations.
#include "SequencerHarness.h"

#include <gtest/gtest.h>

using namespace wendlethorn;
using namespace wendlethorn::sequencer;
using namespace wendlethorn::sequencer::test;

namespace {
// The setters take a list of nodes, and this makes a list of one. The temporary lives until the
// end of the call it is passed to.
std::vector<NodeCoord> at(std::int64_t row, std::int64_t col) {
    return {NodeCoord{row, col}};
}
} // namespace

TEST(NodeGrid, ClearedGridHoldsOneEastBoundOnceSpawnerPerRow) {
    WendlethornSequencerKernel k;
    for (std::int64_t i = 0; i < kGridBytes; ++i) {
        // Records are stored row by row, so a record index divisible by 8 is column 0. In 0x21 the
        // high four bits hold the direction, 2 for east, and the low four the frequency, 1 for
        // once.
        const bool spawner = i % kRecordBytes == kSpawnByte && (i / kRecordBytes) % 8 == 0;
        EXPECT_EQ(k.gridByte(i), spawner ? 0x21 : 0) << "byte " << i;
    }
}

// Read-out repairs values without touching the stored bytes. An unset note becomes 48 plus the
// row, here 50, and an unset velocity becomes 100. Drop sits above the enabled bit, so 0xFF reads
// as 127 and is limited to 100. Direction 200 becomes 8, and speed 99 becomes 14.
TEST(NodeGrid, NodeInfoFillsDefaultsAndClampsStoredBytes) {
    SequencerHarness h;
    // Bytes beyond their ranges can only arrive through a restored state.
    h.setRecord(2, 3, NodeRecord{{0xFF, 0, 0, 200, 0xFF, 250, 99, 0x03}});
    const NodeInfo info = h.kernel->nodeInfo(2, 3);
    EXPECT_EQ(info, (NodeInfo{true, 50, 100, 8, 6, 4, 100, 14, 100, true}));
    EXPECT_EQ(h.kernel->nodeRecord(2, 3).bytes,
              (std::array<std::uint8_t, 8>{0xFF, 0, 0, 200, 0xFF, 250, 99, 0x03}))
        << "reading never writes";

    // Coordinates outside the grid give a fixed default with note 48, whatever the row, so callers
    // need no range check before reading.
    for (const auto& [row, col] : {std::pair{8, 0}, {-1, 3}, {0, 8}}) {
        EXPECT_EQ(h.kernel->nodeInfo(row, col),
                  (NodeInfo{false, 48, 100, 0, 0, 0, 0, 0, 0, false}));
    }
}

// The first switch-on fills in the missing note and velocity: row 3 gives 48 + 3 = 51, and the
// column plays no part.
TEST(NodeGrid, ToggleFillsDefaultsOnceAndIgnoresBypassedNodes) {
    SequencerHarness h;
    WendlethornSequencerKernel& k = *h.kernel;
    k.toggleNode(3, 5);
    EXPECT_EQ(k.nodeRecord(3, 5).bytes[0], 1);
    EXPECT_EQ(k.nodeRecord(3, 5).note(), 51);
    EXPECT_EQ(k.nodeRecord(3, 5).velocity(), 100);

    // A changed velocity must survive switching off and on, which shows that the defaults replace
    // only unset values.
    k.setVelocity(60, at(3, 5));
    k.toggleNode(3, 5);
    EXPECT_FALSE(k.nodeRecord(3, 5).enabled());
    k.toggleNode(3, 5);
    EXPECT_TRUE(k.nodeRecord(3, 5).enabled());
    EXPECT_EQ(k.nodeRecord(3, 5).velocity(), 60);

    k.setBypassed(true, at(1, 1));
    // Toggling leaves a bypassed node's bytes alone, defaults included. The explicit setEnabled
    // below does reach it and fills in note 49 and velocity 100.
    k.toggleNode(1, 1);
    EXPECT_EQ(k.nodeRecord(1, 1).bytes, (std::array<std::uint8_t, 8>{0, 0, 0, 0, 0, 0, 0, 1}));
    k.setEnabled(true, at(1, 1));
    EXPECT_TRUE(k.nodeRecord(1, 1).enabled());
    EXPECT_EQ(k.nodeRecord(1, 1).note(), 49);
    EXPECT_EQ(k.nodeRecord(1, 1).velocity(), 100);

    k.toggleNode(8, 0); // outside: ignored, no crash
}

TEST(NodeGrid, WriteOperationsChangeOnlyTheirBitsAndRejectOutOfRangeValues) {
    // The eight bytes are, in order: enabled bit with drop above it, note, velocity, direction,
    // spawn settings, absorb, speed and bypass flag. A zero note or velocity means unset.
    struct Case {
        const char* what;
        std::function<void(WendlethornSequencerKernel&, std::span<const NodeCoord>)> write;
        NodeRecord before;
        NodeRecord after;
    };
    // Drop is stored shifted left by one beside the enabled bit, so 100 on an enabled node gives
    // 100 * 2 + 1 = 201. Velocity 200 is limited to 127, but 256 is refused outright. Octave n
    // starts at note (n + 1) * 12, so G in octave 9 is 120 + 7 = 127, while B would be 131 and
    // drops an octave to 119. The same limit turns note name 11 on 120 into 119.
    const Case cases[] = {
        {"drop 100 keeps enabled",
         [](auto& k, auto n) { k.setDrop(100, n); },
         {{1, 60, 90, 0, 0, 0, 0, 0}},
         {{201, 60, 90, 0, 0, 0, 0, 0}}},
        {"drop 101 ignored",
         [](auto& k, auto n) { k.setDrop(101, n); },
         {{1, 60, 90, 0, 0, 0, 0, 0}},
         {{1, 60, 90, 0, 0, 0, 0, 0}}},
        {"spawn direction keeps frequency",
         [](auto& k, auto n) { k.setSpawnDirection(4, n); },
         {{0, 0, 0, 0, 0x03, 0, 0, 0}},
         {{0, 0, 0, 0, 0x43, 0, 0, 0}}},
        {"spawn frequency keeps direction",
         [](auto& k, auto n) { k.setSpawnFrequency(6, n); },
         {{0, 0, 0, 0, 0x21, 0, 0, 0}},
         {{0, 0, 0, 0, 0x26, 0, 0, 0}}},
        {"spawn frequency 7 ignored",
         [](auto& k, auto n) { k.setSpawnFrequency(7, n); },
         {{0, 0, 0, 0, 0x21, 0, 0, 0}},
         {{0, 0, 0, 0, 0x21, 0, 0, 0}}},
        {"velocity 0 stores 1",
         [](auto& k, auto n) { k.setVelocity(0, n); },
         {{0, 0, 50, 0, 0, 0, 0, 0}},
         {{0, 0, 1, 0, 0, 0, 0, 0}}},
        {"velocity 200 stores 127",
         [](auto& k, auto n) { k.setVelocity(200, n); },
         {{0, 0, 50, 0, 0, 0, 0, 0}},
         {{0, 0, 127, 0, 0, 0, 0, 0}}},
        {"velocity 256 ignored",
         [](auto& k, auto n) { k.setVelocity(256, n); },
         {{0, 0, 50, 0, 0, 0, 0, 0}},
         {{0, 0, 50, 0, 0, 0, 0, 0}}},
        {"direction 8",
         [](auto& k, auto n) { k.setDirection(8, n); },
         {{0, 0, 0, 1, 0, 0, 0, 0}},
         {{0, 0, 0, 8, 0, 0, 0, 0}}},
        {"direction 9 ignored",
         [](auto& k, auto n) { k.setDirection(9, n); },
         {{0, 0, 0, 1, 0, 0, 0, 0}},
         {{0, 0, 0, 1, 0, 0, 0, 0}}},
        {"speed 14",
         [](auto& k, auto n) { k.setSpeed(14, n); },
         {{0, 0, 0, 0, 0, 0, 3, 0}},
         {{0, 0, 0, 0, 0, 0, 14, 0}}},
        {"absorb -1 ignored",
         [](auto& k, auto n) { k.setAbsorb(-1, n); },
         {{0, 0, 0, 0, 0, 7, 0, 0}},
         {{0, 0, 0, 0, 0, 7, 0, 0}}},
        {"bypass keeps reserved bits",
         [](auto& k, auto n) { k.setBypassed(true, n); },
         {{0, 0, 0, 0, 0, 0, 0, 0x80}},
         {{0, 0, 0, 0, 0, 0, 0, 0x81}}},
        {"note name 11 on 120 lowers an octave",
         [](auto& k, auto n) { k.setNoteName(11, n); },
         {{0, 120, 0, 0, 0, 0, 0, 0}},
         {{0, 119, 0, 0, 0, 0, 0, 0}}},
        {"note name on an unset note starts from the row pitch",
         [](auto& k, auto n) { k.setNoteName(1, n); },
         {{0, 0, 0, 0, 0, 0, 0, 0}},
         {{0, 49, 0, 0, 0, 0, 0, 0}}},
        {"octave 9 on G",
         [](auto& k, auto n) { k.setOctave(9, n); },
         {{0, 67, 0, 0, 0, 0, 0, 0}},
         {{0, 127, 0, 0, 0, 0, 0, 0}}},
        {"octave 9 on B falls back to 8",
         [](auto& k, auto n) { k.setOctave(9, n); },
         {{0, 71, 0, 0, 0, 0, 0, 0}},
         {{0, 119, 0, 0, 0, 0, 0, 0}}},
        {"octave 10 ignored",
         [](auto& k, auto n) { k.setOctave(10, n); },
         {{0, 71, 0, 0, 0, 0, 0, 0}},
         {{0, 71, 0, 0, 0, 0, 0, 0}}},
        {"disable keeps note and drop",
         [](auto& k, auto n) { k.setEnabled(false, n); },
         {{41, 70, 80, 0, 0, 0, 0, 0}},
         {{40, 70, 80, 0, 0, 0, 0, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new kernel for each case keeps one write from showing up in the next.
        SequencerHarness h;
        // The record is set byte by byte, so a case can start from values the setters would not
        // produce, such as reserved bits.
        h.setRecord(0, 0, c.before);
        // Two of the nodes lie outside the grid. They must be skipped without stopping the write
        // to (0, 0). By row * 8 + column they would land on records 64 and -1, just past either
        // end.
        const std::vector<NodeCoord> nodes{{0, 0}, {8, 0}, {0, -1}};
        c.write(*h.kernel, nodes);
        EXPECT_EQ(h.kernel->nodeRecord(0, 0).bytes, c.after.bytes);
    }
}
