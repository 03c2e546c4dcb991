// Four-character codes and component descriptions as text.
#include "plugin/AudioComponentDescription.h"

#include <array>
#include <cstdio>

namespace wendlethorn::plugin {

std::string fourCharCodeString(std::uint32_t code) {
    std::string text;
    // Goes from the most significant byte down, undoing fourCharCode: 0x61756D75 gives "aumu".
    for (int shift = 24; shift >= 0; shift -= 8) {
        const auto byte = static_cast<char>((code >> shift) & 0xFFU);
        // Bytes from 0x80 up fail whether char is signed (negative) or unsigned (above 0x7E). One
        // unprintable byte discards the text gathered so far: 0x6162 starts with a zero byte and
        // gives "0x00006162".
        if (byte < 0x20 || byte > 0x7E) {
            std::array<char, 11> hex{};
            std::snprintf(hex.data(), hex.size(), "0x%08X", static_cast<unsigned>(code));
            return hex.data();
        }
        text.push_back(byte);
    }
    return text;
}

std::string toString(const AudioComponentDescription& description) {
    return fourCharCodeString(description.componentType) + "/" +
           fourCharCodeString(description.componentSubType) + "/" +
           fourCharCodeString(description.componentManufacturer);
}

} // namespace wendlethorn::plugin
