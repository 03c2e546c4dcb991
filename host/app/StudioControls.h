// The desktop program in a studio: the "MIDI" menu (play-through, the clock choice and the clock
// sent, the output channel, the MIDI input's items), the top bar driven by the followed clock
// while following, and the engine's loss of its audio server and return.
#pragma once

#include "host/app/HousekeepingTimer.h"

#include <QObject>
#include <QString>

#include <memory>

class QAction;
class QMenu;

namespace wendlethorn::host {

class ClockChoice;
class HostViewController;
class MidiInputMenu;
class OutputChannelMenu;

// User-defaults keys of the menu items (the clock items' are in ClockChoice.h). The JACK
// transport switch is read once, into the clock choice.
inline constexpr const char* kPlayThroughKey = "WendlethornPlayThroughBuiltInSynth";
inline constexpr const char* kFollowJackTransportKey = "WendlethornFollowJackTransport";

// Main thread only. Owned by the controller (a child QObject); the menu is owned here and shown
// by the application's menu bar beside "Edit".
class StudioControls : public QObject {
    Q_OBJECT

public:
    // How often the engine and the transport are looked at; the engine itself tries a restart
    // at most once a second.
    static constexpr int kPollMilliseconds = 100;

    explicit StudioControls(HostViewController& host);
    ~StudioControls() override;

    [[nodiscard]] QMenu* midiMenu() const noexcept { return menu_.get(); }
    // "Play Through Built-in Synth" (checkable, on unless the user turned it off).
    QAction* playThroughItem = nullptr;
    // The clock items ("Internal Clock", "Follow JACK Transport", "Follow MIDI Clock", "Send
    // MIDI Clock"); a child of these controls.
    ClockChoice* clockChoice = nullptr;
    // "Follow JACK Transport" (one of the clock choice, off unless the user chose it; enabled
    // only while the engine runs on JACK).
    QAction* followItem = nullptr;
    // "Output Channel": the MIDI channel of everything the sequencer sends (a child of this).
    OutputChannelMenu* outputChannel = nullptr;
    // The MIDI input's items: transposing from a key, program changes (a child of this).
    MidiInputMenu* midiInput = nullptr;

    // After the controller wired the plug-ins: applies the remembered items and starts polling.
    void pluginsConnected();
    // Whether the top bar's play button and tempo now belong to the JACK transport.
    [[nodiscard]] bool followsTransport() const;
    // Whether they belong to the MIDI clock received, which alone starts and stops the pattern.
    [[nodiscard]] bool followsMidiClock() const;
    // Whether they belong to the Link session, which starts and stops the pattern (and which
    // the play button starts and stops).
    [[nodiscard]] bool followsLink() const;
    // The play button while following: start, or stop and locate to 0.
    void transportPlayTapped();
    // The play button on Link: starts the session, or stops it.
    void linkPlayTapped();
    // The timer's work: the engine's loss or return, and the transport's tempo and state.
    void poll();
    // Ticks every kPollMilliseconds from the plug-ins' wiring on, for main-thread work that
    // follows the render thread.
    [[nodiscard]] HousekeepingTimer& pollTimer() noexcept { return timer_; }

private:
    void playThroughToggled(bool on);
    void applyFollowing();
    void showPlayState();
    void showLinkPeers();

    HostViewController& host_;
    std::unique_ptr<QMenu> menu_;
    HousekeepingTimer timer_{kPollMilliseconds};
    bool engineStopped_ = false;
};

} // namespace wendlethorn::host
