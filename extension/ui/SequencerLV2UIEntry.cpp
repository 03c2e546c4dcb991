// The sequencer UI library's entry point: the LV2 UI descriptor whose C callbacks forward to
// SequencerLV2UI.
#include "extension/SequencerLV2Description.h"
#include "extension/ui/SequencerLV2UI.h"

#include <cstring>

namespace {

using wendlethorn::extension::SequencerLV2UI;

SequencerLV2UI* self(LV2UI_Handle handle) {
    return static_cast<SequencerLV2UI*>(handle);
}

LV2UI_Handle instantiate(const LV2UI_Descriptor*, const char* pluginURI, const char* bundlePath,
                         LV2UI_Write_Function write, LV2UI_Controller controller,
                         LV2UI_Widget* widget, const LV2_Feature* const* features) {
    if (pluginURI == nullptr ||
        std::strcmp(pluginURI, wendlethorn::extension::kSequencerPluginURI) != 0) {
        return nullptr;
    }
    try {
        return SequencerLV2UI::create(bundlePath, write, controller, widget, features).release();
    } catch (...) {
        return nullptr;
    }
}

void cleanup(LV2UI_Handle handle) {
    std::unique_ptr<SequencerLV2UI> owned(self(handle));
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

int show(LV2UI_Handle handle) {
    return self(handle)->show();
}

int hide(LV2UI_Handle handle) {
    return self(handle)->hide();
}

const LV2UI_Idle_Interface kIdleInterface{idle};
const LV2UI_Resize kResizeInterface{nullptr, resize};
const LV2UI_Show_Interface kShowInterface{show, hide};

const void* extensionData(const char* uri) {
    if (uri == nullptr) {
        return nullptr;
    }
    if (std::strcmp(uri, LV2_UI__idleInterface) == 0) {
        return &kIdleInterface;
    }
    if (std::strcmp(uri, LV2_UI__resize) == 0) {
        return &kResizeInterface;
    }
    if (std::strcmp(uri, LV2_UI__showInterface) == 0) {
        return &kShowInterface;
    }
    return nullptr;
}

const LV2UI_Descriptor kDescriptor{wendlethorn::extension::kSequencerUIURI, instantiate, cleanup,
                                   portEvent, extensionData};

} // namespace

LV2_SYMBOL_EXPORT const LV2UI_Descriptor* lv2ui_descriptor(uint32_t index) {
    return index == 0 ? &kDescriptor : nullptr;
}
