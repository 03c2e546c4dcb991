// The LV2 UI: the eight-knob instrument editor in a window of the host (or in its own window
// through the show interface), talking to the plug-in through its control ports only.
#pragma once

#include "extension/ui/LV2UIWindow.h"
#include "extension/ui/PortParameterAccess.h"

#include <lv2/ui/ui.h>

#include <memory>

namespace wendlethorn::editors {
class WendlethornInstrumentAUViewControllerMac;
}

namespace wendlethorn::extension {

// UI thread only: every call comes from the host's UI thread.
class InstrumentLV2UI {
public:
    static constexpr int kWidth = 400;
    static constexpr int kHeight = 220;
    static constexpr const char* kURI = kUIURI;
    // The plug-in this UI is made for.
    static constexpr const char* kPluginURI = extension::kPluginURI;

    // Creates the editor (and the Qt application when the host has none), embeds it in the
    // host's parent window when given one and reports its X11 window through widget.
    [[nodiscard]] static std::unique_ptr<InstrumentLV2UI>
    create(const char* bundlePath, LV2UI_Write_Function write, LV2UI_Controller controller,
           LV2UI_Widget* widget, const LV2_Feature* const* features);
    ~InstrumentLV2UI();
    InstrumentLV2UI(const InstrumentLV2UI&) = delete;
    InstrumentLV2UI& operator=(const InstrumentLV2UI&) = delete;

    // A control port's new value (float protocol only).
    void portEvent(std::uint32_t port, std::uint32_t bufferSize, std::uint32_t format,
                   const void* buffer);
    // Runs the Qt events when the application is ours; 1 once a window shown through the show
    // interface was closed, else 0.
    int idle() { return window_.idle(); }
    // The host resized the UI's window.
    int resize(int width, int height) { return window_.resize(width, height); }
    // The show interface, for hosts that do not embed: the editor as a window of its own.
    int show() { return window_.show(); }
    int hide() { return window_.hide(); }

    [[nodiscard]] editors::WendlethornInstrumentAUViewControllerMac* editor() const {
        return editor_.get();
    }

private:
    struct Key {
        explicit Key() = default;
    };

public:
    explicit InstrumentLV2UI(Key);

private:
    LV2UIWindow window_; // first in, last out: the editor goes before the window
    std::shared_ptr<PortParameterAccess> access_;
    std::unique_ptr<editors::WendlethornInstrumentAUViewControllerMac> editor_;
};

} // namespace wendlethorn::extension
