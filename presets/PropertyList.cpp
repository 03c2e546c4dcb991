// Property-list reading and writing through libplist.
#include "presets/PropertyList.h"

#include "presets/PropertyListShape.h"

#include <plist/plist.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <memory>
#include <string_view>

namespace wendlethorn::presets {

using plugin::StateArray;
using plugin::StateData;
using plugin::StateDate;
using plugin::StateDictionary;
using plugin::StateValue;

namespace {

// Converts between property lists and StateValue trees, with libplist nodes as the step between.
// Reading goes from file to bytes, through a size and shape check, into libplist and then
// fromNode, which recurses through fromArray and fromDictionary. Writing mirrors this with toNode,
// toArray, toDictionary and toDate before plist_to_xml. Both recursions pass depth + 1 to each
// child and stop past kMaxPropertyListDepth. Failures come back as error results, and the first
// bad value ends the conversion.
constexpr const char* kNestedTooDeeply = "property list nested too deeply";
constexpr const char* kDamaged = "not a property list, or a damaged one";

// Owns one libplist node tree.
struct PlistFree {
    // Frees the children along with the node, so a PlistPtr may hold only a node that has no
    // parent.
    void operator()(void* node) const noexcept { plist_free(node); }
};
using PlistPtr = std::unique_ptr<void, PlistFree>;

// Owns memory that libplist allocated with malloc (dictionary keys and iterators).
struct MallocFree {
    void operator()(void* p) const noexcept { std::free(p); }
};

// Owns the text of plist_to_xml.
struct XmlFree {
    void operator()(char* p) const noexcept { plist_to_xml_free(p); }
};

Result<StateValue> fromNode(plist_t node, int depth);

Result<StateValue> fromArray(plist_t node, int depth) {
    StateArray array;
    const std::uint32_t size = plist_array_get_size(node);
    array.reserve(size);
    for (std::uint32_t i = 0; i < size; ++i) {
        // The item still belongs to the array node, so it is passed on as a plain pointer and not
        // freed here. A null item comes back from fromNode as an error, which ends the whole read.
        auto item = fromNode(plist_array_get_item(node, i), depth + 1);
        if (!item) {
            return item;
        }
        array.push_back(std::move(item).value());
    }
    return StateValue(std::move(array));
}

Result<StateValue> fromDictionary(plist_t node, int depth) {
    plist_dict_iter rawIter = nullptr;
    plist_dict_new_iter(node, &rawIter);
    const std::unique_ptr<void, MallocFree> iter(rawIter);
    if (!iter) {
        return presetError("out of memory while reading a dictionary");
    }
    StateDictionary dictionary;
    for (;;) {
        char* rawKey = nullptr;
        plist_t value = nullptr;
        plist_dict_next_item(node, iter.get(), &rawKey, &value);
        // libplist allocates the key for the caller, while the value stays owned by the dictionary
        // node, so only the key is wrapped. A null key or value marks the end of the items.
        const std::unique_ptr<char, MallocFree> key(rawKey);
        if (!key || !value) {
            break;
        }
        auto converted = fromNode(value, depth + 1);
        if (!converted) {
            return converted;
        }
        dictionary.set(key.get(), std::move(converted).value());
    }
    return StateValue(std::move(dictionary));
}

Result<StateValue> fromNode(plist_t node, int depth) {
    if (!node) {
        return presetError("missing value");
    }
    // The root comes in at 0, so a value at depth 256 is still converted and one at 257 is
    // refused.
    if (depth > kMaxPropertyListDepth) {
        return presetError(kNestedTooDeeply);
    }
    switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN: {
        std::uint8_t b = 0;
        plist_get_bool_val(node, &b);
        return StateValue(b != 0);
    }
    case PLIST_UINT: {
        // libplist keeps every integer in 64 bits; negative ones in two's complement.
        std::uint64_t u = 0;
        plist_get_uint_val(node, &u);
        // The cast keeps the bits, so 2^64 - 1 reads as -1.
        return StateValue(static_cast<std::int64_t>(u));
    }
    case PLIST_REAL: {
        double d = 0.0;
        plist_get_real_val(node, &d);
        return StateValue(d);
    }
    case PLIST_STRING: {
        std::uint64_t length = 0;
        // The pointer leads into the node's own memory, so the text is copied before the tree is
        // freed.
        const char* text = plist_get_string_ptr(node, &length);
        return StateValue(text ? std::string(text, length) : std::string());
    }
    case PLIST_DATA: {
        std::uint64_t length = 0;
        const char* bytes = plist_get_data_ptr(node, &length);
        const auto* first = reinterpret_cast<const std::uint8_t*>(bytes);
        return StateValue(bytes ? StateData(first, first + length) : StateData());
    }
    case PLIST_DATE: {
        std::int32_t seconds = 0, microseconds = 0;
        plist_get_date_val(node, &seconds, &microseconds);
        // The fraction counts upwards from the whole second, also before the reference date: -1
        // second and 750000 microseconds give -0.25.
        return StateValue(StateDate{seconds + microseconds / 1e6});
    }
    case PLIST_ARRAY:
        return fromArray(node, depth);
    case PLIST_DICT:
        return fromDictionary(node, depth);
    case PLIST_KEY:
    case PLIST_UID:
    case PLIST_NONE:
        break;
    }
    // Any node type without a return above ends here, so an unknown kind is an error and does not
    // turn into an empty value.
    return presetError("unsupported property-list value (keyed-archive UID or unknown kind)");
}

// libplist takes keys and strings as C strings when building nodes, so a NUL would silently cut
// the text after it.
bool holdsNul(std::string_view text) noexcept {
    return text.find('\0') != std::string_view::npos;
}

Result<PlistPtr> toNode(const StateValue& value, int depth);

Result<PlistPtr> toArray(const StateArray& array, int depth) {
    PlistPtr node(plist_new_array());
    for (const StateValue& item : array) {
        auto child = toNode(item, depth + 1);
        if (!child) {
            return child.error();
        }
        // Appending hands the child over to the array node, so release() gives up ownership;
        // keeping it would free the child twice. If a later item fails, dropping the array node
        // frees the children attached so far.
        plist_array_append_item(node.get(), std::move(child).value().release());
    }
    return node;
}

Result<PlistPtr> toDictionary(const StateDictionary& dictionary, int depth) {
    PlistPtr node(plist_new_dict());
    for (const auto& [key, item] : dictionary) {
        if (holdsNul(key)) {
            return presetError("a dictionary key holds a NUL character");
        }
        auto child = toNode(item, depth + 1);
        if (!child) {
            return child.error();
        }
        plist_dict_set_item(node.get(), key.c_str(), std::move(child).value().release());
    }
    return node;
}

// Splits the time into whole seconds, rounded down, and a fraction of 0 to 999999 microseconds.
// For -0.25, floor gives -1 and the fraction is 750000, which fromNode adds back up to -0.25.
Result<PlistPtr> toDate(StateDate date) {
    const double s = date.secondsSinceReferenceDate;
    double whole = std::floor(s);
    double micro = std::round((s - whole) * 1e6);
    // Rounding can fill up a whole second: 1.9999999 gives 1 and 1000000, which is carried over
    // into 2 and 0.
    if (micro >= 1e6) {
        whole += 1.0;
        micro = 0.0;
    }
    // NaN and infinity pass through the arithmetic above and must be caught before the integer
    // casts, which are undefined for them. The range is tested after the carry, since the carry
    // can push the seconds past the 32-bit maximum.
    if (!std::isfinite(s) || whole < std::numeric_limits<std::int32_t>::min() ||
        whole > std::numeric_limits<std::int32_t>::max()) {
        return presetError("a date lies outside the range a property list can hold here");
    }
    return PlistPtr(
        plist_new_date(static_cast<std::int32_t>(whole), static_cast<std::int32_t>(micro)));
}

Result<PlistPtr> toNode(const StateValue& value, int depth) {
    // The same bound as in fromNode, so nesting accepted for writing is not too deep to read back.
    if (depth > kMaxPropertyListDepth) {
        return presetError("value nested too deeply");
    }
    switch (value.type()) {
    case StateValue::Type::String: {
        const std::string& text = *value.string();
        if (holdsNul(text)) {
            return presetError("a string holds a NUL character");
        }
        return PlistPtr(plist_new_string(text.c_str()));
    }
    case StateValue::Type::Integer:
        return PlistPtr(plist_new_uint(static_cast<std::uint64_t>(*value.asInteger())));
    case StateValue::Type::Real:
        return PlistPtr(plist_new_real(*value.asNumber()));
    case StateValue::Type::Boolean:
        return PlistPtr(plist_new_bool(*value.asBoolean() ? 1 : 0));
    case StateValue::Type::Data: {
        const StateData& data = *value.data();
        return PlistPtr(plist_new_data(reinterpret_cast<const char*>(data.data()), data.size()));
    }
    case StateValue::Type::Date:
        return toDate(*value.date());
    case StateValue::Type::Array:
        return toArray(*value.array(), depth);
    case StateValue::Type::Dictionary:
        return toDictionary(*value.dictionary(), depth);
    }
    return presetError("unknown value kind");
}

} // namespace

