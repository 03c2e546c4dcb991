// Sweeps: travel, bridges and walls, suspension, and the direction, speed and absorb commands.
#include "SequencerHarness.h"

#include <gtest/gtest.h>

using namespace wendlethorn;
using namespace wendlethorn::sequencer;
using namespace wendlethorn::sequencer::test;

namespace {
constexpr std::int64_t kEighth = 11025; // frames at 120 BPM, 44100 Hz

// Keeps the order of the note-ons and drops their times and velocities, so tests can compare plain
// melodies.
std::vector<int> notesOf(const std::vector<MidiEvent>& events) {
    std::vector<int> out;
    for (const auto& e : events) {
        if (e.isNoteOn()) {
            out.push_back(e.data1);
        }
    }
    return out;
}
} // namespace

// The node sounds when the sweep is born on it, so eight steps give nine notes, the last being
// column 0 again after the wrap.
TEST(Sweeps, EastBoundSweepVisitsTheRowAndWrapsFromTheLastColumn) {
    SequencerHarness h;
    GridBuilder grid;
    for (std::uint8_t col = 0; col < 8; ++col) {
        grid.set(0, col,
                 {.enabled = true,
                  .note = static_cast<std::uint8_t>(60 + col),
                  .velocity = 100,
                  .spawnFrequency = col == 0 ? std::uint8_t{1} : std::uint8_t{0},
                  .spawnDirection = 2});
    }
    grid.applyTo(*h.kernel);
    bool sawWrapFromLastColumn = false;
    // Sampling every 500 frames gives about 22 readings per step, so the edge from column 7 to
    // column 0 cannot slip between two of them.
    for (std::int64_t t = 0; t < 1024 + 8 * kEighth + 1000; t += 500) {
        h.render(500, 500);
        // The wrap value must be 1 on the edge from column 7 to 0 and 0 on the others. Readings
        // before the sweep is born have a negative node and are skipped.
        if (h.kernel->cursorNode(0) == 7.0 && h.kernel->cursorEdge(0) == 0.0) {
            sawWrapFromLastColumn = h.kernel->cursorWrap(0) == 1.0;
        } else if (h.kernel->cursorNode(0) >= 0.0) {
            EXPECT_EQ(h.kernel->cursorWrap(0), 0.0) << "at node " << h.kernel->cursorNode(0);
        }
    }
    EXPECT_EQ(notesOf(h.events), (std::vector<int>{60, 61, 62, 63, 64, 65, 66, 67, 60}));
    EXPECT_TRUE(sawWrapFromLastColumn);
}

