// Spawning: the bar clock's scans, spawn rules, the sweep cap, stealing and "On Enter".
#include "SequencerHarness.h"

#include <gtest/gtest.h>

using namespace wendlethorn;
using namespace wendlethorn::sequencer;
using namespace wendlethorn::sequencer::test;

namespace {
// Frames in an eighth note at 120 BPM and 44100 Hz: a beat is 22050 frames, half of it 11025. A
// sweep at rate 1 takes this long from node to node.
constexpr std::int64_t kEighth = 11025;
// Eight eighths make 88200 frames, the same time a sweep at rate 1 needs to cross the eight nodes
// of a line.
constexpr std::int64_t kBar = 8 * kEighth;

std::int64_t activeSweeps(const WendlethornSequencerKernel& k) {
    return std::count(k.curActive.begin(), k.curActive.end(), true);
}
} // namespace

TEST(Spawning, ClearedGridLaunchesEightEastBoundSweepsOncePerPlayThrough) {
    SequencerHarness h;
    // These tests count bars from frame 1024, so 1025 frames reach just into bar 0.
    h.render(1025);
    const WendlethornSequencerKernel& k = *h.kernel;
    for (std::int64_t s = 0; s < 16; ++s) {
        const auto i = static_cast<std::size_t>(s);
        EXPECT_EQ(k.curActive[i], s < 8) << "slot " << s;
        if (s < 8) {
            EXPECT_EQ(k.curRow[i], s);
            EXPECT_EQ(k.curCol[i], 0);
            EXPECT_EQ((NodeCoord{k.curDRow[i], k.curDCol[i]}), (NodeCoord{0, 1}));
            EXPECT_EQ(k.cursorNode(s), s * 8.0);
            // The edge is the index of the node the sweep is heading for: slot 3 stands on node 24
            // and aims at 25.
            EXPECT_EQ(k.cursorEdge(s), s * 8.0 + 1);
        }
    }
    h.render(3 * kBar);
    EXPECT_EQ(activeSweeps(k), 8) << "Once spawns only at bar 0";
    // The serial counts births, so it would also expose sweeps that died and were replaced while
    // the active count stayed at 8.
    EXPECT_EQ(k.spawnSerial, 8);
    EXPECT_TRUE(h.events.empty());

    h.kernel->internalPlaying = false;
    // The stop takes effect inside process(), hence the few frames before the slots are checked.
    // Starting again opens a new play-through, in which the once-only spawners launch again.
    h.render(10);
    EXPECT_EQ(activeSweeps(k), 0);
    h.kernel->internalPlaying = true;
    h.render(1025);
    EXPECT_EQ(activeSweeps(k), 8);
}

TEST(Spawning, PeriodicRulesSpawnOnTheirBars) {
    struct Case {
        std::uint8_t rule;
        std::vector<std::int64_t> countsAfterBars; // nodeSpawnCount after bars 0..6
    };
    // Rule 1 spawns at bar 0 only, and rules 2 to 5 every one, two, three or four bars. Rule 4,
    // for example, spawns at bars 0, 3 and 6, which gives 1, 1, 1, 2, 2, 2, 3. Rule 6 waits for an
    // arriving sweep, so the bar scan leaves it alone, and codes 0 and 9 do not spawn.
    const Case cases[] = {
        {1, {1, 1, 1, 1, 1, 1, 1}}, {2, {1, 2, 3, 4, 5, 6, 7}}, {3, {1, 1, 2, 2, 3, 3, 4}},
        {4, {1, 1, 1, 2, 2, 2, 3}}, {5, {1, 1, 1, 1, 2, 2, 2}}, {6, {0, 0, 0, 0, 0, 0, 0}},
        {0, {0, 0, 0, 0, 0, 0, 0}}, {9, {0, 0, 0, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.rule));
        SequencerHarness h;
        // Absorbing neighbour keeps the sweep count low so the cap never interferes.
        GridBuilder()
            .set(2, 2, {.spawnFrequency = c.rule, .spawnDirection = 2})
            .set(2, 3, {.absorb = 100})
            .applyTo(*h.kernel);
        // The extra half bar puts each reading in the middle of a bar, well after that bar's scan
        // and well before the next.
        h.render(1024 + kBar / 2, 4096);
        for (std::size_t bar = 0; bar < c.countsAfterBars.size(); ++bar) {
            // Index 18 is row 2, column 2: 2 * 8 + 2.
            EXPECT_EQ(h.kernel->nodeSpawnCount[18], c.countsAfterBars[bar]) << "bar " << bar;
            h.render(kBar, 4096);
        }
    }
}

