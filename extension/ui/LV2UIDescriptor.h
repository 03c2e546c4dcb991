// The LV2 UI descriptor of a UI class: C callbacks that forward to its members. A UI class names
// its URI (kURI) and its plug-in's (kPluginURI) and offers create(bundlePath, write, controller,
// widget, features), portEvent, idle, resize, show and hide; it is made only for its plug-in,
// and exceptions never cross into the host.
#pragma once

#include <lv2/ui/ui.h>

#include <cstring>
#include <memory>

namespace wendlethorn::extension {

template <typename UI> struct LV2UIDescriptor {
    static UI* self(LV2UI_Handle handle) { return static_cast<UI*>(handle); }

    // Host's UI thread, as every callback here.
    static LV2UI_Handle instantiate(const LV2UI_Descriptor*, const char* pluginURI,
                                    const char* bundlePath, LV2UI_Write_Function write,
                                    LV2UI_Controller controller, LV2UI_Widget* widget,
                                    const LV2_Feature* const* features) {
        if (pluginURI == nullptr || std::strcmp(pluginURI, UI::kPluginURI) != 0) {
            return nullptr;
        }
        try {
            return UI::create(bundlePath, write, controller, widget, features).release();
        } catch (...) {
            return nullptr;
        }
    }
    static void cleanup(LV2UI_Handle handle) { std::unique_ptr<UI> owned(self(handle)); }
    static void portEvent(LV2UI_Handle handle, uint32_t port, uint32_t bufferSize, uint32_t format,
                          const void* buffer) {
        self(handle)->portEvent(port, bufferSize, format, buffer);
    }
    static int idle(LV2UI_Handle handle) { return self(handle)->idle(); }
    static int resize(LV2UI_Feature_Handle handle, int width, int height) {
        return self(handle)->resize(width, height);
    }
    static int show(LV2UI_Handle handle) { return self(handle)->show(); }
    static int hide(LV2UI_Handle handle) { return self(handle)->hide(); }

    static constexpr LV2UI_Idle_Interface kIdleInterface{idle};
    static constexpr LV2UI_Resize kResizeInterface{nullptr, resize};
    static constexpr LV2UI_Show_Interface kShowInterface{show, hide};

    static const void* extensionData(const char* uri) {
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

    // The answer of the library's lv2ui_descriptor: the UI's descriptor at index 0.
    static const LV2UI_Descriptor* entry(uint32_t index) {
        static constexpr LV2UI_Descriptor kDescriptor{UI::kURI, instantiate, cleanup, portEvent,
                                                      extensionData};
        return index == 0 ? &kDescriptor : nullptr;
    }
};

} // namespace wendlethorn::extension