Result<StateValue> parsePropertyList(std::span<const std::uint8_t> bytes) {
    if (bytes.empty()) {
        return presetError("empty property list");
    }
    // plist_from_memory takes a 32-bit length, so a larger size would be cut short by the cast
    // below.
    if (bytes.size() > std::numeric_limits<std::uint32_t>::max()) {
        return presetError("property list too large");
    }
    // libplist's binary reader and its release of a parsed tree recurse once per level, and it
    // aborts the process on a binary string holding NUL: look at the structure first.
    switch (checkPropertyListShape(bytes, kMaxPropertyListDepth, kMaxPropertyListValues)) {
    case PropertyListShape::fits:
        break;
    case PropertyListShape::tooDeep:
        return presetError(kNestedTooDeeply);
    case PropertyListShape::tooLarge:
        return presetError("property list too large");
    case PropertyListShape::damaged:
        return presetError(kDamaged);
    case PropertyListShape::textHoldsNul:
        return presetError("damaged property list: a text holds a NUL character");
    }
    // Stays null when libplist rejects the input, so the pointer itself serves as the test of
    // success.
    plist_t raw = nullptr;
    plist_from_memory(reinterpret_cast<const char*>(bytes.data()),
                      static_cast<std::uint32_t>(bytes.size()), &raw);
    const PlistPtr root(raw);
    if (!root) {
        return presetError(kDamaged);
    }
    return fromNode(root.get(), 0);
}

