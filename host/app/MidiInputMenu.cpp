// The MIDI input's items in the MIDI menu.
#include "host/app/MidiInputMenu.h"

#include "editors/sequencer/PanelTexts.h"
#include "host/app/HostViewController.h"
#include "host/app/HousekeepingTimer.h"
#include "host/app/UserDefaults.h"
#include "host/core/MidiInputRouter.h"
#include "sequencer/PatternTransposer.h"
#include "sequencer/Scale.h"

#include <QAction>
#include <QActionGroup>
#include <QMenu>

namespace wendlethorn::host {

namespace {

// What the first item of a submenu is remembered as: the mode as the engine numbers it, the
// channel as MIDI numbers it; scales and roots from 0.
constexpr int kFirstMode = static_cast<int>(sequencer::TransposeMode::chromatic);
constexpr int kFirstChannel = 1;
constexpr int kFirstIndex = 0;

QStringList channelNames() {
    QStringList names;
    for (int c = kFirstChannel; c <= sequencer::kMidiChannelCount; ++c) {
        names << QString::number(c);
    }
    return names;
}

// An item's position is the index that apply passes on as the scale, and it is what gets
// remembered, so a new order of the scales changes what a stored number means.
QStringList scaleNames() {
    QStringList names;
    for (const sequencer::Scale& s : sequencer::scales()) {
        names << QString::fromStdString(s.name);
    }
    return names;
}

} // namespace

// The group is exclusive, so the first checked item is the only one. An empty list gives 0 as
// well.
int ChoiceSubmenu::chosen() const {
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (items[i]->isChecked()) {
            return static_cast<int>(i);
        }
    }
    return 0;
}

MidiInputMenu::MidiInputMenu(HostViewController& host, QMenu& midiMenu,
                             const HousekeepingTimer& poll, QObject* parent)
    : QObject(parent), host_(host) {
    midiMenu.addSeparator();
    transposeItem = rememberedSwitch(midiMenu, QStringLiteral("Transpose From MIDI Input"),
                                     kTransposeFromMidiInputKey);
    mode = choiceSubmenu(midiMenu, QStringLiteral("Transpose Mode"),
                         {QStringLiteral("Chromatic"), QStringLiteral("In Scale")},
                         kTransposeModeKey, kFirstMode);
    channel = choiceSubmenu(midiMenu, QStringLiteral("Transpose Channel"), channelNames(),
                            kTransposeChannelKey, kFirstChannel);
    scale = choiceSubmenu(midiMenu, QStringLiteral("Transpose Scale"), scaleNames(),
                          kTransposeScaleKey, kFirstIndex);
    root = choiceSubmenu(midiMenu, QStringLiteral("Transpose Root"), editors::pitchClassNames(),
                         kTransposeRootKey, kFirstIndex);

    midiMenu.addSeparator();
    programChangeItem = rememberedSwitch(midiMenu, QStringLiteral("Program Change Selects Preset"),
                                         kProgramChangeSelectsPresetKey);
    connect(&poll, &HousekeepingTimer::timeout, this, &MidiInputMenu::takeProgramChange);
}

MidiInputMenu::~MidiInputMenu() = default;

QAction* MidiInputMenu::rememberedSwitch(QMenu& midiMenu, const QString& title, const char* key) {
    QAction* item = midiMenu.addAction(title);
    item->setCheckable(true);
    // Set before the signal is connected, so that restoring the switch neither writes the setting
    // nor calls apply while the other items are still being made.
    item->setChecked(userDefaults().value(QString::fromLatin1(key), false).toBool());
    // Only the pointer to the key is kept, so its text must live as long as the item.
    connect(item, &QAction::toggled, this, [this, key](bool on) {
        QSettings settings = userDefaults();
        settings.setValue(QString::fromLatin1(key), on);
        apply();
    });
    return item;
}

ChoiceSubmenu MidiInputMenu::choiceSubmenu(QMenu& midiMenu, const QString& title,
                                           const QStringList& names, const char* key,
                                           int rememberedOffset) {
    ChoiceSubmenu choice;
    choice.menu = std::make_unique<QMenu>(title);
    choice.group = new QActionGroup(this);
    choice.group->setExclusive(true);
    // Turns the remembered number into a position: channel 10 with an offset of 1 is position 9. A
    // missing key yields the offset itself, hence the first item.
    int remembered =
        userDefaults().value(QString::fromLatin1(key), rememberedOffset).toInt() - rememberedOffset;
    // A number outside the list falls back to the first item: with 16 channels, a stored 17 gives
    // position 16, one past the end.
    if (remembered < 0 || remembered >= names.size()) {
        remembered = 0;
    }
    for (int i = 0; i < names.size(); ++i) {
        QAction* item = choice.menu->addAction(names[i]);
        item->setCheckable(true);
        item->setChecked(i == remembered);
        choice.group->addAction(item);
        choice.items.push_back(item);
        // Connected to triggered, not toggled: in an exclusive group, toggled would also fire for
        // the item that loses its mark, and that one would store its own value.
        connect(item, &QAction::triggered, this, [this, key, value = i + rememberedOffset] {
            QSettings settings = userDefaults();
            settings.setValue(QString::fromLatin1(key), value);
            apply();
        });
    }
    // The menu remains owned by the returned choice, which must be kept for as long as the submenu
    // is shown.
    midiMenu.addMenu(choice.menu.get());
    return choice;
}

void MidiInputMenu::pluginsConnected() {
    // Choices made before the units existed were only stored; here they reach them.
    apply();
}

// Hands over every choice each time, whichever changed. Units that do not exist yet are skipped.
void MidiInputMenu::apply() {
    if (host_.audioUnit) {
        sequencer::WendlethornSequencerAudioUnit& unit = *host_.audioUnit;
        // Scale, root and channel go first and the mode last, so transposing is not switched on
        // with the previous choices.
        unit.setTransposeScale(scale.chosen(), root.chosen());
        unit.setTransposeChannel(channel.chosen() + kFirstChannel);
        const auto transposeMode = mode.chosen() == 0 ? sequencer::TransposeMode::chromatic
                                                      : sequencer::TransposeMode::inScale;
        // The switch overrules the mode: with "In Scale" chosen and the switch off, the unit gets
        // off, and the submenu keeps its choice for later.
        unit.setTransposeMode(static_cast<std::int64_t>(
            transposeItem->isChecked() ? transposeMode : sequencer::TransposeMode::off));
    }
    if (host_.midiInputRouter) {
        host_.midiInputRouter->setProgramChangeSelectsPreset(programChangeItem->isChecked());
    }
}

// Runs on each timeout of the shared housekeeping timer, so a program change takes effect at the
// next timeout and not on arrival.
void MidiInputMenu::takeProgramChange() {
    if (!host_.midiInputRouter) {
        return;
    }
    if (const std::optional<int> program = host_.midiInputRouter->takeProgramRequest()) {
        // Program numbers count the presets from 0 in menu order; one beyond the last preset
        // changes nothing.
        host_.choosePresetNumbered(*program);
    }
}

} // namespace wendlethorn::host
