// The structure check of property lists, run before libplist parses them.
#include "presets/PropertyListShape.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <string_view>
#include <vector>

namespace wendlethorn::presets {

namespace {

constexpr std::string_view kBinaryMagic = "bplist";
constexpr std::size_t kBinaryTrailerSize = 32;
constexpr std::size_t kBinaryHeaderSize = 8;

// Object markers of the binary format: the high nibble is the kind, the low one a length (15:
// an integer object with the length follows).
constexpr std::uint8_t kIntegerKind = 0x1;
constexpr std::uint8_t kAsciiKind = 0x5;
constexpr std::uint8_t kUtf16Kind = 0x6;
constexpr std::uint8_t kArrayKind = 0xA;
constexpr std::uint8_t kSetKind = 0xC;
constexpr std::uint8_t kDictionaryKind = 0xD;
constexpr std::uint8_t kLengthFollows = 0x0F;

// The object table of a binary property list, read where libplist reads it.
class BinaryObjects {
public:
    // The references an object holds: dictionaries list their keys, then their values.
    struct References {
        std::size_t at = 0;
        std::uint64_t count = 0;
    };

    explicit BinaryObjects(std::span<const std::uint8_t> bytes) : b_(bytes) {}

    // Reads the trailer; false when it cannot describe an object table inside the bytes.
    bool readTrailer() {
        if (b_.size() < kBinaryHeaderSize + kBinaryTrailerSize) {
            return false;
        }
        const std::size_t trailer = b_.size() - kBinaryTrailerSize;
        offsetSize_ = b_[trailer + 6];
        refSize_ = b_[trailer + 7];
        if (!readUInt(trailer + 8, 8, count_) || !readUInt(trailer + 16, 8, root_) ||
            !readUInt(trailer + 24, 8, tableAt_)) {
            return false;
        }
        return offsetSize_ >= 1 && offsetSize_ <= 8 && refSize_ >= 1 && refSize_ <= 8 &&
               count_ > 0 && root_ < count_ && tableAt_ < trailer &&
               count_ <= (trailer - tableAt_) / offsetSize_;
    }

    [[nodiscard]] std::uint64_t count() const noexcept { return count_; }
    [[nodiscard]] std::uint64_t root() const noexcept { return root_; }

    // Where the object of a table entry starts; nothing when it lies outside the object area.
    [[nodiscard]] std::optional<std::size_t> objectAt(std::uint64_t index) const {
        std::uint64_t at = 0;
        if (index >= count_ ||
            !readUInt(static_cast<std::size_t>(tableAt_ + index * offsetSize_), offsetSize_, at) ||
            at >= tableAt_) {
            return std::nullopt;
        }
        return static_cast<std::size_t>(at);
    }

    // An object's length field and where its content starts; nothing when damaged.
    [[nodiscard]] std::optional<References> lengthAndStart(std::size_t at) const {
        std::uint64_t length = b_[at] & 0x0F;
        std::size_t start = at + 1;
        if (length == kLengthFollows) {
            if (start >= b_.size() || (b_[start] >> 4) != kIntegerKind || (b_[start] & 0x0F) > 3) {
                return std::nullopt;
            }
            const std::size_t width = std::size_t{1} << (b_[start] & 0x0F);
            if (!readUInt(start + 1, width, length)) {
                return std::nullopt;
            }
            start += 1 + width;
        }
        return References{start, length};
    }

    // The references of the object of a table entry (none for values that hold no others);
    // nothing when the object or its references lie outside the bytes.
    [[nodiscard]] std::optional<References> references(std::uint64_t index) const {
        const auto at = objectAt(index);
        if (!at) {
            return std::nullopt;
        }
        const std::uint8_t kind = b_[*at] >> 4;
        if (kind != kArrayKind && kind != kSetKind && kind != kDictionaryKind) {
            return References{};
        }
        auto refs = lengthAndStart(*at);
        if (!refs) {
            return std::nullopt;
        }
        if (kind == kDictionaryKind) {
            if (refs->count > std::numeric_limits<std::uint64_t>::max() / 2) {
                return std::nullopt;
            }
            refs->count *= 2;
        }
        const std::size_t end = b_.size() - kBinaryTrailerSize;
        if (refs->at > end || refs->count > (end - refs->at) / refSize_) {
            return std::nullopt;
        }
        return refs;
    }

