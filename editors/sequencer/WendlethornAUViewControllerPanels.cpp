// The sequencer editor's panels and selection workflow: node editor, scale fill, settings,
// selection mode and select-by-pattern.
#include "editors/sequencer/WendlethornAUViewControllerMac.h"

#include <QAction>

#include <algorithm>
#include <cmath>
#include <optional>
#include <span>
#include <vector>

namespace wendlethorn::editors {

namespace {

// Node editor placement: 16 points in from a corner.
constexpr double kPanelInset = 16;

// std::lround rounds halves away from zero where a plain cast would truncate, so a centred origin
// of 100.5 lands on 101.
QPoint roundedPoint(const QPointF& p) {
    return {static_cast<int>(std::lround(p.x())), static_cast<int>(std::lround(p.y()))};
}

} // namespace

// Node editor.
template <typename Write> void WendlethornAUViewControllerMac::applyToSelection(Write write) {
    if (kernel_ == nullptr) {
        return;
    }
    // The span given to the write points into this vector, so the copy keeps the node list steady
    // for the whole edit.
    const std::vector<NodeCoord> nodes = patternView_->selectedNodes();
    // The lambda holds write and nodes by reference, so it must have run by the time this method
    // returns.
    recordGridEdit([&] { write(*kernel_, std::span<const NodeCoord>(nodes)); });
    // Read back from the kernel, so the panel shows what the grid now holds and not merely what
    // the control sent.
    refreshNodeEditor();
}

// Wires the panel to the kernel through one factory, writer, which turns a kernel setter into a
// callback. When onOctaveSet is called with 3, for instance, applyToSelection runs
// kernel.setOctave(3, nodes) on the selected nodes and then refreshes the panel.
void WendlethornAUViewControllerMac::installNodeEditorCallbacks(NodeEditorViewMac& editor) {
    using Kernel = sequencer::WendlethornSequencerKernel;
    using Nodes = std::span<const NodeCoord>;
    // Becomes null once the controller is destroyed, so a callback that outlives it does nothing.
    const QPointer<WendlethornAUViewControllerMac> self(this);
    // Each callback applies one grid write with its value to every selected node.
    const auto writer = [self](auto write) {
        // The value is generic because the setters need not share a parameter type.
        return [self, write](auto value) {
            if (self) {
                self->applyToSelection(
                    [&](Kernel& kernel, Nodes nodes) { (kernel.*write)(value, nodes); });
            }
        };
    };
    editor.onEnabledSet = writer(&Kernel::setEnabled);
    editor.onBypassSet = writer(&Kernel::setBypassed);
    editor.onNoteNameSet = writer(&Kernel::setNoteName);
    editor.onOctaveSet = writer(&Kernel::setOctave);
    editor.onDirectionSet = writer(&Kernel::setDirection);
    editor.onSpeedSet = writer(&Kernel::setSpeed);
    editor.onSpawnFrequencySet = writer(&Kernel::setSpawnFrequency);
    editor.onSpawnDirectionSet = writer(&Kernel::setSpawnDirection);
    editor.onAbsorbSet = writer(&Kernel::setAbsorb);
    editor.onDropSet = writer(&Kernel::setDrop);
    editor.onVelocitySet = writer(&Kernel::setVelocity);
    editor.onClose = [self] {
        if (!self) {
            return;
        }
        // Closing comes first: endSelectionIfIdle tests nodeEditor_, and while that is still set
        // selection mode would stay on.
        self->closeNodeEditor();
        self->endSelectionIfIdle();
    };
    // A slider's values from press to release are one step.
    for (ContinuousSlider* slider :
         {editor.velocitySlider, editor.absorbSlider, editor.dropSlider}) {
        connect(slider, &ContinuousSlider::gestureStarted, this,
                &WendlethornAUViewControllerMac::startSliderGesture);
        connect(slider, &ContinuousSlider::gestureEnded, this,
                &WendlethornAUViewControllerMac::finishSliderGesture);
    }
}

// At most one node editor is open. If there is one already it is only raised, stays where it is,
// and row, col and centred go unused. The panel's values are not filled in here;
// openNodeEditorForSelection does that with refreshNodeEditor afterwards.
void WendlethornAUViewControllerMac::openNodeEditor(std::int64_t row, std::int64_t col,
                                                    bool centred) {
    if (kernel_ == nullptr) {
        return;
    }
    if (nodeEditor_) {
        nodeEditor_->raise();
    } else {
        auto* editor = new NodeEditorViewMac(this);
        installNodeEditorCallbacks(*editor);
        // In a view 800 wide, a panel 300 wide is centred at (800 - 300) / 2 = 250. A view smaller
        // than the panel gives 0, so the top left stays in view.
        const QPointF origin =
            centred ? QPointF(std::max(0.0, (width() - NodeEditorViewMac::kWidth) / 2.0),
                              std::max(0.0, (height() - NodeEditorViewMac::kHeight) / 2.0))
                    : nodeEditorOrigin(row, col);
        editor->move(roundedPoint(origin));
        editor->show();
        editor->raise();
        nodeEditor_ = editor;
    }
    setEditMode(true);
}

// Chooses the corner whose panel centre lies farthest from the node, to keep the panel off the
// node being edited. If the node has no centre, the middle of this view stands in for it; the
// corners then tie and the top left one is used.
QPointF WendlethornAUViewControllerMac::nodeEditorOrigin(std::int64_t row, std::int64_t col) const {
    const double w = width();
    const double h = height();
    const double panelW = NodeEditorViewMac::kWidth;
    const double panelH = NodeEditorViewMac::kHeight;
    const std::optional<QPointF> centre = patternView_->nodeCenter(row, col);
    // nodeCenter counts from the pattern view's own corner, so that view's position is added to
    // get a point in this view.
    const QPointF p = centre ? *centre + patternView_->frame().topLeft() : QPointF(w / 2, h / 2);
    const std::array<QPointF, 4> candidates{
        QPointF(kPanelInset, kPanelInset),
        QPointF(w - panelW - kPanelInset, kPanelInset),
        QPointF(kPanelInset, h - panelH - kPanelInset),
        QPointF(w - panelW - kPanelInset, h - panelH - kPanelInset),
    };
    // Squared distance orders the corners just as the true distance would, without a square root.
    const auto distance = [&](const QPointF& origin) {
        const QPointF d = origin + QPointF(panelW / 2, panelH / 2) - p;
        return d.x() * d.x() + d.y() * d.y();
    };
    // In an 800 by 600 view with a 200 by 100 panel and a node at (100, 100), the squared
    // distances are 1412, 342212, 188612 and 529412, so the bottom right corner wins.
    QPointF best = candidates[0];
    double bestDistance = distance(best);
    for (std::size_t i = 1; i < candidates.size(); ++i) {
        // Ties go to the earlier corner.
        if (const double d = distance(candidates[i]); d > bestDistance) {
            best = candidates[i];
            bestDistance = d;
        }
    }
    // The lower bound is applied last, so it wins in a view too small for the panel: 180 wide with
    // a 200 wide panel, the right corner gives -36, which ends as 0.
    return {std::max(0.0, std::min(best.x(), w - panelW)),
            std::max(0.0, std::min(best.y(), h - panelH))};
}

// Does nothing without a kernel or an open panel, so callers need not check first. An empty
// selection passes an empty list to the panel.
void WendlethornAUViewControllerMac::refreshNodeEditor() {
    if (kernel_ == nullptr || !nodeEditor_) {
        return;
    }
    std::vector<sequencer::NodeInfo> infos;
    for (const NodeCoord& n : patternView_->selectedNodes()) {
        infos.push_back(kernel_->nodeInfo(n.row, n.col));
    }
    nodeEditor_->updateFromNodes(infos);
}

void WendlethornAUViewControllerMac::closeNodeEditor() {
    if (!nodeEditor_) {
        return;
    }
    // A slider held while its panel goes never reports its release.
    finishSliderGesture();
    // The member is cleared at once because deleteLater keeps the widget alive until control
    // returns to the event loop. Until then openNodeEditor must build a new panel, not raise this
    // one.
    NodeEditorViewMac* editor = nodeEditor_;
    nodeEditor_ = nullptr;
    editor->hide();
    // The close button's click may still be on the stack.
    editor->deleteLater();
}

// The first selected node decides the placement. With nothing selected the panel is centred, and
// the row and column of 0 have no effect.
void WendlethornAUViewControllerMac::openNodeEditorForSelection() {
    const std::vector<NodeCoord>& selection = patternView_->selectedNodes();
    if (!selection.empty()) {
        openNodeEditor(selection.front().row, selection.front().col, false);
    } else {
        openNodeEditor(0, 0, true);
    }
    refreshNodeEditor();
    updateApplySelectedButton();
}

// Selection mode.
void WendlethornAUViewControllerMac::setEditMode(bool on) {
    // Switching off here would keep the selected nodes; leaveSelectionMode is the way out that
    // clears them too.
    if (patternView_->editMode == on) {
        return;
    }
    patternView_->editMode = on;
    patternView_->update();
}

void WendlethornAUViewControllerMac::leaveSelectionMode() {
    // Remembers the old state, so a call made outside selection mode neither touches the selection
    // nor repaints.
    const bool was = patternView_->editMode;
    patternView_->editMode = false;
    if (was) {
        patternView_->clearSelectionSilently();
        patternView_->update();
    }
}

void WendlethornAUViewControllerMac::updateApplySelectedButton() {
    // The button exists only once showScaleFill has built its panel. Until then there is nothing
    // to update, and showScaleFill calls this again on each showing.
    if (scaleFillPanel_) {
        scaleFillPanel_->applySelectedButton->setEnabled(!patternView_->selectedNodes().empty());
    }
}

void WendlethornAUViewControllerMac::endSelectionIfIdle() {
    // Selection mode serves both panels, so it ends only when neither is open. isHidden is true
    // only for a panel that was itself hidden, so one left open inside a hidden window still
    // counts as open.
    if (!nodeEditor_ && (!scaleFillPanel_ || scaleFillPanel_->isHidden())) {
        leaveSelectionMode();
    }
    updateApplySelectedButton();
}

// Unlike endSelectionIfIdle this leaves selection mode unconditionally. The node editor is
// destroyed, while the other two panels are only hidden and are reused at their next showing.
void WendlethornAUViewControllerMac::dismissAll() {
    closeNodeEditor();
    if (scaleFillPanel_) {
        scaleFillPanel_->hide();
    }
    if (settingsPanel_) {
        settingsPanel_->hide();
    }
    leaveSelectionMode();
    updateApplySelectedButton();
}

// Scale fill and settings.
void WendlethornAUViewControllerMac::showScaleFill() {
    // Built on first use and kept, so the callbacks are installed once.
    if (!scaleFillPanel_) {
        auto* panel = new ScaleFillViewMac(this);
        const QPointer<WendlethornAUViewControllerMac> self(this);
        panel->onApply = [self](std::int64_t scale, std::int64_t root, std::int64_t octave,
                                std::int64_t direction) {
            if (!self) {
                return;
            }
            if (self->kernel_ != nullptr) {
                // No node list is passed here; onApplySelected uses the overload that takes one.
                self->recordGridEdit(
                    [&] { self->kernel_->fillScale(scale, root, octave, direction); });
            }
            // The fill may have changed nodes that an open node editor is showing.
            self->refreshNodeEditor();
        };
        panel->onApplySelected = [self](std::int64_t scale, std::int64_t root, std::int64_t octave,
                                        std::int64_t direction) {
            if (!self) {
                return;
            }
            if (self->kernel_ != nullptr) {
                const std::vector<NodeCoord> nodes = self->patternView_->selectedNodes();
                self->recordGridEdit([&] {
                    self->kernel_->fillScale(scale, root, octave, direction,
                                             std::span<const NodeCoord>(nodes));
                });
            }
            self->refreshNodeEditor();
        };
        panel->onClose = [self] {
            if (!self || !self->scaleFillPanel_) {
                return;
            }
            // Hidden before the idle test, which would otherwise count this panel as open.
            self->scaleFillPanel_->hide();
            self->endSelectionIfIdle();
        };
        scaleFillPanel_ = panel;
    }
    updateApplySelectedButton();
    // Worked out on each showing, since the view may have been resized since the last one.
    scaleFillPanel_->move(
        roundedPoint(QPointF(std::max(0.0, (width() - ScaleFillViewMac::kWidth) / 2.0),
                             std::max(0.0, (height() - ScaleFillViewMac::kHeight) / 2.0))));
    scaleFillPanel_->show();
    scaleFillPanel_->raise();
}

void WendlethornAUViewControllerMac::showSettings() {
    if (!settingsPanel_) {
        auto* panel = new SequencerSettingsViewMac(this);
        const QPointer<WendlethornAUViewControllerMac> self(this);
        // Each change is one undo step.
        const auto edit = [self](auto write) {
            // The kernel is looked up when a control changes, not when the panel is built, so a
            // kernel replaced or removed in between is respected.
            if (self && self->kernel_ != nullptr) {
                self->recordGridEdit([&] { write(*self->kernel_); });
            }
        };
        using Kernel = sequencer::WendlethornSequencerKernel;
        panel->onCursorLimitSet = [edit](std::int64_t n) {
            edit([n](Kernel& k) { k.setCursorLimit(n); });
        };
        panel->onStealSet = [edit](bool on) { edit([on](Kernel& k) { k.setSpawnSteal(on); }); };
        panel->onSpawnLimitSet = [edit](std::int64_t n) {
            edit([n](Kernel& k) { k.setSpawnLimit(n); });
        };
        // The grid view follows at the next tick.
        panel->onBypassWallSet = [edit](bool wall) {
            edit([wall](Kernel& k) { k.setBypassWall(wall); });
        };
        panel->onClose = [self] {
            if (self && self->settingsPanel_) {
                // This panel plays no part in selection mode, so hiding it needs no
                // endSelectionIfIdle.
                self->settingsPanel_->hide();
            }
        };
        settingsPanel_ = panel;
    }
    // Read on each showing, because the reused panel may hold old values. Without a kernel it
    // shows the defaults of GridSettings.
    const sequencer::GridSettings settings =
        kernel_ != nullptr ? kernel_->settings() : sequencer::GridSettings{};
    settingsPanel_->updateSettings(settings.cursorLimit, settings.spawnSteal, settings.spawnLimit,
                                   settings.bypassWall);
    settingsPanel_->move(
        roundedPoint(QPointF(std::max(0.0, (width() - SequencerSettingsViewMac::kWidth) / 2.0),
                             std::max(0.0, (height() - SequencerSettingsViewMac::kHeight) / 2.0))));
    settingsPanel_->show();
    settingsPanel_->raise();
}

// Select by pattern.
void WendlethornAUViewControllerMac::showSelectMenu() {
    // popup returns while the menu is still open, so the menu lives on the heap and deletes itself
    // when closed.
    auto* menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    QAction* modify = menu->addAction(QStringLiteral("Click Modifies Selection"));
    modify->setCheckable(true);
    modify->setChecked(patternView_->modifySelection);
    connect(modify, &QAction::triggered, this,
            &WendlethornAUViewControllerMac::modifySelectionToggled);
    menu->addSeparator();
    for (SelectPattern pattern : kSelectPatterns) {
        QAction* item = menu->addAction(selectPatternTitle(pattern));
        // The pattern travels as an integer in the action's data; selectMenuChosen turns it back.
        item->setData(static_cast<int>(pattern));
        connect(item, &QAction::triggered, this, [this, item] { selectMenuChosen(item); });
    }
    selectMenu_ = menu;
    QToolButton* lasso = buttons_[0];
    // The point (0, height) is the button's lower left corner, so the menu drops down from it.
    menu->popup(lasso->mapToGlobal(QPoint(0, lasso->height())));
}

void WendlethornAUViewControllerMac::modifySelectionToggled() {
    // Flips the view's flag without reading the action; the next showSelectMenu sets the tick from
    // this flag.
    patternView_->modifySelection = !patternView_->modifySelection;
}

void WendlethornAUViewControllerMac::selectMenuChosen(QAction* item) {
    if (item == nullptr || !item->data().isValid()) {
        return;
    }
    // toInt returns 0 on failure, so without this flag unreadable data would pass for code 0.
    bool isCode = false;
    const int code = item->data().toInt(&isCode);
    if (!isCode) {
        return;
    }
    if (const std::optional<SelectPattern> pattern = selectPatternFromCode(code)) {
        applySelectPattern(*pattern);
    }
}

void WendlethornAUViewControllerMac::applySelectPattern(SelectPattern pattern) {
    if (kernel_ == nullptr) {
        return;
    }
    // The current selection goes in as well, so a pattern's result can depend on it.
    std::vector<NodeCoord> nodes = nodesMatching(pattern, *kernel_, patternView_->selectedSet());
    const bool scaleFillShown = scaleFillPanel_ && !scaleFillPanel_->isHidden();
    // With a panel open, a pattern that matches nothing still replaces the selection with an empty
    // one and stays in selection mode. With none open, an empty match ends the mode instead.
    if (!nodes.empty() || nodeEditor_ || scaleFillShown) {
        setEditMode(true);
        patternView_->setSelection(std::move(nodes));
    } else {
        // Both panels are known to be closed here, so this always leaves selection mode.
        endSelectionIfIdle();
    }
}

} // namespace wendlethorn::editors