// Six spawners compete for four slots in one scan, which goes along the row by column. Either way
// four sweeps remain; the difference is whether the first four keep their slots or the last two
// push out the oldest.
TEST(Spawning, CapRefusesOrStealsInScanOrder) {
    for (const bool steal : {false, true}) {
        SCOPED_TRACE(steal ? "steal" : "refuse");
        SequencerHarness h;
        GridBuilder grid;
        for (std::int64_t col = 0; col < 6; ++col) {
            grid.set(1, col, {.spawnFrequency = 1, .spawnDirection = 0});
        }
        grid.applyTo(*h.kernel, 4, steal);
        h.render(1025);
        const WendlethornSequencerKernel& k = *h.kernel;
        EXPECT_EQ(activeSweeps(k), 4);
        if (!steal) {
            for (std::int64_t s = 0; s < 4; ++s) {
                EXPECT_EQ(k.curCol[static_cast<std::size_t>(s)], s);
            }
            // Nodes 12 and 13 are columns 4 and 5 of row 1. A refused spawn is not counted, so it
            // uses up none of the node's spawn limit.
            EXPECT_EQ(k.nodeSpawnCount[12], 0);
            EXPECT_EQ(k.nodeSpawnCount[13], 0);
        } else {
            EXPECT_EQ(k.curCol[0], 4) << "the fifth spawn takes over the oldest slot";
            EXPECT_EQ(k.curCol[1], 5);
            EXPECT_EQ(k.curCol[2], 2);
            // Births are numbered from 0, and the lowest number is the oldest sweep. The fifth
            // birth, number 4, therefore takes slot 0 and number 5 takes slot 1.
            EXPECT_EQ(k.curBirth[0], 4);
            EXPECT_EQ(k.curBirth[1], 5);
            EXPECT_EQ(k.nodeSpawnCount[13], 1);
        }
    }
}

// The engine also limits the value where it uses it: a stored 0 acts as 1, so one of the three
// spawners gets a slot.
TEST(Spawning, CursorLimitIsReadWithinOneToSixteen) {
    SequencerHarness h;
    GridBuilder grid;
    for (std::int64_t col = 0; col < 3; ++col) {
        grid.set(1, col, {.spawnFrequency = 1, .spawnDirection = 0});
    }
    grid.applyTo(*h.kernel);
    h.kernel->cursorLimit = 0; // written directly, bypassing the setter's clamp
    h.render(1025);
    EXPECT_EQ(activeSweeps(*h.kernel), 1);
}

TEST(Spawning, SpawnLimitCapsSpawnsPerNodePerPlayThrough) {
    SequencerHarness h;
    // Rule 2 would spawn in every bar. The absorbing neighbour removes each sweep after one step,
    // so the sweep cap of 16 cannot be what stops the count at 2.
    GridBuilder()
        .set(0, 0, {.spawnFrequency = 2, .spawnDirection = 2})
        .set(0, 1, {.absorb = 100})
        .applyTo(*h.kernel, 16, false, 2);
    h.render(1024 + 4 * kBar);
    EXPECT_EQ(h.kernel->nodeSpawnCount[0], 2);
    EXPECT_EQ(h.kernel->spawnSerial, 2);
    h.kernel->internalPlaying = false;
    h.render(1);
    h.kernel->internalPlaying = true;
    h.render(1025);
    EXPECT_EQ(h.kernel->nodeSpawnCount[0], 1) << "a new play-through counts again";
}

// A spawn with the arriving sweep's own heading would be a twin running in step with it, so it is
// left out. Both feeders sit one step from node (3, 3): the one at (3, 2) arrives heading East,
// the one at (2, 3) heading North, because row numbers grow northwards.
TEST(Spawning, OnEnterSpawnsOnlyWhenTheHeadingDiffers) {
    for (const bool sameHeading : {true, false}) {
        SCOPED_TRACE(sameHeading ? "arrives heading East" : "arrives heading North");
        SequencerHarness h;
        GridBuilder grid;
        grid.set(3, 3,
                 {.enabled = true,
                  .note = 70,
                  .velocity = 100,
                  .spawnFrequency = 6,
                  .spawnDirection = 2});
        if (sameHeading) {
            grid.set(3, 2, {.spawnFrequency = 1, .spawnDirection = 2});
        } else {
            grid.set(2, 3, {.spawnFrequency = 1, .spawnDirection = 0});
        }
        grid.applyTo(*h.kernel);
        // Ends 50 frames after the first arrival, long before a sweep reaches its second node, so
        // slot 1 still shows where the newborn started.
        h.render(1024 + kEighth + 50);
        const WendlethornSequencerKernel& k = *h.kernel;
        EXPECT_EQ(activeSweeps(k), sameHeading ? 1 : 2);
        if (!sameHeading) {
            EXPECT_EQ(k.curRow[1], 3);
            EXPECT_EQ(k.curCol[1], 3);
            EXPECT_EQ((NodeCoord{k.curDRow[1], k.curDCol[1]}), (NodeCoord{0, 1}));
        }
        EXPECT_EQ(h.noteOns().size(), 1u) << "the newborn sweep does not sound its node twice";
    }
}

