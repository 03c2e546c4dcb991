// The MIDI menu's clock items: the one clock the pattern follows ("Internal Clock", "Follow
// JACK Transport", "Follow MIDI Clock", "Ableton Link") and "Send MIDI Clock", remembered in the
// user's settings, and the top bar's tempo controls while a source outside the program sets the
// tempo.
#pragma once

#include "host/core/ClockSync.h"

#include <QObject>
#include <QString>

class QAction;
class QActionGroup;
class QMenu;

namespace wendlethorn::host {

class HostViewController;

// User-defaults keys: the clock chosen ("internal", "jackTransport", "midiClock", "link") and
// whether
// the clock goes out. The clock chosen replaces the older switch kFollowJackTransportKey, whose
// value it takes over once.
inline constexpr const char* kClockSourceKey = "WendlethornClockSource";
inline constexpr const char* kSendMidiClockKey = "WendlethornSendMidiClock";

// Main thread only. A child of the studio controls; the items belong to the MIDI menu.
class ClockChoice : public QObject {
    Q_OBJECT

public:
    // Adds the items to the menu, checked as the user left them.
    ClockChoice(HostViewController& host, QMenu& menu, QObject* parent);

    // One of the four is checked at a time (an exclusive group).
    QAction* internalItem = nullptr;
    // Enabled only while the engine runs on JACK; checked otherwise, the internal clock rules.
    QAction* followJackItem = nullptr;
    QAction* followMidiItem = nullptr;
    // The program joins the Link session on the local network while this is checked.
    QAction* linkItem = nullptr;
    // Checkable, off unless the user turned it on.
    QAction* sendClockItem = nullptr;

    // The clock checked in the menu.
    [[nodiscard]] ClockSource chosen() const;
    // The clock the pattern follows now: the JACK transport only while on JACK.
    [[nodiscard]] ClockSource inForce() const;
    // Checks the item of a clock, as a click on it does.
    void choose(ClockSource source);

    // After the plug-ins were wired or the engine came back: the clock in force goes to the
    // sequencer's transport and the clock sync; the JACK item follows whether JACK runs.
    void apply();
    // The engine stopped: nothing outside the program to follow until it returns.
    void engineStopped();
    // The timer's work while a source outside the program rules: its tempo in the top bar.
    void showSourceTempo();
    // The tempo the user set (field, stepper) while on Link: it goes to the session's peers.
    void userSetTempo();
    // The top bar's tempo field and stepper: disabled, with a tool tip naming the source, while
    // a source outside the program sets the tempo.
    void showTempoControls();

private:
    void chosenChanged();
    void sendClockToggled(bool on);

    HostViewController& host_;
    QActionGroup* group_ = nullptr;
    ClockSource applied_ = ClockSource::internal;
};

// The settings value of a clock choice, and back (unknown text: the internal clock).
[[nodiscard]] QString clockSourceName(ClockSource source);
[[nodiscard]] ClockSource clockSourceFromName(const QString& name);

} // namespace wendlethorn::host
