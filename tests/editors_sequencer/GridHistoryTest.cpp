// The grid edit history on its own: bounded levels, undo and redo order, redo dropped by a new
// edit, the restart mark carried both ways.
#include "editors/sequencer/GridHistory.h"

#include <gtest/gtest.h>

#include <vector>

namespace wendlethorn::editors::test {
namespace {

// A state told apart by one grid byte and the cursor limit.
GridState numbered(int n) {
    GridState s;
    // The byte wraps at 256 and the cursor limit cycles through 1 to 16, while spawnLimit takes n
    // whole. numbered(0) and numbered(256) therefore share byte 0 and limit 1 and differ only in
    // spawnLimit.
    s.grid[0] = static_cast<std::uint8_t>(n % 256);
    s.settings.cursorLimit = 1 + n % 16;
    s.settings.spawnLimit = n;
    return s;
}

TEST(GridHistory, KeepsTheNewestHundredStepsOfAHundredAndFifty) {
    GridHistory history;
    ASSERT_EQ(history.levels(), 100U);
    // Edit i turns state i into state i + 1.
    for (int i = 0; i < 150; ++i) {
        // recordEdit takes the state from before the edit, so undoing edit i must hand back
        // numbered(i).
        history.recordEdit(numbered(i), false);
    }
    EXPECT_EQ(history.undoCount(), 100U);
    GridState now = numbered(150);
    // 150 edits less 100 levels leaves edits 50 to 149, and the newest comes back first.
    for (int i = 149; i >= 50; --i) {
        const auto step = history.takeUndoStep(now);
        ASSERT_TRUE(step) << "undo of edit " << i;
        EXPECT_EQ(step->state, numbered(i));
        // The state passed to takeUndoStep is what a later redo returns, so now has to follow each
        // step.
        now = step->state;
    }
    EXPECT_FALSE(history.canUndo()) << "edits 0-49 dropped out";
    EXPECT_FALSE(history.takeUndoStep(now));
    EXPECT_EQ(history.redoCount(), 100U);
    // Redoing edit i gives the state after it, i + 1, hence 51 to 150 here.
    for (int i = 51; i <= 150; ++i) {
        const auto step = history.takeRedoStep(now);
        ASSERT_TRUE(step);
        EXPECT_EQ(step->state, numbered(i));
        now = step->state;
    }
    EXPECT_FALSE(history.canRedo());
    EXPECT_EQ(history.undoCount(), 100U);
}

TEST(GridHistory, ANewEditAfterAnUndoDropsTheRedoSteps) {
    GridHistory history;
    history.recordEdit(numbered(0), false);
    history.recordEdit(numbered(1), false);
    ASSERT_TRUE(history.takeUndoStep(numbered(2)));
    ASSERT_TRUE(history.canRedo());
    history.recordEdit(numbered(1), false);
    EXPECT_FALSE(history.canRedo());
    // One step was left after the undo, and the new edit makes two.
    EXPECT_EQ(history.undoCount(), 2U);
}

TEST(GridHistory, AStepThatRestartedThePatternRestartsItBothWays) {
    GridHistory history;
    history.recordEdit(numbered(0), false);
    history.recordEdit(numbered(1), true); // a preset load
    const auto undone = history.takeUndoStep(numbered(2));
    ASSERT_TRUE(undone);
    EXPECT_TRUE(undone->restartsPattern);
    const auto redone = history.takeRedoStep(numbered(1));
    ASSERT_TRUE(redone);
    EXPECT_TRUE(redone->restartsPattern);
    EXPECT_EQ(redone->state, numbered(2));
    // This undo takes the preset load off again, so the next one reaches the plain edit beneath
    // it.
    ASSERT_TRUE(history.takeUndoStep(numbered(2)));
    const auto earlier = history.takeUndoStep(numbered(1));
    ASSERT_TRUE(earlier);
    EXPECT_FALSE(earlier->restartsPattern);
}

TEST(GridHistory, UndoAndRedoOnAnEmptyHistoryGiveNothing) {
    GridHistory history;
    EXPECT_FALSE(history.takeUndoStep(numbered(3)));
    // The failed undo above must not have stored its argument, or this redo would return it.
    EXPECT_FALSE(history.takeRedoStep(numbered(3)));
    EXPECT_FALSE(history.canUndo());
    EXPECT_FALSE(history.canRedo());
}

} // namespace
} // namespace wendlethorn::editors::test
