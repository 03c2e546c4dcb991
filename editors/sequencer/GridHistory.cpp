// Undo and redo steps of grid edits.
#include "editors/sequencer/GridHistory.h"

#include <utility>

namespace wendlethorn::editors {

// Keeps two stacks of grid states, and undo and redo move a step from one to the other while
// saving the current state on the opposite side. With states A, B, C, undoing at C returns B and
// leaves A to undo and C to redo.
void GridHistory::pushUndo(GridHistoryStep step) {
    if (levels_ == 0) {
        return;
    }
    // Room is made before the push, so the size never exceeds levels_.
    while (undoSteps_.size() >= levels_) {
        undoSteps_.pop_front();
    }
    undoSteps_.push_back(std::move(step));
}

void GridHistory::recordEdit(const GridState& before, bool restartsPattern) {
    redoSteps_.clear();
    pushUndo({before, restartsPattern});
}

std::optional<GridHistoryStep> GridHistory::takeUndoStep(const GridState& current) {
    if (undoSteps_.empty()) {
        return std::nullopt;
    }
    GridHistoryStep step = std::move(undoSteps_.back());
    undoSteps_.pop_back();
    redoSteps_.push_back({current, step.restartsPattern});
    return step;
}

std::optional<GridHistoryStep> GridHistory::takeRedoStep(const GridState& current) {
    if (redoSteps_.empty()) {
        return std::nullopt;
    }
    GridHistoryStep step = std::move(redoSteps_.back());
    redoSteps_.pop_back();
    // recordEdit() would not do here, as it clears the remaining redo steps.
    pushUndo({current, step.restartsPattern});
    return step;
}

void GridHistory::clear() noexcept {
    undoSteps_.clear();
    redoSteps_.clear();
}

} // namespace wendlethorn::editors
