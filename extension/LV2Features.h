// Looking up a host feature in the null-terminated list LV2 hands to instantiate.
#pragma once

#include <lv2/core/lv2.h>

#include <cstring>

namespace wendlethorn::extension {

// The data of the feature with this URI, or nullptr when the host did not offer it.
[[nodiscard]] inline const void* findFeature(const LV2_Feature* const* features, const char* uri) {
    if (features == nullptr)
        return nullptr;
    for (const LV2_Feature* const* f = features; *f != nullptr; ++f)
        if ((*f)->URI != nullptr && std::strcmp((*f)->URI, uri) == 0)
            return (*f)->data;
    return nullptr;
}

} // namespace wendlethorn::extension
