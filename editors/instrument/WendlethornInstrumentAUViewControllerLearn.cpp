// Instrument editor: the knobs' MIDI learn menu and the controllers in their hover readouts.
#include "editors/instrument/AURotaryControl.h"
#include "editors/instrument/WendlethornInstrumentAUViewControllerMac.h"

#include <QAction>
#include <QMenu>

namespace wendlethorn::editors {

namespace {

// Links the knobs to a KnobLearnAccess, which holds the learning state. setKnobLearning gives each
// knob a callback that opens its menu, the menu's actions call learn or forget, and
// showLearntControllers then reads the state back into the captions.
const QString kLearnItemText = QStringLiteral("Learn MIDI Controller");
const QString kForgetItemText = QStringLiteral("Forget");

} // namespace

QString WendlethornInstrumentAUViewControllerMac::learnNote(std::optional<int> controller,
                                                            bool learning) {
    // Learning comes first, so a knob driven by CC 74 that waits for a new controller shows the
    // wait.
    if (learning) {
        return QStringLiteral("Learning\u2026");
    }
    if (controller) {
        return QStringLiteral("CC %1").arg(*controller);
    }
    return {};
}

void WendlethornInstrumentAUViewControllerMac::setKnobLearning(
    std::shared_ptr<KnobLearnAccess> learning) {
    knobLearning_ = std::move(learning);
    for (int k = 0; k < kKnobCount && static_cast<std::size_t>(k) < allKnobs.size(); ++k) {
        AURotaryControl* knob = allKnobs[static_cast<std::size_t>(k)];
        if (!knobLearning_) {
            // Removes a callback left from an earlier access object.
            knob->onContextMenu = nullptr;
            continue;
        }
        knob->onContextMenu = [editor = QPointer(this), k](const QPoint& globalPosition) {
            if (!editor.isNull()) {
                editor->openKnobMenu(k, globalPosition);
            }
        };
    }
    // With a null access object this clears the notes.
    showLearntControllers();
}

void WendlethornInstrumentAUViewControllerMac::showLearntControllers() {
    for (int k = 0; k < kKnobCount && static_cast<std::size_t>(k) < allKnobs.size(); ++k) {
        QString note;
        if (knobLearning_) {
            note = learnNote(knobLearning_->controllerOf(k), knobLearning_->isLearning(k));
        }
        allKnobs[static_cast<std::size_t>(k)]->setCaptionNote(note);
    }
}

void WendlethornInstrumentAUViewControllerMac::openKnobMenu(int knob,
                                                            const QPoint& globalPosition) {
    if (!knobLearning_) {
        return;
    }
    // Leaves at most one knob menu open. Deleting null does nothing, and the QPointer clears
    // itself when the menu goes.
    delete knobMenu_.data();
    auto* menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    QAction* learn = menu->addAction(kLearnItemText);
    learn->setCheckable(true);
    learn->setChecked(knobLearning_->isLearning(knob));
    connect(learn, &QAction::triggered, this, [this, knob] {
        // popup returns at once and the action runs later, when setKnobLearning may have taken the
        // access object away.
        if (knobLearning_) {
            knobLearning_->learn(knob);
        }
        showLearntControllers();
    });
    if (knobLearning_->controllerOf(knob) || knobLearning_->isLearning(knob)) {
        QAction* forget = menu->addAction(kForgetItemText);
        connect(forget, &QAction::triggered, this, [this, knob] {
            if (knobLearning_) {
                knobLearning_->forget(knob);
            }
            showLearntControllers();
        });
    }
    // Because the menu deletes itself on closing, knobMenu_ then turns null without further code.
    knobMenu_ = menu;
    menu->popup(globalPosition);
}

} // namespace wendlethorn::editors
