// Looking up a host feature in the null-terminated list LV2 hands to instantiate, and reading
// the block-length options a host gives.
#pragma once

#include <lv2/core/lv2.h>
#include <lv2/options/options.h>
#include <lv2/urid/urid.h>

#include <cstdint>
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

// A whole-number option value of type atom:Int or atom:Long, or 0 for any other type or size.
[[nodiscard]] inline std::int64_t blockLengthOption(const LV2_Options_Option& option,
                                                    LV2_URID atomInt, LV2_URID atomLong) {
    if (option.value == nullptr) {
        return 0;
    }
    if (option.type == atomInt && option.size == sizeof(std::int32_t)) {
        std::int32_t v = 0;
        std::memcpy(&v, option.value, sizeof v);
        return v;
    }
    if (option.type == atomLong && option.size == sizeof(std::int64_t)) {
        std::int64_t v = 0;
        std::memcpy(&v, option.value, sizeof v);
        return v;
    }
    return 0;
}

} // namespace wendlethorn::extension