    // The table entry the i-th reference names; nothing when it names no entry.
    [[nodiscard]] std::optional<std::uint64_t> reference(const References& refs,
                                                         std::uint64_t i) const {
        std::uint64_t target = 0;
        if (!readUInt(static_cast<std::size_t>(refs.at + i * refSize_), refSize_, target) ||
            target >= count_) {
            return std::nullopt;
        }
        return target;
    }

    // Whether an ASCII or UTF-16 string anywhere in the table holds a NUL character. Entries that
    // cannot be read are skipped: the structure check or libplist refuses them.
    [[nodiscard]] bool stringsHoldNul() const {
        for (std::uint64_t i = 0; i < count_; ++i) {
            const auto at = objectAt(i);
            if (!at) {
                continue;
            }
            const std::uint8_t kind = b_[*at] >> 4;
            if (kind != kAsciiKind && kind != kUtf16Kind) {
                continue;
            }
            const auto text = lengthAndStart(*at);
            const std::size_t unit = kind == kUtf16Kind ? 2 : 1;
            if (!text || text->at > b_.size() || text->count > (b_.size() - text->at) / unit) {
                continue;
            }
            for (std::size_t j = 0; j < text->count * unit; j += unit) {
                const std::size_t c = text->at + j;
                if (b_[c] == 0 && (unit == 1 || b_[c + 1] == 0)) {
                    return true;
                }
            }
        }
        return false;
    }

private:
    // A big-endian unsigned integer of 1 to 8 bytes.
    bool readUInt(std::size_t at, std::size_t width, std::uint64_t& out) const {
        if (width == 0 || width > 8 || at > b_.size() || b_.size() - at < width) {
            return false;
        }
        out = 0;
        for (std::size_t i = 0; i < width; ++i) {
            out = (out << 8) | b_[at + i];
        }
        return true;
    }