// Pins the order of steps on arrival: the direction command first, the On Enter comparison second.
// Compared the other way round, North would differ from East and a second sweep would appear.
TEST(Spawning, OnEnterComparesWithTheHeadingAfterTheNodesDirectionCommand) {
    SequencerHarness h;
    GridBuilder()
        .set(2, 3, {.spawnFrequency = 1, .spawnDirection = 0})
        // Turns the arriving North-bound sweep East, so its East spawn would be a twin.
        .set(3, 3, {.direction = 6, .spawnFrequency = 6, .spawnDirection = 2})
        .applyTo(*h.kernel);
    h.render(1024 + kEighth + 50);
    EXPECT_EQ(activeSweeps(*h.kernel), 1);
}

TEST(Spawning, DroppedHitLetsTheNewbornSweepRollAgain) {
    // Find a seed for which the arriving sweep's roll drops the hit and the
    // newborn's roll does not.
    std::uint64_t seed = 0;
    // Candidates start at 1 because 0 stands for "none found"; the assertion after the loop relies
    // on that.
    for (std::uint64_t candidate = 1; candidate < 100000 && seed == 0; ++candidate) {
        WendlethornSequencerKernel probe;
        probe.rngState = candidate;
        // The draws are taken in the engine's order, the arriving sweep's roll before the
        // newborn's. With drop 60, a remainder of 0 to 59 loses the hit.
        const bool arrivalDrops = probe.nextRandom() % 100 < 60;
        const bool birthDrops = probe.nextRandom() % 100 < 60;
        if (arrivalDrops && !birthDrops) {
            seed = candidate;
        }
    }
    ASSERT_NE(seed, 0u);
    SequencerHarness h;
    GridBuilder()
        .set(2, 3, {.spawnFrequency = 1, .spawnDirection = 0})
        .set(3, 3,
             {.enabled = true,
              .drop = 60,
              .note = 70,
              .velocity = 100,
              .spawnFrequency = 6,
              .spawnDirection = 2})
        .applyTo(*h.kernel);
    h.render(1024 + kEighth - 100);
    // Planted 100 frames before the arrival, so that the next two draws are the two rolls searched
    // for. The 200 frames that follow carry the sweep across the arrival.
    h.kernel->rngState = seed;
    h.render(200);
    EXPECT_EQ(h.noteOns().size(), 1u) << "seed " << seed;
    EXPECT_EQ(activeSweeps(*h.kernel), 2);
}

// A node that is not enabled makes no sound but still spawns, while bypassing switches spawning
// off. The sweep from (5, 5) lands in slot 0, which shows that the bypassed node took no slot.
TEST(Spawning, BypassedSpawnersNeverSpawnButSilentOnesDo) {
    SequencerHarness h;
    GridBuilder()
        .set(0, 0, {.spawnFrequency = 2, .spawnDirection = 2, .bypassed = true})
        .set(5, 5, {.spawnFrequency = 2, .spawnDirection = 1})
        .applyTo(*h.kernel);
    h.render(1025);
    EXPECT_EQ(activeSweeps(*h.kernel), 1);
    EXPECT_EQ(h.kernel->curRow[0], 5);
    EXPECT_EQ(h.kernel->nodeSpawnCount[0], 0);
}

TEST(Spawning, RandomSpawnDirectionDrawsEvenWhenRefused) {
    SequencerHarness h;
    GridBuilder grid;
    grid.set(0, 0, {.spawnFrequency = 1, .spawnDirection = 2});
    grid.set(0, 1, {.spawnFrequency = 1, .spawnDirection = 4});
    // With a limit of 1 the first node fills the only slot, so the second node, whose spawn
    // direction is random, is refused.
    grid.applyTo(*h.kernel, 1);
    WendlethornSequencerKernel probe;
    // The probe starts from the same random state and advances by one draw. Equal states
    // afterwards show that the refused spawn drew exactly once, so the cap does not shift later
    // random results.
    probe.rngState = h.kernel->rngState;
    (void)probe.nextRandom();
    h.render(1025);
    EXPECT_EQ(h.kernel->rngState, probe.rngState);
    EXPECT_EQ(activeSweeps(*h.kernel), 1);
}
