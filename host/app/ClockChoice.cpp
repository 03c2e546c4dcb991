// The clock items of the MIDI menu and the top bar's tempo controls while following.
#include "host/app/ClockChoice.h"

#include "host/app/HostViewController.h"
#include "host/app/Stepper.h"
#include "host/app/UserDefaults.h"

#include <QAction>
#include <QActionGroup>
#include <QMenu>

#include <cmath>

namespace wendlethorn::host {

namespace {

// Keeps the user's choice of clock, stores it in the settings and applies it to the parts of the
// host that follow a clock. A checked menu item is the choice; inForce() turns it into the clock
// that can really run now, and applied_ remembers the one last put in force. Clicks and choose()
// both end in apply(), which has to be called again when the engine's transport appears. The tempo
// display and controls go by applied_, not by the menu.
const QString kInternalName = QStringLiteral("internal");
const QString kJackTransportName = QStringLiteral("jackTransport");
const QString kMidiClockName = QStringLiteral("midiClock");
const QString kLinkName = QStringLiteral("link");

// The clock the user chose last, taking over the older JACK transport switch once.
[[nodiscard]] ClockSource rememberedSource() {
    QSettings settings = userDefaults();
    const QString key = QString::fromLatin1(kClockSourceKey);
    // The newer key wins whenever it exists; the older switch is read only in its absence.
    if (settings.contains(key)) {
        return clockSourceFromName(settings.value(key).toString());
    }
    const QString older = QString::fromLatin1(kFollowJackTransportKey);
    const ClockSource source =
        settings.value(older, false).toBool() ? ClockSource::jackTransport : ClockSource::internal;
    // Skipped when neither key exists, so a first run stores nothing and simply gets the internal
    // clock.
    if (settings.contains(older)) {
        settings.setValue(key, clockSourceName(source));
        settings.remove(older);
    }
    return source;
}

} // namespace

// These names are what the settings hold. Changing one would make a choice stored under the old
// name read back as internal.
QString clockSourceName(ClockSource source) {
    switch (source) {
    case ClockSource::jackTransport:
        return kJackTransportName;
    case ClockSource::midiClock:
        return kMidiClockName;
    case ClockSource::link:
        return kLinkName;
    case ClockSource::internal:
        break;
    }
    return kInternalName;
}

ClockSource clockSourceFromName(const QString& name) {
    if (name == kJackTransportName) {
        return ClockSource::jackTransport;
    }
    if (name == kMidiClockName) {
        return ClockSource::midiClock;
    }
    if (name == kLinkName) {
        return ClockSource::link;
    }
    // An unknown or empty name falls back to the internal clock, which needs no outside source.
    return ClockSource::internal;
}

ClockChoice::ClockChoice(HostViewController& host, QMenu& menu, QObject* parent)
    : QObject(parent), host_(host), group_(new QActionGroup(this)) {
    // Checking one item unchecks the others, which is why choose() never has to clear anything.
    group_->setExclusionPolicy(QActionGroup::ExclusionPolicy::Exclusive);
    internalItem = menu.addAction(QStringLiteral("Internal Clock"));
    followJackItem = menu.addAction(QStringLiteral("Follow JACK Transport"));
    followMidiItem = menu.addAction(QStringLiteral("Follow MIDI Clock"));
    linkItem = menu.addAction(QStringLiteral("Ableton Link"));
    for (QAction* item : {internalItem, followJackItem, followMidiItem, linkItem}) {
        item->setCheckable(true);
        group_->addAction(item);
    }
    // Greyed until apply() finds a transport. A disabled item can still be checked, so a
    // remembered JACK choice survives the wait.
    followJackItem->setEnabled(false);
    // Done before the toggled signals are connected, so restoring the choice neither writes the
    // settings nor calls apply() on the host during construction.
    choose(rememberedSource());
    // The item checked, by a click or by choose(), becomes the choice.
    for (QAction* item : {internalItem, followJackItem, followMidiItem, linkItem}) {
        connect(item, &QAction::toggled, this, [this](bool on) {
            // A switch toggles two items, one off and one on; reacting to the one turned on saves
            // and applies once.
            if (on) {
                chosenChanged();
            }
        });
    }

    menu.addSeparator();
    sendClockItem = menu.addAction(QStringLiteral("Send MIDI Clock"));
    sendClockItem->setCheckable(true);
    sendClockItem->setChecked(
        userDefaults().value(QString::fromLatin1(kSendMidiClockKey), false).toBool());
    connect(sendClockItem, &QAction::toggled, this, &ClockChoice::sendClockToggled);
}

ClockSource ClockChoice::chosen() const {
    if (followJackItem->isChecked()) {
        return ClockSource::jackTransport;
    }
    if (followMidiItem->isChecked()) {
        return ClockSource::midiClock;
    }
    if (linkItem->isChecked()) {
        return ClockSource::link;
    }
    return ClockSource::internal;
}

// JACK without a transport runs as internal, but the checked item and the stored setting stay, so
// the choice takes effect once a transport is there and apply() runs.
ClockSource ClockChoice::inForce() const {
    const ClockSource source = chosen();
    if (source == ClockSource::jackTransport && !host_.engine.hasTransport()) {
        return ClockSource::internal;
    }
    return source;
}

// Checking an item that is already checked emits no signal, so choosing the current clock again
// does not save or apply anything.
void ClockChoice::choose(ClockSource source) {
    switch (source) {
    case ClockSource::jackTransport:
        followJackItem->setChecked(true);
        break;
    case ClockSource::midiClock:
        followMidiItem->setChecked(true);
        break;
    case ClockSource::link:
        linkItem->setChecked(true);
        break;
    case ClockSource::internal:
        internalItem->setChecked(true);
        break;
    }
}

void ClockChoice::chosenChanged() {
    QSettings settings = userDefaults();
    settings.setValue(QString::fromLatin1(kClockSourceKey), clockSourceName(chosen()));
    apply();
}

void ClockChoice::sendClockToggled(bool on) {
    QSettings settings = userDefaults();
    settings.setValue(QString::fromLatin1(kSendMidiClockKey), on);
    // Without a clockSync the setting is still saved, and apply() hands over the item's state
    // later.
    if (host_.clockSync) {
        host_.clockSync->setSendingClock(on);
    }
}

// Can be called repeatedly: it sets each follower from the current choice, switching off those
// that were not chosen, and skips the ones the host does not have.
void ClockChoice::apply() {
    followJackItem->setEnabled(host_.engine.hasTransport());
    const ClockSource source = inForce();
    if (host_.clockSync) {
        host_.clockSync->setSource(source);
        host_.clockSync->setSendingClock(sendClockItem->isChecked());
    }
    if (host_.hostTransport) {
        host_.hostTransport->setFollowing(source == ClockSource::jackTransport);
    }
    if (host_.linkSync) {
        host_.linkSync->setActive(source == ClockSource::link, host_.tempoBPM);
    }
    // applied_ still holds the previous source here, so the tempo is set on the change back to
    // internal and not on each further apply(). It must be updated after this test.
    if (source != applied_ && source == ClockSource::internal) {
        // Back on the internal clock, which the user starts again with the play button.
        host_.setTempo(host_.tempoBPM);
    }
    applied_ = source;
    showTempoControls();
}

// Takes the JACK transport out of use while leaving the user's choice checked and stored.
// Following MIDI clock or Link is not interrupted, since clockSync is reset only when it was on
// JACK.
void ClockChoice::engineStopped() {
    followJackItem->setEnabled(false);
    if (host_.hostTransport) {
        host_.hostTransport->setFollowing(false);
    }
    if (host_.clockSync && host_.clockSync->source() == ClockSource::jackTransport) {
        host_.clockSync->setSource(ClockSource::internal);
    }
    applied_ = inForce();
    showTempoControls();
}

void ClockChoice::showSourceTempo() {
    // Zero stands for no tempo known, as when the transport gives no position or no beat
    // information; the host's tempo then stays as it is.
    double tempo = 0.0;
    switch (applied_) {
    case ClockSource::jackTransport:
        if (TransportPosition position;
            host_.hostTransport && host_.hostTransport->position(position) && position.hasBBT) {
            tempo = position.beatsPerMinute;
        }
        break;
    case ClockSource::midiClock:
        if (host_.clockSync) {
            tempo = host_.clockSync->midiClockReadout().tempo;
        }
        break;
    case ClockSource::link:
        if (host_.linkSync) {
            tempo = host_.linkSync->readout().tempo;
        }
        break;
    case ClockSource::internal:
        break;
    }
    // Compares whole numbers to avoid setting the tempo for tiny drifts: with tempoBPM at 120, a
    // source at 120.4 changes nothing, while 120.6 rounds to 121 and is passed on unrounded.
    if (tempo > 0.0 && std::round(tempo) != host_.tempoBPM) {
        host_.setTempo(tempo);
    }
}

void ClockChoice::userSetTempo() {
    if (applied_ != ClockSource::link || !host_.linkSync) {
        return;
    }
    // The field shows the session's tempo rounded: an edit that leaves it as it was keeps the
    // session's own (which may lie between whole numbers).
    const double session = host_.linkSync->readout().tempo;
    // With the session at 120.4 and the field at 120 this returns, because proposing 120 would
    // shift the tempo for everyone in the session. A field at 121 goes through.
    if (session > 0.0 && std::round(session) == host_.tempoBPM) {
        return;
    }
    host_.linkSync->proposeTempo(host_.tempoBPM);
}

// The text doubles as the switch: empty leaves the controls enabled and clears an earlier tooltip.
// Link sets none, because there the user may propose a tempo through userSetTempo().
void ClockChoice::showTempoControls() {
    QString source;
    if (applied_ == ClockSource::jackTransport) {
        source = QStringLiteral("The JACK transport sets the tempo");
    } else if (applied_ == ClockSource::midiClock) {
        source = QStringLiteral("The MIDI clock sets the tempo");
    }
    // The casts give both pointers the single type that a braced list needs in a range-for.
    for (QWidget* control :
         {static_cast<QWidget*>(host_.tempoField), static_cast<QWidget*>(host_.tempoStepper)}) {
        if (control != nullptr) {
            control->setEnabled(source.isEmpty());
            control->setToolTip(source);
        }
    }
}

} // namespace wendlethorn::host
