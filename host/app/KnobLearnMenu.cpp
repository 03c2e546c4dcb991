// MIDI learn in the program: the submenu, the remembered controllers and the knobs following.
#include "host/app/KnobLearnMenu.h"

#include "editors/instrument/AURotaryControl.h"
#include "editors/instrument/KnobLearnAccess.h"
#include "host/app/HostViewController.h"
#include "host/app/UserDefaults.h"
#include "instrument/InstrumentParameters.h"

#include <QAction>
#include <QMenu>
#include <QPointer>

namespace wendlethorn::host {

namespace {

// Keeps the learn submenu, the stored controllers and the knobs on screen in step with a
// KnobLearning object shared with the engine's render cycle. pluginsConnected creates it, fills it
// from the settings and adds it to the engine; until then learning_ is null, and the other public
// methods allow for that. Learning and forgetting, from the menu or from the editor through
// LearnForwarder, end in showControllers, which also decides whether the timer runs. The timer's
// follow turns the knobs and saves newly learnt controllers.
[[nodiscard]] QString fromView(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// The knob number is used directly as the index into the parameter table and is not checked, so it
// must be within the table.
[[nodiscard]] QString knobName(int knob) {
    return fromView(instrument::kParameters[static_cast<std::size_t>(knob)].name);
}

// The identifier is the settings key: if it changes, a controller stored under the old one is no
// longer found.
[[nodiscard]] QString knobKey(int knob) {
    return fromView(instrument::kParameters[static_cast<std::size_t>(knob)].identifier);
}

// The editor's view of the learning; does nothing once the menu has gone.
class LearnForwarder final : public editors::KnobLearnAccess {
public:
    explicit LearnForwarder(KnobLearnMenu* menu) : menu_(menu) {}

    [[nodiscard]] std::optional<int> controllerOf(int knob) const override {
        return menu_.isNull() ? std::nullopt : menu_->controllerOf(knob);
    }
    [[nodiscard]] bool isLearning(int knob) const override {
        return !menu_.isNull() && menu_->isLearning(knob);
    }
    void learn(int knob) override {
        if (!menu_.isNull()) {
            menu_->learn(knob);
        }
    }
    void forget(int knob) override {
        if (!menu_.isNull()) {
            menu_->forget(knob);
        }
    }

private:
    // Turns null by itself when the menu is destroyed, which is what the checks above rely on.
    QPointer<KnobLearnMenu> menu_;
};

} // namespace

KnobLearnMenu::KnobLearnMenu(HostViewController& host, QMenu& midiMenu)
    : QObject(&host), host_(host),
      menu_(std::make_unique<QMenu>(QStringLiteral("Learn MIDI Controller"))) {
    for (int k = 0; k < KnobLearning::kKnobCount; ++k) {
        QAction* item = menu_->addAction(knobName(k));
        item->setCheckable(true);
        connect(item, &QAction::triggered, this, [this, k] { learn(k); });
        knobItems[static_cast<std::size_t>(k)] = item;
    }
    menu_->addSeparator();
    forgetAllItem = menu_->addAction(QStringLiteral("Forget All"));
    connect(forgetAllItem, &QAction::triggered, this, &KnobLearnMenu::forgetAll);
    // Adding a submenu does not hand over its ownership; menu_ keeps it.
    midiMenu.addMenu(menu_.get());
    // Stays disabled until pluginsConnected has succeeded.
    menu_->setEnabled(false);

    timer_.setInterval(kFollowMilliseconds);
    connect(&timer_, &QTimer::timeout, this, &KnobLearnMenu::follow);
}

// Defined here because the header only declares QMenu, and the unique_ptr needs the whole type to
// delete it.
KnobLearnMenu::~KnobLearnMenu() = default;

void KnobLearnMenu::pluginsConnected() {
    if (!host_.instrumentUnit || learning_) {
        return;
    }
    learning_ = std::make_shared<KnobLearning>(host_.instrumentUnit->kernel);
    // The map is filled before the engine gets the object, so no render cycle sees it half
    // restored.
    restore();
    if (!host_.engine.addRenderCycleClient(learning_)) {
        // Back to null if the engine refuses it: the menu stays disabled, and a later call can try
        // again.
        learning_.reset();
        return;
    }
    access_ = std::make_shared<LearnForwarder>(this);
    if (host_.instrumentVC) {
        host_.instrumentVC->setKnobLearning(access_);
    }
    menu_->setEnabled(true);
    showControllers();
}

void KnobLearnMenu::learn(int knob) {
    if (learning_) {
        learning_->learn(knob);
    }
    // This also starts the timer, as a waiting knob counts as followed; without it, follow would
    // not notice the controller that arrives.
    showControllers();
}

void KnobLearnMenu::forget(int knob) {
    if (!learning_) {
        return;
    }
    // Only this knob's own wait is cancelled; another knob that is waiting goes on waiting.
    if (learning_->learningKnob() == knob) {
        learning_->cancelLearning();
    }
    learning_->forget(knob);
    remember();
    showControllers();
}

void KnobLearnMenu::forgetAll() {
    if (!learning_) {
        return;
    }
    learning_->cancelLearning();
    for (int k = 0; k < KnobLearning::kKnobCount; ++k) {
        learning_->forget(k);
    }
    remember();
    showControllers();
}

std::optional<int> KnobLearnMenu::controllerOf(int knob) const {
    return learning_ ? learning_->controllerOf(knob) : std::nullopt;
}

bool KnobLearnMenu::isLearning(int knob) const {
    return learning_ && learning_->learningKnob() == knob;
}

void KnobLearnMenu::follow() {
    if (!learning_) {
        return;
    }
    for (int k = 0; k < KnobLearning::kKnobCount; ++k) {
        if (const std::optional<float> value = learning_->takeMove(k)) {
            turnKnob(k, *value);
        }
    }
    const std::uint64_t learnt = learning_->learntCount();
    // Settings and menu are touched only when the count has moved. With 3 seen and 4 counted, the
    // new controller is committed and saved; the next round compares 4 with 4 and does nothing.
    if (learnt != learntSeen_) {
        learntSeen_ = learnt;
        learning_->commitLearnt();
        remember();
        showControllers();
    }
}

// As a hand on the knob: the knob turns and sets its parameter. Without the editor the
// parameter is set directly.
void KnobLearnMenu::turnKnob(int knob, float value) {
    // The knob's number is also its parameter's address, used below when there is no editor.
    const auto k = static_cast<std::size_t>(knob);
    if (host_.instrumentVC && k < host_.instrumentVC->allKnobs.size()) {
        host_.instrumentVC->allKnobs[k]->setValue(value);
        return;
    }
    if (!host_.instrumentUnit) {
        return;
    }
    if (const auto tree = host_.instrumentUnit->parameterTree()) {
        if (plugin::AUParameter* parameter = tree->parameterWithAddress(k)) {
            parameter->setValue(value);
        }
    }
}

// Keys that are missing, not numbers or not learnable controllers are left out.
void KnobLearnMenu::restore() {
    QSettings settings = userDefaults();
    settings.beginGroup(QString::fromLatin1(kLearntControllersGroup));
    for (int k = 0; k < KnobLearning::kKnobCount; ++k) {
        bool ok = false;
        // A missing key gives an invalid value, which leaves ok false. The range of the number is
        // not checked here but left to assign.
        const int controller = settings.value(knobKey(k)).toInt(&ok);
        if (ok) {
            learning_->assign(controller, k);
        }
    }
    settings.endGroup();
    // Taken after the assignments, so that the first follow does not mistake restored controllers
    // for newly learnt ones.
    learntSeen_ = learning_->learntCount();
}

void KnobLearnMenu::remember() {
    QSettings settings = userDefaults();
    settings.beginGroup(QString::fromLatin1(kLearntControllersGroup));
    for (int k = 0; k < KnobLearning::kKnobCount; ++k) {
        if (const std::optional<int> controller = learning_->controllerOf(k)) {
            settings.setValue(knobKey(k), *controller);
        } else {
            // Without the removal, a forgotten controller would be back at the next start.
            settings.remove(knobKey(k));
        }
    }
    settings.endGroup();
}

void KnobLearnMenu::showControllers() {
    bool anyFollowed = false;
    for (int k = 0; k < KnobLearning::kKnobCount; ++k) {
        QAction* item = knobItems[static_cast<std::size_t>(k)];
        const std::optional<int> controller = controllerOf(k);
        const bool waiting = isLearning(k);
        anyFollowed = anyFollowed || controller || waiting;
        QString text = knobName(k);
        const QString note =
            editors::WendlethornInstrumentAUViewControllerMac::learnNote(controller, waiting);
        if (!note.isEmpty()) {
            // Qt shows what follows a tab in the menu's shortcut column.
            text += QStringLiteral("\t") + note;
        }
        item->setText(text);
        // A click has already toggled the checkable item, so the mark is set again from the real
        // state. This does not emit triggered, so it does not start another learning.
        item->setChecked(waiting);
    }
    if (host_.instrumentVC) {
        host_.instrumentVC->showLearntControllers();
    }
    // The knobs are followed only while a controller can move one: an idle program stays asleep.
    if (learning_ && anyFollowed) {
        // Starting a running timer would begin its interval anew and put off the next follow.
        if (!timer_.isActive()) {
            timer_.start();
        }
    } else {
        timer_.stop();
    }
}

} // namespace wendlethorn::host
