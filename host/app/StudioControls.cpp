// The MIDI menu, the JACK transport in the top bar, and the engine's loss and return.
#include "host/app/StudioControls.h"

#include "host/app/ClockChoice.h"
#include "host/app/HostViewController.h"
#include "host/app/MidiInputMenu.h"
#include "host/app/OutputChannelMenu.h"
#include "host/app/UserDefaults.h"

#include <QAction>
#include <QMenu>
#include <QPushButton>

#include <cmath>
#include <iostream>

namespace wendlethorn::host {

namespace {

// Ties the MIDI menu, the play button and the status lines to the clock in force and to the
// engine's health. pluginsConnected() applies the remembered items and starts the timer; from then
// on each poll() first handles the engine stopping or restarting, then refreshes tempo, play
// symbol and Link peers. The menu items call the same refresh methods when toggled, so the top bar
// does not wait for the next tick.
const QString kPlaySymbol = QStringLiteral("\u25B6");
const QString kStopSymbol = QStringLiteral("\u25A0");

} // namespace

StudioControls::StudioControls(HostViewController& host)
    : QObject(&host), host_(host), menu_(std::make_unique<QMenu>(QStringLiteral("M&IDI"))) {
    playThroughItem = menu_->addAction(QStringLiteral("Play Through Built-in Synth"));
    playThroughItem->setCheckable(true);
    // Set before the signal is connected, so restoring the stored choice does not write it back.
    playThroughItem->setChecked(
        userDefaults().value(QString::fromLatin1(kPlayThroughKey), true).toBool());
    connect(playThroughItem, &QAction::toggled, this, &StudioControls::playThroughToggled);

    menu_->addSeparator();
    clockChoice = new ClockChoice(host_, *menu_, this);
    followItem = clockChoice->followJackItem;
    connect(clockChoice->followMidiItem, &QAction::toggled, this, [this] { showPlayState(); });
    connect(followItem, &QAction::toggled, this, [this] { showPlayState(); });
    connect(clockChoice->linkItem, &QAction::toggled, this, [this] {
        showPlayState();
        showLinkPeers();
    });

    outputChannel = new OutputChannelMenu(host, *menu_, this);
    midiInput = new MidiInputMenu(host, *menu_, timer_, this);

    connect(&timer_, &HousekeepingTimer::timeout, this, &StudioControls::poll);
}

StudioControls::~StudioControls() = default;

void StudioControls::pluginsConnected() {
    if (host_.driver) {
        host_.driver->setPlayThrough(playThroughItem->isChecked());
    }
    outputChannel->pluginsConnected();
    midiInput->pluginsConnected();
    applyFollowing();
    // Started last, so that the first tick finds the items already applied.
    timer_.start();
}

bool StudioControls::followsTransport() const {
    return host_.hostTransport && host_.hostTransport->following();
}

bool StudioControls::followsMidiClock() const {
    return clockChoice->inForce() == ClockSource::midiClock;
}

bool StudioControls::followsLink() const {
    // The null check here is what linkPlayTapped() relies on: it uses linkSync directly, so call
    // it only while this holds.
    return clockChoice->inForce() == ClockSource::link && host_.linkSync != nullptr;
}

void StudioControls::linkPlayTapped() {
    const LinkSync::Readout link = host_.linkSync->readout();
    // A start still waiting counts as playing, so a second press withdraws it instead of asking
    // again.
    host_.linkSync->requestPlaying(!(link.playing || link.waiting));
}

void StudioControls::transportPlayTapped() {
    if (host_.hostTransport) {
        host_.hostTransport->togglePlay();
    }
    // Shows the result at once instead of up to 100 ms later.
    poll();
}

void StudioControls::playThroughToggled(bool on) {
    QSettings settings = userDefaults();
    settings.setValue(QString::fromLatin1(kPlayThroughKey), on);
    // Without a driver the choice is only stored; pluginsConnected() hands the item's state over
    // once there is one.
    if (host_.driver) {
        host_.driver->setPlayThrough(on);
    }
}

// Following the JACK transport takes effect only on JACK; the item stays as the user left it
// otherwise.
void StudioControls::applyFollowing() {
    clockChoice->apply();
    showPlayState();
}

// The first source that applies decides: JACK transport, MIDI clock, Link, then the sequencer
// itself. A JACK position that cannot be read shows as stopped, while a waiting MIDI clock or Link
// start already shows the stop symbol.
void StudioControls::showPlayState() {
    bool playing = false;
    if (followsTransport()) {
        TransportPosition position;
        playing = host_.hostTransport->position(position) && position.rolling;
    } else if (followsMidiClock() && host_.clockSync) {
        const ClockSync::Readout clock = host_.clockSync->midiClockReadout();
        playing = clock.playing || clock.waiting;
    } else if (followsLink()) {
        const LinkSync::Readout link = host_.linkSync->readout();
        playing = link.playing || link.waiting;
    } else if (host_.audioUnit) {
        playing = host_.audioUnit->isPlaying();
    }
    const QString title = playing ? kStopSymbol : kPlaySymbol;
    // This runs ten times a second, so the button is touched only when its symbol changes.
    if (host_.playButton->text() != title) {
        host_.playButton->setText(title);
    }
}

void StudioControls::poll() {
    const EngineStatus status = host_.engine.poll();
    // Updated ahead of the early returns below, so the view also learns of a stopped engine.
    if (host_.auViewController) {
        host_.auViewController->engineRendering = !host_.audioOutputMissing();
    }
    if (status.change == EngineChange::stopped) {
        engineStopped_ = true;
        std::cout << "Engine stopped: " << status.reason << std::endl;
        host_.showAudioStatus(QStringLiteral("Engine stopped: ") +
                              QString::fromStdString(status.reason));
        host_.playButton->setEnabled(false);
        host_.playButton->setText(kPlaySymbol);
        clockChoice->engineStopped();
        return;
    }
    if (status.change == EngineChange::restarted) {
        engineStopped_ = false;
        host_.showAudioStatus(QString());
        // A restart without a driver leaves the button disabled.
        host_.playButton->setEnabled(host_.driver != nullptr);
        applyFollowing();
    }
    // Polls between the loss and the return end here; otherwise showPlayState() could put a stop
    // symbol back on the disabled button.
    if (engineStopped_) {
        return;
    }
    clockChoice->showSourceTempo();
    showPlayState();
    showLinkPeers();
}

void StudioControls::showLinkPeers() {
    // Leaving Link clears the line; on Link with nobody else it reads "Link: 0 peers".
    if (!followsLink()) {
        host_.showLinkStatus(QString());
        return;
    }
    const std::size_t peers = host_.linkSync->peerCount();
    host_.showLinkStatus(peers == 1 ? QStringLiteral("Link: 1 peer")
                                    : QStringLiteral("Link: %1 peers").arg(peers));
}

} // namespace wendlethorn::host
