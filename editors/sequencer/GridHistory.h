// The undo and redo history of grid edits: copies of the grid state, newest last.
#pragma once

#include "editors/sequencer/GridState.h"

#include <cstddef>
#include <deque>
#include <optional>
#include <vector>

namespace wendlethorn::editors {

// One step of the history: the state to go back (or forward) to, and whether the edit that the
// step spans restarted the pattern (a preset load), so that stepping over it restarts it too.
struct GridHistoryStep {
    GridState state;
    bool restartsPattern = false;
};

// Holds at most `levels` undo steps; a step recorded beyond that drops the oldest. Recording a
// step empties the redo steps. Knows nothing of the engine or of Qt. Main thread only.
class GridHistory {
public:
    static constexpr std::size_t kDefaultLevels = 100;

    explicit GridHistory(std::size_t levels = kDefaultLevels) : levels_(levels) {}

    // A finished edit, given by the state before it.
    void recordEdit(const GridState& before, bool restartsPattern);
    // The step to go back to, or none; `current` (the state now) becomes the first redo step.
    [[nodiscard]] std::optional<GridHistoryStep> takeUndoStep(const GridState& current);
    // The step to go forward to, or none; `current` becomes the newest undo step.
    [[nodiscard]] std::optional<GridHistoryStep> takeRedoStep(const GridState& current);
    void clear() noexcept;

    [[nodiscard]] bool canUndo() const noexcept { return !undoSteps_.empty(); }
    [[nodiscard]] bool canRedo() const noexcept { return !redoSteps_.empty(); }
    [[nodiscard]] std::size_t undoCount() const noexcept { return undoSteps_.size(); }
    [[nodiscard]] std::size_t redoCount() const noexcept { return redoSteps_.size(); }
    [[nodiscard]] std::size_t levels() const noexcept { return levels_; }

private:
    void pushUndo(GridHistoryStep step);

    std::size_t levels_;
    std::deque<GridHistoryStep> undoSteps_;
    std::vector<GridHistoryStep> redoSteps_;
};

} // namespace wendlethorn::editors