    std::span<const std::uint8_t> b_;
    std::size_t offsetSize_ = 0;
    std::size_t refSize_ = 0;
    std::uint64_t count_ = 0;
    std::uint64_t root_ = 0;
    std::uint64_t tableAt_ = 0;
};

// Walks the objects reachable from the root depth first with an explicit stack, remembering for
// each finished object how far its values reach below it and how many values it expands to, so
// that an object referenced from many places is walked once. The stack never grows past the depth
// limit: a deeper object is refused when it would be entered.
PropertyListShape checkBinary(std::span<const std::uint8_t> bytes, int maxDepth,
                              std::uint64_t maxValues) {
    BinaryObjects objects(bytes);
    if (!objects.readTrailer()) {
        return PropertyListShape::damaged;
    }
    if (objects.stringsHoldNul()) {
        return PropertyListShape::textHoldsNul;
    }
    constexpr std::uint32_t kUnseen = std::numeric_limits<std::uint32_t>::max();
    constexpr std::uint32_t kEntered = kUnseen - 1;
    const auto limit = static_cast<std::size_t>(maxDepth);
    std::vector<std::uint32_t> reach(static_cast<std::size_t>(objects.count()), kUnseen);
    std::vector<std::uint64_t> values(static_cast<std::size_t>(objects.count()), 0);
    auto addValues = [&](std::uint64_t a, std::uint64_t b) {
        return std::min(a + b, maxValues + 1); // both are at most maxValues + 1
    };

    struct Frame {
        std::uint64_t index = 0;
        BinaryObjects::References refs{};
        std::uint64_t next = 0;
        std::uint32_t reach = 0;
        std::uint64_t values = 1;
    };
    std::vector<Frame> path;
    auto enter = [&](std::uint64_t index) {
        const auto refs = objects.references(index);
        if (!refs) {
            return false;
        }
        reach[static_cast<std::size_t>(index)] = kEntered;
        path.push_back(Frame{index, *refs});
        return true;
    };
    if (!enter(objects.root())) {
        return PropertyListShape::damaged;
    }
    while (!path.empty()) {
        Frame& frame = path.back();
        if (frame.next == frame.refs.count) {
            const Frame done = frame;
            path.pop_back();
            reach[static_cast<std::size_t>(done.index)] = done.reach;
            values[static_cast<std::size_t>(done.index)] = done.values;
            if (!path.empty()) {
                path.back().reach = std::max(path.back().reach, done.reach + 1);
                path.back().values = addValues(path.back().values, done.values);
            }
            continue;
        }
        const auto child = objects.reference(frame.refs, frame.next++);
        if (!child) {
            return PropertyListShape::damaged;
        }
        const std::size_t c = static_cast<std::size_t>(*child);
        // The child lies at depth path.size().
        if (reach[c] == kEntered) {
            return PropertyListShape::damaged; // an object that holds itself
        }
        if (reach[c] != kUnseen) {
            if (path.size() + reach[c] > limit) {
                return PropertyListShape::tooDeep;
            }
            frame.reach = std::max(frame.reach, reach[c] + 1);
            frame.values = addValues(frame.values, values[c]);
            continue;
        }
        if (path.size() > limit) {
            return PropertyListShape::tooDeep;
        }
        if (!enter(*child)) {
            return PropertyListShape::damaged;
        }
    }
    if (values[static_cast<std::size_t>(objects.root())] > maxValues) {
        return PropertyListShape::tooLarge;
    }
    return PropertyListShape::fits;
}

bool isContainerTag(std::string_view name) {
    return name == "array" || name == "dict";
}

// Scans the tags once, counting the open arrays and dictionaries. Where libplist would stop with
// an error (an unterminated comment or tag), the scan stops too: nothing after it is parsed.
PropertyListShape checkXml(std::string_view text, int maxDepth) {
    constexpr std::string_view kNameEnd = " \r\n\t<>";
    auto skipPast = [&](std::size_t from, std::string_view end) {
        const std::size_t at = text.find(end, from);
        return at == std::string_view::npos ? at : at + end.size();
    };
    int open = 0;
    std::size_t i = 0;
    while ((i = text.find('<', i)) != std::string_view::npos) {
        const std::string_view rest = text.substr(i);
        if (rest.starts_with("<?")) {
            i = skipPast(i + 2, "?>");
        } else if (rest.starts_with("<!--")) {
            i = skipPast(i + 4, "-->");
        } else if (rest.starts_with("<![CDATA[")) {
            i = skipPast(i + 9, "]]>");
        } else if (rest.starts_with("<!DOCTYPE")) {
            const std::size_t stop = text.find_first_of("[>", i + 9);
            if (stop == std::string_view::npos || text[stop] == '>') {
                i = stop == std::string_view::npos ? stop : stop + 1;
            } else {
                i = skipPast(stop, "]>");
            }
        } else if (rest.starts_with("<!")) {
            break;
        } else if (rest.starts_with("</")) {
            const std::size_t nameEnd = text.find_first_of(kNameEnd, i + 2);
            if (nameEnd == std::string_view::npos) {
                break;
            }
            if (isContainerTag(text.substr(i + 2, nameEnd - i - 2)) && open > 0) {
                --open;
            }
            i = nameEnd;
        } else {
            const std::size_t nameEnd = text.find_first_of(kNameEnd, i + 1);
            const std::size_t close =
                nameEnd == std::string_view::npos ? nameEnd : text.find_first_of("<>", nameEnd);
            if (close == std::string_view::npos || text[close] != '>') {
                break;
            }
            std::string_view name = text.substr(i + 1, nameEnd - i - 1);
            if (name.ends_with('/')) {
                name.remove_suffix(1);
            }
            if (name != "plist" && name != "key" && open > maxDepth) {
                return PropertyListShape::tooDeep;
            }
            if (isContainerTag(name) && text[close - 1] != '/') {
                ++open;
            }
            i = close + 1;
        }
        if (i == std::string_view::npos) {
            break;
        }
    }
    return PropertyListShape::fits;
}

} // namespace

PropertyListShape checkPropertyListShape(std::span<const std::uint8_t> bytes, int maxDepth,
                                         std::uint64_t maxValues) {
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    if (text.starts_with(kBinaryMagic)) {
        return checkBinary(bytes, maxDepth, maxValues);
    }
    return checkXml(text, maxDepth);
}

} // namespace wendlethorn::presets