TEST(Sweeps, NextPositionFollowsBridgeAndWallRules) {
    struct Case {
        const char* what;
        bool wall;
        std::vector<std::int64_t> bypassedCols; // in row 0
        std::int64_t col;
        std::int64_t dCol;
        std::optional<std::int64_t> target;
    };
    // Without walls the search moves on past bypassed nodes, wraps at the edge, and may come back
    // to the node itself. With walls, a bypassed node or the grid's edge ahead sends the sweep
    // back to the far end of its stretch: with column 3 bypassed, a step East from 7 leads to 4. A
    // sweep standing on a bypassed node has no stretch, so it follows the first rule.
    const Case cases[] = {
        {"bridge crosses a bypassed node", false, {3}, 2, +1, 4},
        {"bridge wraps around the edge", false, {}, 7, +1, 0},
        {"bridge westward wraps", false, {0}, 1, -1, 7},
        {"wall sends the sweep back to the start of its stretch", true, {3}, 2, +1, 0},
        {"wall stretch beyond the bypassed node", true, {3}, 7, +1, 4},
        {"wall inside a stretch steps on", true, {3}, 5, +1, 6},
        {"wall edge counts as a wall", true, {}, 7, +1, 0},
        {"wall westward", true, {5}, 6, -1, 7},
        {"walled single node targets itself", true, {1, 3}, 2, +1, 2},
        {"wall rule does not apply on a bypassed node", true, {2, 3}, 2, +1, 4},
        {"seven bypassed neighbours give the node itself", false, {0, 1, 3, 4, 5, 6, 7}, 2, +1, 2},
        {"a fully bypassed line gives none", false, {0, 1, 2, 3, 4, 5, 6, 7}, 2, +1, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WendlethornSequencerKernel k;
        std::vector<NodeCoord> nodes;
        for (auto col : c.bypassedCols) {
            nodes.push_back({0, col});
        }
        k.setBypassed(true, nodes);
        k.setBypassWall(c.wall);
        const auto t = k.nextPosition(0, c.col, 0, c.dCol);
        // Must be an assertion that stops the test, because the expected target is dereferenced
        // below.
        ASSERT_EQ(t.has_value(), c.target.has_value());
        if (t) {
            EXPECT_EQ(*t, (NodeCoord{0, *c.target}));
        }
    }
}

// Column 3 is the wall and the grid's edge closes the other side, which leaves columns 4 to 7.
// Born on 5, the sweep plays 65, 66, 67 and then starts over at 64 without crossing the wall.
TEST(Sweeps, WallModeLoopsWithinTheStretchBetweenWalls) {
    SequencerHarness h;
    GridBuilder grid;
    grid.set(
        0, 5,
        {.enabled = true, .note = 65, .velocity = 100, .spawnFrequency = 1, .spawnDirection = 2});
    grid.set(0, 3, {.bypassed = true});
    for (std::uint8_t col : {4, 6, 7}) {
        grid.set(0, col,
                 {.enabled = true, .note = static_cast<std::uint8_t>(60 + col), .velocity = 100});
    }
    grid.applyTo(*h.kernel, 16, false, 0, true);
    h.render(1024 + 6 * kEighth + 100);
    EXPECT_EQ(notesOf(h.events), (std::vector<int>{65, 66, 67, 64, 65, 66, 67}));
}

// The edge and the bypassed column 1 enclose a stretch of one node, which becomes its own next
// target. The birth and four steps give five notes.
TEST(Sweeps, WalledNodeRefiresEveryStep) {
    SequencerHarness h;
    GridBuilder()
        .set(0, 0,
             {.enabled = true,
              .note = 50,
              .velocity = 100,
              .spawnFrequency = 1,
              .spawnDirection = 2})
        .set(0, 1, {.bypassed = true})
        .applyTo(*h.kernel, 16, false, 0, true);
    h.render(1024 + 4 * kEighth + 100);
    EXPECT_EQ(notesOf(h.events), (std::vector<int>{50, 50, 50, 50, 50}));
}

TEST(Sweeps, SweepOnAFullyBypassedLineSuspendsAndResumesAtTheNextCall) {
    SequencerHarness h;
    GridBuilder().set(0, 0, {.spawnFrequency = 1, .spawnDirection = 2}).applyTo(*h.kernel);
    h.render(1100, 100); // bar 0 spawned the sweep towards column 1
    std::vector<NodeCoord> row;
    for (std::int64_t col = 0; col < 8; ++col) {
        row.push_back({0, col});
    }
    // The sweep is already on its way to column 1, so it finishes that step and finds out only on
    // arrival that the line is closed.
    h.kernel->setBypassed(true, row);
    h.render(kEighth, 100); // it reaches column 1 and finds nowhere to go
    EXPECT_TRUE(h.kernel->curSuspended[0]);
    EXPECT_EQ(h.kernel->cursorNode(0), 1.0);
    // An edge of -1 means there is no next node, while the node value still shows where the sweep
    // stands.
    EXPECT_EQ(h.kernel->cursorEdge(0), -1.0);
    const double phaseBefore = h.kernel->curPhase[0];
    h.render(300, 100);
    EXPECT_EQ(h.kernel->curPhase[0], phaseBefore) << "a suspended sweep stands still";

    const NodeCoord five{0, 5};
    // Column 5 is now the only open node in the row. The next call searches again from column 1
    // and bridges over 2, 3 and 4.
    h.kernel->setBypassed(false, std::span(&five, 1));
    h.render(1, 1);
    EXPECT_FALSE(h.kernel->curSuspended[0]);
    EXPECT_EQ(h.kernel->cursorEdge(0), 5.0);
    // One frame at rate 1 is 1/11025 of a step. The sweep starts its step afresh and does not
    // catch up on the time it stood still.
    EXPECT_DOUBLE_EQ(h.kernel->curPhase[0], 1.0 / kEighth);
}

// The target is fixed when a step begins, so bypassing it later does not divert the sweep. On
// arrival the node's note, turn, spawn and absorb are all ignored, and the sweep goes on to column
// 2.
TEST(Sweeps, NodeBypassedAfterBeingChosenIsReachedButDoesNothing) {
    SequencerHarness h;
    GridBuilder()
        .set(0, 0, {.spawnFrequency = 1, .spawnDirection = 2})
        .set(0, 1,
             {.enabled = true,
              .note = 61,
              .velocity = 100,
              .direction = 4,
              .spawnFrequency = 6,
              .spawnDirection = 0,
              .absorb = 100})
        .set(0, 2, {.enabled = true, .note = 62, .velocity = 100})
        .applyTo(*h.kernel);
    h.render(1100, 100);
    const NodeCoord one{0, 1};
    h.kernel->setBypassed(true, std::span(&one, 1));
    h.render(2 * kEighth, 100);
    EXPECT_EQ(notesOf(h.events), (std::vector<int>{62}));
    EXPECT_TRUE(h.kernel->curActive[0]);
    EXPECT_FALSE(h.kernel->curActive[1]) << "no On Enter spawn";
    EXPECT_EQ(h.kernel->curDCol[0], 1) << "no direction command";
}

TEST(Sweeps, DirectionCommandsTurnTheHeading) {
    struct Case {
        std::uint8_t code;
        NodeCoord in;
        NodeCoord out;
    };
    // Headings are written as row and column steps. Rows grow northwards, so North is +1.
    const NodeCoord N{1, 0}, S{-1, 0}, E{0, 1}, W{0, -1};
    // Code 1 turns right, 2 left, and 3 reverses. Codes 4 to 7 set North, South, East and West
    // whatever the heading was. Codes 0, 9 and 255 leave it as it is.
    const Case cases[] = {
        {0, E, E}, {1, N, E}, {1, E, S}, {2, E, N}, {2, N, W}, {3, S, N},
        {4, E, N}, {5, E, S}, {6, W, E}, {7, E, W}, {9, N, N}, {255, W, W},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.code));
        SequencerHarness h;
        h.setRecord(3, 3, NodeRecord{{0, 0, 0, c.code, 0, 0, 0, 0}});
        WendlethornSequencerKernel& k = *h.kernel;
        // The heading is put into slot 0 by hand and the command is called directly, so no
        // rendering or spawning takes part.
        k.curDRow[0] = c.in.row;
        k.curDCol[0] = c.in.col;
        const std::uint64_t rng = k.rngState;
        k.applyDirection(0, 3, 3);
        EXPECT_EQ((NodeCoord{k.curDRow[0], k.curDCol[0]}), c.out);
        EXPECT_EQ(k.rngState, rng) << "only Random draws";
    }
    SequencerHarness h;
    h.setRecord(3, 3, NodeRecord{{0, 0, 0, 8, 0, 0, 0, 0}});
    WendlethornSequencerKernel& k = *h.kernel;
    for (int i = 0; i < 20; ++i) {
        WendlethornSequencerKernel copy;
        copy.rngState = k.rngState;
        // Code 8 uses the low two bits of a draw as an index into the heading tables. The copy
        // takes over the random state before each call and so predicts the choice.
        const auto x = static_cast<std::size_t>(copy.nextRandom() & 3);
        k.applyDirection(0, 3, 3);
        EXPECT_EQ((NodeCoord{k.curDRow[0], k.curDCol[0]}), (NodeCoord{kDRow[x], kDCol[x]}));
    }
}

