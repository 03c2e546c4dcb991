// The shared object's entry point: the LV2 descriptor whose C callbacks forward to
// InstrumentLV2Plugin.
#include "extension/InstrumentLV2Plugin.h"

#include <lv2/core/lv2.h>
#include <lv2/state/state.h>

#include <cstring>
#include <memory>

namespace {

using wendlethorn::extension::InstrumentLV2Plugin;

InstrumentLV2Plugin* self(LV2_Handle handle) {
    return static_cast<InstrumentLV2Plugin*>(handle);
}

LV2_Handle instantiate(const LV2_Descriptor*, double rate, const char* bundlePath,
                       const LV2_Feature* const* features) {
    try {
        return InstrumentLV2Plugin::create(rate, bundlePath, features).release();
    } catch (...) {
        return nullptr;
    }
}

void connectPort(LV2_Handle handle, uint32_t port, void* data) {
    self(handle)->connectPort(port, data);
}

void activate(LV2_Handle handle) {
    self(handle)->activate();
}

void run(LV2_Handle handle, uint32_t frames) {
    self(handle)->run(frames);
}

void deactivate(LV2_Handle handle) {
    self(handle)->deactivate();
}

void cleanup(LV2_Handle handle) {
    std::unique_ptr<InstrumentLV2Plugin> owned(self(handle));
}

LV2_State_Status save(LV2_Handle handle, LV2_State_Store_Function store, LV2_State_Handle state,
                      uint32_t, const LV2_Feature* const*) {
    try {
        return self(handle)->save(store, state);
    } catch (...) {
        return LV2_STATE_ERR_UNKNOWN;
    }
}

LV2_State_Status restore(LV2_Handle handle, LV2_State_Retrieve_Function retrieve,
                         LV2_State_Handle state, uint32_t, const LV2_Feature* const*) {
    try {
        return self(handle)->restore(retrieve, state);
    } catch (...) {
        return LV2_STATE_ERR_UNKNOWN;
    }
}

const LV2_State_Interface kStateInterface{save, restore};

const void* extensionData(const char* uri) {
    if (uri != nullptr && std::strcmp(uri, LV2_STATE__interface) == 0)
        return &kStateInterface;
    return nullptr;
}

const LV2_Descriptor kDescriptor{wendlethorn::extension::kPluginURI,
                                 instantiate,
                                 connectPort,
                                 activate,
                                 run,
                                 deactivate,
                                 cleanup,
                                 extensionData};

} // namespace

extern "C" LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor(uint32_t index) {
    return index == 0 ? &kDescriptor : nullptr;
}
