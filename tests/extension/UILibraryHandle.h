// An LV2 UI library opened as a host opens it (dlopen, then its lv2ui_descriptor's first
// descriptor), closed with its owner.
#pragma once

#include <lv2/ui/ui.h>

#include <dlfcn.h>

#include <cstdint>

namespace wendlethorn::test {

struct UILibraryHandle {
    explicit UILibraryHandle(const char* path) : library(dlopen(path, RTLD_NOW | RTLD_LOCAL)) {
        using Entry = const LV2UI_Descriptor* (*)(std::uint32_t);
        if (library != nullptr) {
            if (auto entry = reinterpret_cast<Entry>(dlsym(library, "lv2ui_descriptor"))) {
                descriptor = entry(0);
            }
        }
    }
    ~UILibraryHandle() {
        if (library != nullptr) {
            dlclose(library);
        }
    }
    UILibraryHandle(const UILibraryHandle&) = delete;
    UILibraryHandle& operator=(const UILibraryHandle&) = delete;

    void* library = nullptr;
    const LV2UI_Descriptor* descriptor = nullptr; // null when the library or its entry is missing
};

} // namespace wendlethorn::test