TEST(Sweeps, SpeedCommandsSetOrScaleTheRateWithinLimits) {
    struct Case {
        std::uint8_t code;
        double before;
        double after;
    };
    // Codes 1 to 10 set a rate whatever it was before, as code 4 from 2.0 shows. Codes 11 to 14
    // scale it by 2, 1/2, 3/2 and 2/3, and the result stays within 0.125 to 4. The limit holds
    // even without a command: code 0 brings 9.0 down to 4.0.
    const Case cases[] = {
        {0, 1.0, 1.0},      {1, 1.0, 4.0},
        {2, 1.0, 2.0},      {3, 1.0, 4.0 / 3},
        {4, 2.0, 1.0},      {5, 1.0, 0.6666666666666666},
        {6, 1.0, 0.5},      {7, 1.0, 0.3333333333333333},
        {8, 1.0, 0.25},     {9, 1.0, 0.16666666666666666},
        {10, 1.0, 0.125},   {11, 1.0, 2.0},
        {11, 4.0, 4.0},     {12, 0.125, 0.125},
        {12, 1.0, 0.5},     {13, 4.0, 4.0},
        {13, 2.0, 3.0},     {14, 1.5, 1.0},
        {14, 0.125, 0.125}, {15, 2.0, 2.0},
        {0, 9.0, 4.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "code " << int(c.code) << " from " << c.before);
        SequencerHarness h;
        h.setRecord(3, 3, NodeRecord{{0, 0, 0, 0, 0, 0, c.code, 0}});
        h.kernel->curRate[0] = c.before;
        h.kernel->applySpeed(0, 3, 3);
        // An exact comparison of doubles, so a change in how a rate is computed can fail here
        // through rounding alone.
        EXPECT_EQ(h.kernel->curRate[0], c.after);
    }
}

