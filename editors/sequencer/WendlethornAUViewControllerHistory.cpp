// The sequencer editor's undo history: edit brackets, slider gestures, undo and redo.
#include "editors/sequencer/WendlethornAUViewControllerMac.h"

namespace wendlethorn::editors {

// Dereferences the engine unchecked, so callers must have tested kernel_ first.
GridState WendlethornAUViewControllerMac::captureEditState() const {
    GridState state = captureGridState(*kernel_);
    if (captureOwnerState) {
        state.ownerState = captureOwnerState();
    }
    return state;
}

void WendlethornAUViewControllerMac::beginGridEdit() {
    // The depth is counted even without an engine, so that the matching endGridEdit() stays
    // balanced. Only the outermost bracket takes the starting state.
    if (editDepth_++ > 0 || kernel_ == nullptr) {
        return;
    }
    editStart_ = captureEditState();
    editRestarts_ = false;
}

void WendlethornAUViewControllerMac::endGridEdit(bool restartsPattern) {
    // An end without an open bracket is ignored, such as one whose begin came before
    // connectKernel() reset the depth.
    if (editDepth_ == 0) {
        return;
    }
    // Any nested bracket that restarted the pattern marks the whole step.
    editRestarts_ = editRestarts_ || restartsPattern;
    if (--editDepth_ > 0 || kernel_ == nullptr) {
        return;
    }
    // Compares states, not calls: a slider dragged away and back to its old value leaves no step.
    if (captureEditState() == editStart_) {
        return;
    }
    history_.recordEdit(editStart_, editRestarts_);
    emit historyChanged();
}

void WendlethornAUViewControllerMac::recordGridEdit(const std::function<void()>& edit) {
    beginGridEdit();
    edit();
    endGridEdit();
}

void WendlethornAUViewControllerMac::startSliderGesture() {
    if (sliderGesture_) {
        return;
    }
    // This bracket stays open across calls, so each recordGridEdit() during the drag nests at
    // depth 2 and records nothing itself.
    sliderGesture_ = true;
    beginGridEdit();
}

void WendlethornAUViewControllerMac::finishSliderGesture() {
    if (!sliderGesture_) {
        return;
    }
    sliderGesture_ = false;
    endGridEdit();
}

void WendlethornAUViewControllerMac::undoGridEdit() {
    stepHistory(false);
}

void WendlethornAUViewControllerMac::redoGridEdit() {
    stepHistory(true);
}

void WendlethornAUViewControllerMac::stepHistory(bool forward) {
    // Closing the gesture may record a step, so this must come before the history is asked for
    // one: undo then takes back the drag itself.
    finishSliderGesture();
    // A bracket still open here belongs to someone else; restoring a state in its middle would mix
    // the two edits.
    if (kernel_ == nullptr || editDepth_ > 0) {
        return;
    }
    const GridState current = captureEditState();
    const std::optional<GridHistoryStep> step =
        forward ? history_.takeRedoStep(current) : history_.takeUndoStep(current);
    if (!step) {
        return;
    }
    restoreGridState(*kernel_, step->state, step->restartsPattern);
    if (restoreOwnerState) {
        restoreOwnerState(step->state.ownerState);
    }
    // Shown now rather than at the next tick: the grid, the node editor and the settings panel.
    tick();
    emit historyChanged();
}

} // namespace wendlethorn::editors
