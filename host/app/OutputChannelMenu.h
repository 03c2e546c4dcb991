// The MIDI menu's "Output Channel" submenu: the MIDI channel of everything the sequencer sends.
#pragma once

#include <QObject>

#include <array>
#include <memory>

class QAction;
class QActionGroup;
class QMenu;

namespace wendlethorn::host {

class HostViewController;

// User-defaults key of the chosen channel, 1-16.
inline constexpr const char* kMidiOutputChannelKey = "WendlethornMidiOutputChannel";
inline constexpr int kMidiOutputChannels = 16;

// Main thread only. A child of the MIDI menu's owner; the submenu is added to the menu given.
// The chosen channel is remembered in the user's settings; the built-in synth plays every
// channel, so only what leaves on the MIDI output (and its All Notes Off) changes.
class OutputChannelMenu : public QObject {
    Q_OBJECT

public:
    OutputChannelMenu(HostViewController& host, QMenu& midiMenu, QObject* parent);
    ~OutputChannelMenu() override;

    // "Output Channel", with one checkable item a channel ("1" to "16"), exactly one checked.
    QMenu* menu() const noexcept { return menu_.get(); }
    std::array<QAction*, kMidiOutputChannels> items{};

    // The checked channel, 1-16.
    [[nodiscard]] int channel() const;
    // Checks the channel's item (1-16; another value changes nothing), remembers it and gives
    // it to the sequencer and the audio engine.
    void choose(int channel);
    // After the controller wired the plug-ins: the sequencer takes the remembered channel.
    void pluginsConnected();

private:
    void apply();

    HostViewController& host_;
    std::unique_ptr<QMenu> menu_;
    QActionGroup* group_ = nullptr;
};

} // namespace wendlethorn::host