Result<StateValue> parsePropertyList(std::string_view bytes) {
    return parsePropertyList(
        std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

Result<StateValue> readPropertyListFile(const std::filesystem::path& file) {
    std::error_code ec;
    // Also false when the file's status cannot be read, so a missing file, a directory and a
    // failed lookup share this message.
    if (!std::filesystem::is_regular_file(file, ec)) {
        return presetError("not a readable file: " + file.string());
    }
    const std::uintmax_t size = std::filesystem::file_size(file, ec);
    if (ec) {
        return presetError("cannot read " + file.string() + ": " + ec.message());
    }
    // Tested before the buffer is allocated, so a huge file costs no memory.
    if (size > kMaxPropertyListFileSize) {
        return presetError("file too large for a property list: " + file.string());
    }
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        return presetError("cannot open " + file.string());
    }
    // The buffer has the size taken above, so bytes added to the file since then are not read.
    std::string bytes(static_cast<std::size_t>(size), '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // The file may have shrunk since its size was taken; parse what was read.
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    // A short read sets the eof and fail bits but not the bad bit, so it goes on to the parser
    // with the bytes it got.
    if (in.bad()) {
        return presetError("cannot read " + file.string());
    }
    auto parsed = parsePropertyList(bytes);
    if (!parsed) {
        // The parser sees only bytes, so the path is added here.
        return presetError(file.string() + ": " + parsed.error().message);
    }
    return parsed;
}

Result<std::string> xmlPropertyList(const StateValue& root) {
    auto node = toNode(root, 0);
    if (!node) {
        return node.error();
    }
    char* rawXml = nullptr;
    std::uint32_t length = 0;
    plist_to_xml(node.value().get(), &rawXml, &length);
    const std::unique_ptr<char, XmlFree> xml(rawXml);
    if (!xml) {
        return presetError("the property list could not be written as XML");
    }
    // The string copies the text before the XmlFree pointer releases it on return.
    return std::string(xml.get(), length);
}

} // namespace wendlethorn::presets
