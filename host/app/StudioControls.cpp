// The MIDI menu, the JACK transport in the top bar, and the engine's loss and return.
#include "host/app/StudioControls.h"

#include "host/app/HostViewController.h"
#include "host/app/OutputChannelMenu.h"
#include "host/app/UserDefaults.h"

#include <QAction>
#include <QMenu>
#include <QPushButton>

#include <cmath>
#include <iostream>

namespace wendlethorn::host {

namespace {

const QString kPlaySymbol = QStringLiteral("\u25B6");
const QString kStopSymbol = QStringLiteral("\u25A0");

} // namespace

StudioControls::StudioControls(HostViewController& host)
    : QObject(&host), host_(host), menu_(std::make_unique<QMenu>(QStringLiteral("M&IDI"))) {
    playThroughItem = menu_->addAction(QStringLiteral("Play Through Built-in Synth"));
    playThroughItem->setCheckable(true);
    playThroughItem->setChecked(
        userDefaults().value(QString::fromLatin1(kPlayThroughKey), true).toBool());
    connect(playThroughItem, &QAction::toggled, this, &StudioControls::playThroughToggled);

    followItem = menu_->addAction(QStringLiteral("Follow JACK Transport"));
    followItem->setCheckable(true);
    followItem->setChecked(
        userDefaults().value(QString::fromLatin1(kFollowJackTransportKey), false).toBool());
    followItem->setEnabled(false);
    connect(followItem, &QAction::toggled, this, &StudioControls::followToggled);

    outputChannel = new OutputChannelMenu(host, *menu_, this);

    timer_.setInterval(kPollMilliseconds);
    connect(&timer_, &QTimer::timeout, this, &StudioControls::poll);
}

StudioControls::~StudioControls() = default;

void StudioControls::pluginsConnected() {
    if (host_.driver) {
        host_.driver->setPlayThrough(playThroughItem->isChecked());
    }
    outputChannel->pluginsConnected();
    applyFollowing();
    timer_.start();
}

bool StudioControls::followsTransport() const {
    return host_.hostTransport && host_.hostTransport->following();
}

void StudioControls::transportPlayTapped() {
    if (host_.hostTransport) {
        host_.hostTransport->togglePlay();
    }
    poll();
}

void StudioControls::playThroughToggled(bool on) {
    QSettings settings = userDefaults();
    settings.setValue(QString::fromLatin1(kPlayThroughKey), on);
    if (host_.driver) {
        host_.driver->setPlayThrough(on);
    }
}

void StudioControls::followToggled(bool on) {
    QSettings settings = userDefaults();
    settings.setValue(QString::fromLatin1(kFollowJackTransportKey), on);
    applyFollowing();
}

// Following takes effect only on JACK; the item stays as the user left it otherwise.
void StudioControls::applyFollowing() {
    const bool available = host_.engine.hasTransport();
    followItem->setEnabled(available);
    if (!host_.hostTransport) {
        return;
    }
    const bool follow = available && followItem->isChecked();
    if (follow == host_.hostTransport->following()) {
        return;
    }
    host_.hostTransport->setFollowing(follow);
    if (!follow) {
        // Back on the internal clock, which the user starts again with the play button.
        host_.setTempo(host_.tempoBPM);
    }
    showPlayState();
}

void StudioControls::showPlayState() {
    bool playing = false;
    if (followsTransport()) {
        TransportPosition position;
        playing = host_.hostTransport->position(position) && position.rolling;
    } else if (host_.audioUnit) {
        playing = host_.audioUnit->isPlaying();
    }
    const QString title = playing ? kStopSymbol : kPlaySymbol;
    if (host_.playButton->text() != title) {
        host_.playButton->setText(title);
    }
}

void StudioControls::poll() {
    const EngineStatus status = host_.engine.poll();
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
        followItem->setEnabled(false);
        if (host_.hostTransport) {
            host_.hostTransport->setFollowing(false);
        }
        return;
    }
    if (status.change == EngineChange::restarted) {
        engineStopped_ = false;
        host_.showAudioStatus(QString());
        host_.playButton->setEnabled(host_.driver != nullptr);
        applyFollowing();
    }
    if (engineStopped_) {
        return;
    }
    if (followsTransport()) {
        TransportPosition position;
        if (host_.hostTransport->position(position) && position.hasBBT &&
            std::round(position.beatsPerMinute) != host_.tempoBPM) {
            host_.setTempo(position.beatsPerMinute);
        }
    }
    showPlayState();
}

} // namespace wendlethorn::host
