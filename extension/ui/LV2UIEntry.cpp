// The UI library's entry point: the LV2 UI descriptor whose C callbacks forward to
// InstrumentLV2UI.
#include "extension/ui/InstrumentLV2UI.h"

#include <cstring>

namespace {

using wendlethorn::extension::InstrumentLV2UI;

InstrumentLV2UI* self(LV2UI_Handle handle) {
    return static_cast<InstrumentLV2UI*>(handle);
}

LV2UI_Handle instantiate(const LV2UI_Descriptor*, const char* pluginURI, const char* bundlePath,
                         LV2UI_Write_Function write, LV2UI_Controller controller,
                         LV2UI_Widget* widget, const LV2_Feature* const* features) {
    if (pluginURI == nullptr || std::strcmp(pluginURI, wendlethorn::extension::kPluginURI) != 0)
        return nullptr;
    try {
        return InstrumentLV2UI::create(bundlePath, write, controller, widget, features).release();
    } catch (...) {
        return nullptr;
    }
}

void cleanup(LV2UI_Handle handle) {
    std::unique_ptr<InstrumentLV2UI> owned(self(handle));
}

void portEvent(LV2UI_Handle handle, uint32_t port, uint32_t bufferSize, uint32_t format,
               const void* buffer) {
    self(handle)->portEvent(port, bufferSize, format, buffer);
}

int idle(LV2UI_Handle handle) {
    return self(handle)->idle();
}

int resize(LV2UI_Feature_Handle handle, int width, int height) {
    return self(handle)->resize(width, height);
}

const LV2UI_Idle_Interface kIdleInterface{idle};
const LV2UI_Resize kResizeInterface{nullptr, resize};

const void* extensionData(const char* uri) {
    if (uri == nullptr)
        return nullptr;
    if (std::strcmp(uri, LV2_UI__idleInterface) == 0)
        return &kIdleInterface;
    if (std::strcmp(uri, LV2_UI__resize) == 0)
        return &kResizeInterface;
    return nullptr;
}

const LV2UI_Descriptor kDescriptor{wendlethorn::extension::kUIURI, instantiate, cleanup, portEvent,
                                   extensionData};

} // namespace

LV2_SYMBOL_EXPORT const LV2UI_Descriptor* lv2ui_descriptor(uint32_t index) {
    return index == 0 ? &kDescriptor : nullptr;
}
