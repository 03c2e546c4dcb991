// The host window's preset pull-down: factory and user presets, Save and Delete.
#include "host/app/HostViewController.h"

#include "host/app/SavePresetDialog.h"
#include "presets/UserPresetFiles.h"
#include "presets/UserPresetStore.h"
#include "presets/WendlethornFactory.h"

#include <QAction>
#include <QMenu>
#include <QStyle>
#include <QStyleOptionToolButton>
#include <QToolButton>

#include <algorithm>

namespace wendlethorn::host {

using presets::UserPresetStore;

// Builds the preset pull-down and carries out the choices made in it. rebuildPresetMenu makes a
// fresh menu from the factory entries, the stored user names and currentPresetName; each preset
// item carries a factory index or a user name as its data, by which the choice is looked up again.
// Loading a preset, a pattern text or a new session runs between beginPresetLoad and
// endPresetLoad, and the latter rebuilds the menu, so currentPresetName must be set before it.
// menuText doubles ampersands, which Qt would otherwise read as shortcut markers: "Rock & Roll"
// becomes "Rock && Roll".
QString menuText(const QString& name) {
    QString text = name;
    text.replace(QLatin1Char('&'), QStringLiteral("&&"));
    return text;
}

void HostViewController::rebuildPresetMenu() {
    auto* menu = new QMenu(presetButton);
    const QString title =
        currentPresetName ? QString::fromStdString(*currentPresetName) : QStringLiteral("Presets");
    QAction* titleItem = menu->addAction(menuText(title));
    // Hidden and without data, so choosePresetNumbered does not count it.
    titleItem->setVisible(false);

    const auto& factory = presets::WendlethornFactory::entries();
    for (std::size_t i = 0; i < factory.size(); ++i) {
        QAction* item = menu->addAction(menuText(QString::fromStdString(factory[i].name)));
        // Stored as an int, where a user preset stores a QString: the type of the data is what
        // tells the two kinds apart later.
        item->setData(static_cast<int>(i));
        connect(item, &QAction::triggered, this, [this, item] { factoryPresetChosen(item); });
    }

    const std::vector<std::string> names = UserPresetStore::userPresetNames();
    if (!names.empty()) {
        menu->addSeparator();
        for (const std::string& name : names) {
            QAction* item = menu->addAction(menuText(QString::fromStdString(name)));
            item->setData(QString::fromStdString(name));
            connect(item, &QAction::triggered, this, [this, item] { userPresetChosen(item); });
        }
    }

    menu->addSeparator();
    QAction* save = menu->addAction(QStringLiteral("Save\u2026"));
    connect(save, &QAction::triggered, this, &HostViewController::savePresetTapped);

    // Delete is offered only while the current name is among the stored user presets, so not after
    // a new session, which has no name.
    if (currentPresetName &&
        std::find(names.begin(), names.end(), *currentPresetName) != names.end()) {
        QAction* remove = menu->addAction(QStringLiteral("Delete \u201C") +
                                          menuText(QString::fromStdString(*currentPresetName)) +
                                          QStringLiteral("\u201D"));
        connect(remove, &QAction::triggered, this, &HostViewController::deletePresetTapped);
    }

    // The old menu may be the one whose item is being handled right now.
    if (presetMenu_) {
        presetMenu_->deleteLater();
    }
    presetMenu_ = menu;
    presetButton->setMenu(menu);
    showPresetTitle();
}

void HostViewController::showPresetTitle() {
    const QString title =
        currentPresetName ? QString::fromStdString(*currentPresetName) : QStringLiteral("Presets");
    QStyleOptionToolButton option;
    option.initFrom(presetButton);
    const QStyle* style = presetButton->style();
    // The width left for text: a button 120 wide with margins of 4, an indicator of 12 and a frame
    // of 2 leaves 120 - 8 - 12 - 4 = 96. It can go below zero on a very narrow button, hence the
    // max below.
    const int room = presetButton->width() -
                     2 * style->pixelMetric(QStyle::PM_ButtonMargin, &option, presetButton) -
                     style->pixelMetric(QStyle::PM_MenuButtonIndicator, &option, presetButton) -
                     2 * style->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, presetButton);
    const QString shown =
        presetButton->fontMetrics().elidedText(title, Qt::ElideRight, std::max(room, 0));
    // Ampersands are doubled only after the text is cut, so the measured text is the one displayed
    // and a cut cannot split a pair.
    presetButton->setText(menuText(shown));
    presetButton->setToolTip(shown == title ? QString() : title);
}

void HostViewController::factoryPresetChosen(QAction* item) {
    applyFactoryPreset(item);
}
void HostViewController::userPresetChosen(QAction* item) {
    applyUserPreset(item);
}
// Counts from 0 in menu order, factory presets first. With 5 factory and 2 user presets, 5 chooses
// the first user preset and 7 chooses nothing.
void HostViewController::choosePresetNumbered(int n) {
    if (presetMenu_ == nullptr || n < 0) {
        return;
    }
    // The preset items are the ones that carry a factory number or a user preset's name.
    int at = 0;
    for (QAction* item : presetMenu_->actions()) {
        // The title, the separators, Save and Delete have no data, so their type is neither of the
        // two and they are passed over.
        const int type = item->data().typeId();
        const bool factory = type == QMetaType::Int;
        if (!factory && type != QMetaType::QString) {
            continue;
        }
        if (at++ == n) {
            if (factory) {
                factoryPresetChosen(item);
            } else {
                userPresetChosen(item);
            }
            // Leave at once: the choice may have rebuilt the menu, and presetMenu_ then points to
            // another one.
            return;
        }
    }
}

