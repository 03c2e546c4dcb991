// A plug-in's component identity (type, subtype, manufacturer, flags) and four-character codes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace wendlethorn::plugin {

// Packs the first four bytes of a string big-endian into a 32-bit code: starting from 0, each
// byte (as an unsigned value) gives result * 256 + byte. Shorter strings pack fewer bytes, so ""
// is 0 and "ab" is 0x6162. Any thread.
[[nodiscard]] constexpr std::uint32_t fourCharCode(std::string_view text) noexcept {
    std::uint32_t result = 0;
    for (std::size_t i = 0; i < text.size() && i < 4; ++i) {
        result = result * 256U + static_cast<unsigned char>(text[i]);
    }
    return result;
}

// Component types.
inline constexpr std::uint32_t kComponentTypeMIDIProcessor = fourCharCode("aumi");
inline constexpr std::uint32_t kComponentTypeMusicDevice = fourCharCode("aumu");
inline constexpr std::uint32_t kComponentTypeMusicEffect = fourCharCode("aumf");
inline constexpr std::uint32_t kComponentTypeEffect = fourCharCode("aufx");
inline constexpr std::uint32_t kComponentTypeGenerator = fourCharCode("augn");

// Who a plug-in is. Codes are four-character codes (first character most significant).
struct AudioComponentDescription {
    std::uint32_t componentType = 0;
    std::uint32_t componentSubType = 0;
    std::uint32_t componentManufacturer = 0;
    std::uint32_t componentFlags = 0;
    std::uint32_t componentFlagsMask = 0;

    friend bool operator==(const AudioComponentDescription&,
                           const AudioComponentDescription&) = default;
};

// How a plug-in is to be loaded. Only in-process loading exists here.
using AudioComponentInstantiationOptions = std::uint32_t;
inline constexpr AudioComponentInstantiationOptions kInstantiationLoadOutOfProcess = 1;
inline constexpr AudioComponentInstantiationOptions kInstantiationLoadInProcess = 2;

// Whether a registered description answers a request: type, subtype and manufacturer equal, and
// the flags equal in the bits of the request's mask. Any thread.
[[nodiscard]] constexpr bool matches(const AudioComponentDescription& registered,
                                     const AudioComponentDescription& request) noexcept {
    return registered.componentType == request.componentType &&
           registered.componentSubType == request.componentSubType &&
           registered.componentManufacturer == request.componentManufacturer &&
           (registered.componentFlags & request.componentFlagsMask) ==
               (request.componentFlags & request.componentFlagsMask);
}

// A four-character code as text for messages: its four characters when all are printable ASCII,
// else 0x and eight hex digits. Any thread.
[[nodiscard]] std::string fourCharCodeString(std::uint32_t code);

// "aumu/WnsI/hm*r" for messages. Any thread.
[[nodiscard]] std::string toString(const AudioComponentDescription& description);

} // namespace wendlethorn::plugin
