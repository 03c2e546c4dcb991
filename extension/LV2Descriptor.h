// The LV2 descriptor of a plug-in class: C callbacks that forward to its members. A plug-in
// class names its URI (kURI) and offers create(rate, bundlePath, features), connectPort,
// activate, run, deactivate, save and restore; exceptions never cross into the host.
#pragma once

#include <lv2/core/lv2.h>
#include <lv2/state/state.h>
#include <lv2/worker/worker.h>

#include <cstring>
#include <memory>

namespace wendlethorn::extension {

template <typename Plugin> struct LV2Descriptor {
    static Plugin* self(LV2_Handle handle) { return static_cast<Plugin*>(handle); }

    static LV2_Handle instantiate(const LV2_Descriptor*, double rate, const char* bundlePath,
                                  const LV2_Feature* const* features) {
        try {
            return Plugin::create(rate, bundlePath, features).release();
        } catch (...) {
            return nullptr;
        }
    }
    static void connectPort(LV2_Handle handle, uint32_t port, void* data) {
        self(handle)->connectPort(port, data);
    }
    static void activate(LV2_Handle handle) { self(handle)->activate(); }
    static void run(LV2_Handle handle, uint32_t frames) { self(handle)->run(frames); }
    static void deactivate(LV2_Handle handle) { self(handle)->deactivate(); }
    static void cleanup(LV2_Handle handle) { std::unique_ptr<Plugin> owned(self(handle)); }

    static LV2_State_Status save(LV2_Handle handle, LV2_State_Store_Function store,
                                 LV2_State_Handle state, uint32_t, const LV2_Feature* const*) {
        try {
            return self(handle)->save(store, state);
        } catch (...) {
            return LV2_STATE_ERR_UNKNOWN;
        }
    }
    static LV2_State_Status restore(LV2_Handle handle, LV2_State_Retrieve_Function retrieve,
                                    LV2_State_Handle state, uint32_t, const LV2_Feature* const*) {
        try {
            return self(handle)->restore(retrieve, state);
        } catch (...) {
            return LV2_STATE_ERR_UNKNOWN;
        }
    }

    static constexpr LV2_State_Interface kStateInterface{save, restore};

    // The worker interface, for a plug-in class with work() (worker thread) on its own.
    static LV2_Worker_Status work(LV2_Handle handle, LV2_Worker_Respond_Function,
                                  LV2_Worker_Respond_Handle, uint32_t, const void*) {
        if constexpr (requires(Plugin & p) { p.work(); }) {
            self(handle)->work();
        }
        return LV2_WORKER_SUCCESS;
    }
    static LV2_Worker_Status workResponse(LV2_Handle, uint32_t, const void*) {
        return LV2_WORKER_SUCCESS;
    }
    static constexpr LV2_Worker_Interface kWorkerInterface{work, workResponse, nullptr};

    static const void* extensionData(const char* uri) {
        if (uri != nullptr && std::strcmp(uri, LV2_STATE__interface) == 0) {
            return &kStateInterface;
        }
        if constexpr (requires(Plugin & p) { p.work(); }) {
            if (uri != nullptr && std::strcmp(uri, LV2_WORKER__interface) == 0) {
                return &kWorkerInterface;
            }
        }
        return nullptr;
    }

    // The answer of the library's lv2_descriptor: the plug-in's descriptor at index 0.
    static const LV2_Descriptor* entry(uint32_t index) {
        static constexpr LV2_Descriptor kDescriptor{Plugin::kURI, instantiate,  connectPort,
                                                    activate,     run,          deactivate,
                                                    cleanup,      extensionData};
        return index == 0 ? &kDescriptor : nullptr;
    }
};

} // namespace wendlethorn::extension