void HostViewController::savePresetTapped() {
    showSavePresetDialog();
}

void HostViewController::deletePresetTapped() {
    if (!currentPresetName) {
        return;
    }
    UserPresetStore::deleteUserPreset(*currentPresetName);
    // Cleared only after the deletion, which needs the name. The units and the tempo stay as they
    // are; only the title and the Delete item go.
    currentPresetName.reset();
    rebuildPresetMenu();
}

// Each call needs its endPresetLoad, so the callers make their early returns before they get here.
void HostViewController::beginPresetLoad() {
    if (auViewController) {
        auViewController->beginGridEdit();
    }
}

void HostViewController::endPresetLoad() {
    if (auViewController) {
        auViewController->endGridEdit(true);
    }
    rebuildPresetMenu();
}

void HostViewController::applyFactoryPreset(QAction* item) {
    bool isNumber = false;
    // A null item leaves isNumber false, so it ends at the check below with nothing changed.
    const int index = item != nullptr ? item->data().toInt(&isNumber) : -1;
    const auto& factory = presets::WendlethornFactory::entries();
    if (!isNumber || index < 0 || static_cast<std::size_t>(index) >= factory.size()) {
        return;
    }
    const auto position = static_cast<std::size_t>(index);
    const presets::Entry& entry = factory[position];
    // One undo step for the grid, settings and name the preset replaces.
    beginPresetLoad();
    if (audioUnit) {
        const auto presets = audioUnit->factoryPresets();
        // The same position serves the entries and each unit's own list, so their orders must
        // agree. A unit with a shorter list is left alone, while tempo and name still change.
        if (position < presets.size()) {
            audioUnit->setCurrentPreset(presets[position]);
        }
    }
    if (instrumentUnit) {
        const auto presets = instrumentUnit->factoryPresets();
        if (position < presets.size()) {
            instrumentUnit->setCurrentPreset(presets[position]);
        }
    }
    setTempo(entry.tempo);
    currentPresetName = entry.name;
    endPresetLoad();
}

void HostViewController::applyUserPreset(QAction* item) {
    if (item == nullptr || item->data().typeId() != QMetaType::QString) {
        return;
    }
    const std::string name = item->data().toString().toStdString();
    const auto file = UserPresetStore::fileForName(name);
    if (!file) {
        return;
    }
    // Finding and loading the file are the steps that can fail; both come before beginPresetLoad,
    // so a failure leaves the session untouched and no edit open.
    const auto entry = UserPresetStore::loadUserPreset(*file);
    if (!entry) {
        return;
    }
    beginPresetLoad();
    if (audioUnit) {
        audioUnit->kernel->applyState(&entry->sequencerState);
    }
    if (instrumentUnit) {
        instrumentUnit->setFullState(entry->instrumentState);
    }
    setTempo(entry->tempo);
    currentPresetName = entry->name;
    endPresetLoad();
}

// The same path as a preset, with no state for either unit, the default tempo and no name, so the
// title reads "Presets" again.
void HostViewController::newSessionTapped() {
    beginPresetLoad();
    if (audioUnit) {
        audioUnit->setFullState(std::nullopt);
    }
    if (instrumentUnit) {
        instrumentUnit->setFullState(std::nullopt);
    }
    setTempo(presets::kDefaultTempo);
    currentPresetName.reset();
    endPresetLoad();
}

// An edit of the pattern, not a load: the preset name and the menu stay. The unit is checked
// first, so that no grid edit is begun without being ended.
void HostViewController::editPatternLock(const sequencer::PatternLock& lock, bool restartPattern) {
    if (!audioUnit) {
        return;
    }
    if (auViewController) {
        auViewController->beginGridEdit();
    }
    audioUnit->kernel->setPatternLock(lock);
    if (restartPattern) {
        audioUnit->kernel->requestRestart();
    }
    if (auViewController) {
        auViewController->endGridEdit(restartPattern);
    }
}

void HostViewController::applyPatternText(const sequencer::PatternText& pattern) {
    beginPresetLoad();
    if (audioUnit) {
        // Only the sequencer's state is replaced; the instrument keeps its own.
        audioUnit->setFullState(sequencer::patternState(pattern));
    }
    setTempo(pattern.tempo);
    currentPresetName.reset();
    endPresetLoad();
}

void HostViewController::showSavePresetDialog() {
    const QString initial =
        currentPresetName ? QString::fromStdString(*currentPresetName) : QString();
    // A prompt supplied by the services takes the place of the dialog. No value means cancelled,
    // and a name that trims to nothing is likewise not saved.
    const auto typed = services_.presetNamePrompt ? services_.presetNamePrompt(this, initial)
                                                  : askPresetName(this, initial);
    if (!typed) {
        return;
    }
    const std::string name = presets::trimPresetName(typed->toStdString());
    if (name.empty()) {
        return;
    }
    presets::Entry entry;
    entry.name = name;
    entry.tempo = tempoBPM;
    if (audioUnit) {
        entry.sequencerState = presets::keepWendlethornKeys(audioUnit->fullState());
    }
    if (instrumentUnit) {
        entry.instrumentState = presets::keepWendlethornKeys(instrumentUnit->fullState());
    }
    // The name becomes the current one only if the preset was stored; otherwise the title keeps
    // the earlier name.
    if (UserPresetStore::saveUserPreset(entry)) {
        currentPresetName = name;
    }
    rebuildPresetMenu();
}

} // namespace wendlethorn::host
