// The sequencer's LV2 UI: the grid editor in a window of the host. It edits a copy of the
// sequencer that is never rendered, bound to the editor exactly as the desktop program binds the
// real one, and keeps the DSP in step through messages only: the node records and settings the
// editor changed go to the event input, the snapshots and the full state the DSP sends on its
// notify output come back into the copy. It never touches the DSP instance, so it works in hosts
// that run UIs in another process.
#pragma once

#include "editors/sequencer/EngineBlocks.h"
#include "extension/SequencerLV2Description.h"
#include "extension/SequencerUIProtocol.h"
#include "extension/ui/LV2UIWindow.h"

#include <lv2/atom/forge.h>
#include <lv2/ui/ui.h>
#include <lv2/urid/urid.h>

#include <array>
#include <memory>
#include <vector>

class QTimer;

namespace wendlethorn::sequencer {
class WendlethornSequencerAudioUnit;
}
namespace wendlethorn::editors {
class WendlethornAUViewControllerMac;
}

namespace wendlethorn::extension {

// UI thread only: every call comes from the host's UI thread.
class SequencerLV2UI {
public:
    // How often the UI looks for edits to send, in milliseconds.
    static constexpr int kEditPollMilliseconds = 20;
    static constexpr const char* kURI = kSequencerUIURI;
    // The plug-in this UI is made for.
    static constexpr const char* kPluginURI = kSequencerPluginURI;

    // Nothing when the host offers no URID map. Creates the editor (and the Qt application when
    // the host has none), embeds it in the host's parent window when given one, reports its X11
    // window through widget and asks the DSP for its full state.
    [[nodiscard]] static std::unique_ptr<SequencerLV2UI>
    create(const char* bundlePath, LV2UI_Write_Function write, LV2UI_Controller controller,
           LV2UI_Widget* widget, const LV2_Feature* const* features);
    ~SequencerLV2UI();
    SequencerLV2UI(const SequencerLV2UI&) = delete;
    SequencerLV2UI& operator=(const SequencerLV2UI&) = delete;

    // A message on the notify output (atom:eventTransfer); anything else is ignored.
    void portEvent(std::uint32_t port, std::uint32_t bufferSize, std::uint32_t format,
                   const void* buffer);
    // Runs the Qt events when the application is ours and sends pending edits; 1 once a window
    // shown through the show interface was closed, else 0.
    int idle();
    int resize(int width, int height) { return window_.resize(width, height); }
    // The show interface, for hosts that do not embed: the editor as a window of its own.
    int show() { return window_.show(); }
    int hide() { return window_.hide(); }

    // Compares the copy with what the DSP holds and sends what the editor changed.
    void sendEdits();

    [[nodiscard]] editors::WendlethornAUViewControllerMac* editor() const { return editor_.get(); }
    [[nodiscard]] sequencer::WendlethornSequencerAudioUnit& copy() const { return *copy_; }

private:
    struct Key {
        explicit Key() = default;
    };

public:
    explicit SequencerLV2UI(Key);

private:
    // The forge pointed at the start of the message buffer.
    LV2_Atom_Forge& forge();
    void send(LV2_Atom_Forge_Ref written);
    void takeFullState(const SequencerUIMessage& message);
    void takeSnapshot(const SequencerUIMessage& message);
    [[nodiscard]] SettingsValues copySettings() const;

    LV2UIWindow window_; // first in, last out: the editor goes before the window
    LV2UI_Write_Function write_ = nullptr;
    LV2UI_Controller controller_ = nullptr;
    LV2_URID eventTransfer_ = 0;
    SequencerUIURIDs urids_;
    LV2_Atom_Forge forge_{};
    std::vector<std::uint64_t> messageBuffer_;
    std::unique_ptr<SequencerUIMessage> received_;

    std::shared_ptr<sequencer::WendlethornSequencerAudioUnit> copy_;
    // What the DSP holds as far as this UI knows: the last grid and settings sent or received.
    editors::GridBytes dspGrid_{};
    SettingsValues dspSettings_;

    std::unique_ptr<editors::WendlethornAUViewControllerMac> editor_;
    std::unique_ptr<QTimer> editPoll_;
};

} // namespace wendlethorn::extension
