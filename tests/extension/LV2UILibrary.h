// The instrument's UI library opened as an LV2 host opens it, and one UI instance of it that
// records what it writes to the plug-in's ports.
#pragma once

#include "UILibraryHandle.h"
#include "extension/InstrumentLV2Description.h"

#include <lv2/ui/ui.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace wendlethorn::test {

// Drives a UI through the LV2 C descriptor. LV2UIInstance instantiates it in the constructor,
// passes port events and idle, show and hide calls to the handle, and cleans up in the destructor;
// the UI's own writes come back through the static write and collect in writes. The instance keeps
// only a pointer to the descriptor, so the library must outlive it, and ok() has to be true before
// other calls.
struct LV2UILibrary : UILibraryHandle {
    LV2UILibrary() : UILibraryHandle(WENDLETHORN_LV2_UI_LIBRARY) {}
};

class LV2UIInstance {
public:
    explicit LV2UIInstance(const LV2UILibrary& library) : descriptor_(library.descriptor) {
        // The UI gets this as its controller and hands it back to write. All members are
        // initialised by now, so writes made during instantiation are recorded too.
        handle_ =
            descriptor_->instantiate(descriptor_, extension::kPluginURI, WENDLETHORN_LV2_BUNDLE "/",
                                     write, this, &widget, features_);
    }
    ~LV2UIInstance() {
        if (handle_ != nullptr) {
            descriptor_->cleanup(handle_);
        }
    }
    // The UI holds this object's address, and a copy would clean up the same handle twice.
    LV2UIInstance(const LV2UIInstance&) = delete;
    LV2UIInstance& operator=(const LV2UIInstance&) = delete;

    [[nodiscard]] bool ok() const { return handle_ != nullptr; }
    void portEvent(std::uint32_t port, float value) {
        descriptor_->port_event(handle_, port, sizeof value, 0, &value);
    }
    int idle() {
        const auto* idle = static_cast<const LV2UI_Idle_Interface*>(
            descriptor_->extension_data(LV2_UI__idleInterface));
        // An idle result of 0 means the UI is still open and non-zero that it was closed; -1 marks
        // a missing interface.
        return idle != nullptr ? idle->idle(handle_) : -1;
    }

    // The show interface's calls; -1 when the UI offers none.
    int show() {
        const auto* show = showInterface();
        return show != nullptr ? show->show(handle_) : -1;
    }
    int hide() {
        const auto* show = showInterface();
        return show != nullptr ? show->hide(handle_) : -1;
    }

    LV2UI_Widget widget = nullptr;
    std::vector<std::pair<std::uint32_t, float>> writes;

private:
    static void write(LV2UI_Controller controller, std::uint32_t port, std::uint32_t size,
                      std::uint32_t protocol, const void* buffer) {
        // Protocol 0 means a single plain float; anything else is left out of writes.
        if (protocol != 0 || size != sizeof(float)) {
            return;
        }
        float value = 0;
        std::memcpy(&value, buffer, sizeof value);
        static_cast<LV2UIInstance*>(controller)->writes.emplace_back(port, value);
    }

    const LV2UI_Show_Interface* showInterface() const {
        return static_cast<const LV2UI_Show_Interface*>(
            descriptor_->extension_data(LV2_UI__showInterface));
    }

    const LV2UI_Descriptor* descriptor_;
    LV2UI_Handle handle_ = nullptr;
    // The list holds just its null terminator: the UI is offered no features, so no parent window
    // either.
    const LV2_Feature* features_[1] = {nullptr};
};

} // namespace wendlethorn::test
