// Property lists built byte by byte (no libplist, whose writer refuses them): nested arrays of
// any depth and dictionaries of many keys, in XML and binary form, for the readers' limits.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace wendlethorn::test {

enum class PlistEncoding { xml, binary };

inline const char* encodingName(PlistEncoding encoding) {
    return encoding == PlistEncoding::xml ? "XML" : "binary";
}

// A root dictionary: a text "name" (left out when empty), integer entries, and an entry "deep"
// holding levels − 1 arrays nested in each other, the innermost holding the integer 1: that integer
// lies `levels` levels below the root (at depth `levels`, the root being at depth 0). levels 0
// leaves "deep" out.
struct HostileDictionary {
    std::string name;
    std::vector<std::pair<std::string, std::int64_t>> entries;
    int levels = 0;
};

namespace detail {

inline void appendBigEndian(std::string& out, std::uint64_t value, int width) {
    for (int i = width - 1; i >= 0; --i) {
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
    }
}

// A marker with its length: in the low nibble below 15, else as a following integer object.
inline void appendMarker(std::string& out, std::uint8_t kind, std::uint64_t length) {
    if (length < 15) {
        out.push_back(static_cast<char>((kind << 4) | length));
        return;
    }
    out.push_back(static_cast<char>((kind << 4) | 0x0F));
    out.push_back(static_cast<char>(0x13)); // an 8-byte integer
    appendBigEndian(out, length, 8);
}

inline std::string binaryDictionary(const HostileDictionary& d) {
    constexpr int kWidth = 4; // of references and offsets
    std::string out = "bplist00";
    std::vector<std::uint64_t> offsets;
    const bool named = !d.name.empty();
    const std::size_t count = (named ? 1 : 0) + d.entries.size() + (d.levels > 0 ? 1 : 0);
    // Objects: 0 the root; 1 … count keys; then count values; then the arrays of "deep".
    const std::uint64_t firstKey = 1;
    const std::uint64_t firstValue = firstKey + count;
    const std::uint64_t firstArray = firstValue + count;
    offsets.push_back(out.size());
    appendMarker(out, 0xD, count);
    for (std::uint64_t i = 0; i < 2 * count; ++i) {
        appendBigEndian(out, firstKey + i, kWidth);
    }
    auto appendText = [&](const std::string& text) {
        offsets.push_back(out.size());
        appendMarker(out, 0x5, text.size());
        out += text;
    };
    auto appendInteger = [&](std::int64_t value) {
        offsets.push_back(out.size());
        out.push_back(static_cast<char>(0x13));
        appendBigEndian(out, static_cast<std::uint64_t>(value), 8);
    };
    if (named) {
        appendText("name");
    }
    for (const auto& [key, value] : d.entries) {
        appendText(key);
    }
    if (d.levels > 0) {
        appendText("deep");
    }
    if (named) {
        appendText(d.name);
    }
    for (const auto& [key, value] : d.entries) {
        appendInteger(value);
    }
    if (d.levels > 0) {
        // "deep" is the first array (levels − 1 of them) or, at one level, the integer itself.
        const std::uint64_t arrays = static_cast<std::uint64_t>(d.levels - 1);
        offsets.push_back(0); // the value slot of "deep", filled below
        const std::size_t deepSlot = offsets.size() - 1;
        for (std::uint64_t a = 0; a < arrays; ++a) {
            if (a == 0) {
                offsets[deepSlot] = out.size();
            } else {
                offsets.push_back(out.size());
            }
            out.push_back(static_cast<char>(0xA1));
            appendBigEndian(out, firstArray + a, kWidth);
        }
        if (arrays == 0) {
            offsets[deepSlot] = out.size();
        } else {
            offsets.push_back(out.size());
        }
        out.push_back(static_cast<char>(0x10));
        out.push_back(static_cast<char>(1));
    }
    const std::uint64_t tableAt = out.size();
    for (const std::uint64_t offset : offsets) {
        appendBigEndian(out, offset, kWidth);
    }
    out.append(6, '\0');
    out.push_back(static_cast<char>(kWidth));
    out.push_back(static_cast<char>(kWidth));
    appendBigEndian(out, offsets.size(), 8);
    appendBigEndian(out, 0, 8);
    appendBigEndian(out, tableAt, 8);
    return out;
}

inline std::string xmlDictionary(const HostileDictionary& d) {
    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                      "<plist version=\"1.0\">\n<dict>\n";
    if (!d.name.empty()) {
        out += "<key>name</key><string>" + d.name + "</string>\n";
    }
    for (const auto& [key, value] : d.entries) {
        out += "<key>" + key + "</key><integer>" + std::to_string(value) + "</integer>\n";
    }
    if (d.levels > 0) {
        out += "<key>deep</key>";
        for (int i = 1; i < d.levels; ++i) {
            out += "<array>";
        }
        out += "<integer>1</integer>";
        for (int i = 1; i < d.levels; ++i) {
            out += "</array>";
        }
        out += "\n";
    }
    out += "</dict>\n</plist>\n";
    return out;
}

} // namespace detail

inline std::string hostilePropertyList(PlistEncoding encoding, const HostileDictionary& d) {
    return encoding == PlistEncoding::xml ? detail::xmlDictionary(d) : detail::binaryDictionary(d);
}

// keys entries "k0", "k1", … with the values 0, 1, …
inline std::vector<std::pair<std::string, std::int64_t>> manyKeys(int keys) {
    std::vector<std::pair<std::string, std::int64_t>> entries;
    entries.reserve(static_cast<std::size_t>(keys));
    for (int i = 0; i < keys; ++i) {
        entries.emplace_back("k" + std::to_string(i), i);
    }
    return entries;
}

} // namespace wendlethorn::test
