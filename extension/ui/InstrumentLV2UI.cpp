// The LV2 UI: Qt application handling, embedding and the port traffic of the instrument editor.
#include "extension/ui/InstrumentLV2UI.h"

#include "editors/common/ResourceFiles.h"
#include "editors/instrument/WendlethornInstrumentAUViewControllerMac.h"

#include <cstring>

namespace wendlethorn::extension {

// Builds the instrument editor on top of a parameter object that stands for the control ports, and
// feeds the host's port events into that object. A knob's change goes from the editor through the
// parameter object to the host's write function; a host's change enters at portEvent and reaches
// the editor through the observers. The editor is bound to its parameters before the window places
// it, since placing may show it at once.
std::unique_ptr<InstrumentLV2UI> InstrumentLV2UI::create(const char* bundlePath,
                                                         LV2UI_Write_Function write,
                                                         LV2UI_Controller controller,
                                                         LV2UI_Widget* widget,
                                                         const LV2_Feature* const* features) {
    auto self = std::make_unique<InstrumentLV2UI>(Key{});

    // The knob artwork inside the bundle.
    if (bundlePath != nullptr && *bundlePath != '\0') {
        editors::ResourceFiles::addFolder(QString::fromUtf8(bundlePath));
    }

    self->access_ = std::make_shared<PortParameterAccess>(write, controller);
    self->editor_ = std::make_unique<editors::WendlethornInstrumentAUViewControllerMac>();
    self->editor_->setAudioUnit(self->access_);
    self->window_.place(*self->editor_, QSize(kWidth, kHeight), QString::fromUtf8(kPluginName),
                        widget, features);
    return self;
}

// The constructor is public for make_unique, but Key is private, so only create can call it.
InstrumentLV2UI::InstrumentLV2UI(Key) {}

InstrumentLV2UI::~InstrumentLV2UI() {
    // The editor goes while its parameters and the window member still exist; the window's own
    // destructor then lets go of the Qt application.
    editor_.reset();
    access_.reset();
}

void InstrumentLV2UI::portEvent(std::uint32_t port, std::uint32_t bufferSize, std::uint32_t format,
                                const void* buffer) {
    if (format != 0 || bufferSize != sizeof(float) || buffer == nullptr) {
        return;
    }
    float value = 0;
    // Copied bytewise, so the host's buffer needs no particular alignment.
    std::memcpy(&value, buffer, sizeof value);
    // The port number is checked in portChanged, which drops ports that are no knobs.
    access_->portChanged(port, value);
}

} // namespace wendlethorn::extension