TEST(Sweeps, AbsorbRemovesArrivingSweepsAfterTheyFire) {
    SequencerHarness h;
    GridBuilder()
        .set(0, 0, {.spawnFrequency = 1, .spawnDirection = 2})
        .set(0, 1, {.enabled = true, .note = 61, .velocity = 100, .absorb = 100})
        .applyTo(*h.kernel);
    h.render(1100, 100);
    // Read after the spawn and before the arrival, so the comparison below covers just the
    // absorbing step.
    const std::uint64_t rng = h.kernel->rngState;
    h.render(kEighth, 100);
    // The note is heard although the sweep is gone, which pins the order: a node fires first and
    // absorbs afterwards.
    EXPECT_EQ(notesOf(h.events), (std::vector<int>{61}));
    EXPECT_FALSE(h.kernel->curActive[0]);
    EXPECT_EQ(h.kernel->rngState, rng) << "absorb 100 draws nothing";
    EXPECT_EQ(h.kernel->cursorNode(0), -1.0);

    // A partial absorb draws exactly once per arrival.
    SequencerHarness p;
    p.setRecord(3, 3, NodeRecord{{0, 0, 0, 0, 0, 50, 0, 0}});
    // applyAbsorb is called without rendering, so the slot has to be marked active by hand for
    // there to be a sweep to remove.
    p.kernel->curActive[0] = true;
    WendlethornSequencerKernel copy;
    copy.rngState = p.kernel->rngState;
    // Remainders 0 to 49 absorb, the other fifty do not. Comparing the random states afterwards
    // checks the number of draws as well as the outcome.
    const bool absorbed = copy.nextRandom() % 100 < 50;
    p.kernel->applyAbsorb(0, 3, 3);
    EXPECT_EQ(p.kernel->rngState, copy.rngState);
    EXPECT_EQ(p.kernel->curActive[0], !absorbed);
}
