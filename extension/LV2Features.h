// What both plug-ins take from the host alike: a feature from the null-terminated list LV2 hands
// to instantiate, the block length from the host's options, and their saved state as one string
// property.
#pragma once

#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/options/options.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

namespace wendlethorn::extension {

// The data of the feature with this URI, or nullptr when the host did not offer it.
[[nodiscard]] inline const void* findFeature(const LV2_Feature* const* features, const char* uri) {
    if (features == nullptr) {
        return nullptr;
    }
    for (const LV2_Feature* const* f = features; *f != nullptr; ++f) {
        if ((*f)->URI != nullptr && std::strcmp((*f)->URI, uri) == 0) {
            return (*f)->data;
        }
    }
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

// Instantiation thread. The largest block the host promises in its options, else its usual one,
// else fallback; never more than largest. Frames.
[[nodiscard]] inline std::uint32_t chooseBlockLength(const LV2_Feature* const* features,
                                                     const LV2_URID_Map& map,
                                                     std::uint32_t fallback,
                                                     std::uint32_t largest) {
    const auto uri = [&map](const char* s) { return map.map(map.handle, s); };
    std::int64_t maxBlock = 0;
    std::int64_t nominalBlock = 0;
    if (const auto* options =
            static_cast<const LV2_Options_Option*>(findFeature(features, LV2_OPTIONS__options))) {
        const LV2_URID maxKey = uri(LV2_BUF_SIZE__maxBlockLength);
        const LV2_URID nominalKey = uri(LV2_BUF_SIZE__nominalBlockLength);
        const LV2_URID atomInt = uri(LV2_ATOM__Int);
        const LV2_URID atomLong = uri(LV2_ATOM__Long);
        for (const LV2_Options_Option* o = options; o->key != 0; ++o) {
            if (o->key == maxKey) {
                maxBlock = blockLengthOption(*o, atomInt, atomLong);
            } else if (o->key == nominalKey) {
                nominalBlock = blockLengthOption(*o, atomInt, atomLong);
            }
        }
    }
    const std::int64_t chosen =
        maxBlock > 0 ? maxBlock : (nominalBlock > 0 ? nominalBlock : fallback);
    return static_cast<std::uint32_t>(std::min<std::int64_t>(chosen, largest));
}

// State save (any thread but the audio thread): the text as the string property key, portable.
// An error when the host gave no store function or there is no text.
[[nodiscard]] inline LV2_State_Status storeStateText(LV2_State_Store_Function store,
                                                     LV2_State_Handle handle, LV2_URID key,
                                                     LV2_URID atomString,
                                                     const std::optional<std::string>& text) {
    if (store == nullptr || !text) {
        return LV2_STATE_ERR_UNKNOWN;
    }
    return store(handle, key, text->c_str(), text->size() + 1, atomString,
                 LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE);
}

// State restore: the text of the string property key (up to its first NUL), or nothing when the
// host has no such property, or one of another type.
[[nodiscard]] inline std::optional<std::string_view>
retrieveStateText(LV2_State_Retrieve_Function retrieve, LV2_State_Handle handle, LV2_URID key,
                  LV2_URID atomString) {
    if (retrieve == nullptr) {
        return std::nullopt;
    }
    std::size_t size = 0;
    std::uint32_t type = 0;
    std::uint32_t flags = 0;
    const void* value = retrieve(handle, key, &size, &type, &flags);
    if (value == nullptr || type != atomString || size == 0) {
        return std::nullopt;
    }
    const auto* text = static_cast<const char*>(value);
    return std::string_view(text, ::strnlen(text, size));
}

} // namespace wendlethorn::extension
