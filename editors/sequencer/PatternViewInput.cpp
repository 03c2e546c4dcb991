// The pattern view's input: the selection operations, mouse presses, drags, releases and the
// long press.
#include "editors/sequencer/PatternView.h"

#include <QMouseEvent>

#include <vector>

namespace wendlethorn::editors {

namespace {

// Turns clicks, drags and long presses on the node grid into selection changes, node toggles or
// requests to enter edit mode. The selection is held twice, as an ordered list for callers and as
// a set of flat indices for quick membership tests, and every change must update both before
// notifySelection runs. Outside edit mode a left press only remembers its node, and a release, a
// move or the long press then decides its outcome. In edit mode the press and the following moves
// change the selection directly.
std::int64_t flatIndex(std::int64_t row, std::int64_t col) noexcept {
    return sequencer::nodeIndex(row, col);
}

} // namespace

// Selection.
void PatternView::notifySelection() {
    if (onSelectionChange) {
        onSelectionChange(selectedNodes_);
    }
    update();
}

// Keeps the first occurrence of each node in the caller's order and notifies once, after both
// containers are complete.
void PatternView::setSelection(std::vector<NodeCoord> nodes) {
    selectedNodes_.clear();
    selectedSet_.clear();
    for (const NodeCoord& n : nodes) {
        // The list stays free of duplicates whatever the caller hands in.
        if (selectedSet_.insert(flatIndex(n.row, n.col)).second) {
            selectedNodes_.push_back(n);
        }
    }
    notifySelection();
}

void PatternView::selectOnly(std::int64_t row, std::int64_t col) {
    selectedNodes_ = {NodeCoord{row, col}};
    selectedSet_ = {flatIndex(row, col)};
    notifySelection();
}

// Flips a node at most once per gesture. Moves arrive repeatedly while the pointer stays on a
// node, and without the visited set it would flicker between selected and not.
void PatternView::toggleInSelection(std::int64_t row, std::int64_t col) {
    const std::int64_t idx = flatIndex(row, col);
    if (!gestureVisited_.insert(idx).second) {
        return;
    }
    // The erase count is both the test and the removal: 1 means the node was selected, 0 that it
    // has to be added.
    if (selectedSet_.erase(idx) != 0) {
        std::erase(selectedNodes_, NodeCoord{row, col});
    } else {
        selectedSet_.insert(idx);
        selectedNodes_.push_back(NodeCoord{row, col});
    }
    notifySelection();
}

// A node already selected returns before the notification, so dragging within it triggers no
// callback or repaint.
void PatternView::addToSelection(std::int64_t row, std::int64_t col) {
    if (!selectedSet_.insert(flatIndex(row, col)).second) {
        return;
    }
    selectedNodes_.push_back(NodeCoord{row, col});
    notifySelection();
}

// No callback and no repaint request here: a caller that needs either must see to it.
void PatternView::clearSelectionSilently() {
    selectedNodes_.clear();
    selectedSet_.clear();
}
// Input.
void PatternView::mousePressEvent(QMouseEvent* event) {
    const std::optional<NodeCoord> node = nodeAt(toView(event->position()));
    if (event->button() == Qt::RightButton) {
        if (!node) {
            return;
        }
        if (!editMode) {
            if (onEnterEditRequest) {
                onEnterEditRequest(node->row, node->col);
            }
        } else {
            selectOnly(node->row, node->col);
        }
        return;
    }
    if (event->button() != Qt::LeftButton || !node) {
        return;
    }
    if (!editMode) {
        mouseDownNode_ = node;
        longPressTimer_->stop();
        longPressTimer_->start();
        return;
    }
    selectionDragging_ = true;
    if (modifySelection) {
        gestureVisited_.clear();
        toggleInSelection(node->row, node->col);
    } else {
        selectOnly(node->row, node->col);
    }
}

void PatternView::mouseMoveEvent(QMouseEvent* event) {
    if (!(event->buttons() & Qt::LeftButton)) {
        return;
    }
    const std::optional<NodeCoord> node = nodeAt(toView(event->position()));
    if (!editMode) {
        // Both sides are optionals, so moving off the grid, which gives no node, also counts as
        // leaving the pressed one.
        if (mouseDownNode_ && node != mouseDownNode_) {
            // The press is abandoned: neither a toggle nor the editor.
            mouseDownNode_.reset();
            longPressTimer_->stop();
        }
        return;
    }
    if (selectionDragging_ && node) {
        if (modifySelection) {
            toggleInSelection(node->row, node->col);
        } else {
            addToSelection(node->row, node->col);
        }
    }
}

void PatternView::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        return;
    }
    longPressTimer_->stop();
    if (!editMode && mouseDownNode_) {
        // Copied and reset before the callback, so code run from onToggle finds no pending press.
        const NodeCoord node = *mouseDownNode_;
        mouseDownNode_.reset();
        if (onToggle) {
            onToggle(node.row, node.col);
        }
        update();
    }
    // A press that began in the other mode leaves nothing behind.
    mouseDownNode_.reset();
    selectionDragging_ = false;
}

void PatternView::longPressFired() {
    if (!mouseDownNode_) {
        return;
    }
    const NodeCoord node = *mouseDownNode_;
    // With the pending press gone, the release that follows a long press does not toggle the node
    // as well.
    mouseDownNode_.reset();
    if (onEnterEditRequest) {
        onEnterEditRequest(node.row, node.col);
    }
}

} // namespace wendlethorn::editors
