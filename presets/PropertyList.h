// Property-list reading and writing through libplist: files and bytes to and from StateValue.
#pragma once

#include "plugin/StateValue.h"
#include "presets/PresetError.h"

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

namespace wendlethorn::presets {

// Nesting deeper than this is refused in both directions, so that hostile input cannot
// exhaust the stack of the recursive conversion. The root value lies at depth 0.
inline constexpr int kMaxPropertyListDepth = 256;

// A binary property list may name one object from many places, and libplist copies it for
// each: lists that would expand to more values than this are refused (a preset holds a few
// hundred).
inline constexpr std::uint64_t kMaxPropertyListValues = std::uint64_t{1} << 21;

// Files larger than this are not read: a preset is a few kilobytes.
inline constexpr std::uintmax_t kMaxPropertyListFileSize = 16u * 1024u * 1024u;

// Parses a property list in any encoding libplist reads (XML or binary, told apart by the
// "bplist00" header). Garbage, empty or truncated input gives an error, never a crash; so does
// input nested past kMaxPropertyListDepth at any depth ("property list nested too deeply"),
// checked before libplist parses, without recursion.
// Integers are read as signed 64-bit (libplist keeps no sign for values above 2^63, so those
// read as negative); dates keep microseconds. Any thread but the render thread.
[[nodiscard]] Result<plugin::StateValue> parsePropertyList(std::span<const std::uint8_t> bytes);
[[nodiscard]] Result<plugin::StateValue> parsePropertyList(std::string_view bytes);

// Reads a whole file and parses it as above. Main or worker thread (file I/O).
[[nodiscard]] Result<plugin::StateValue> readPropertyListFile(const std::filesystem::path& file);

// Serialises a value as an XML property list (XML 1.0, UTF-8). Every kind converts; the XML
// encoding keeps dates to whole seconds, and libplist writes a negative zero as 0. Fails for text
// holding a NUL character (which the format cannot carry), dates beyond the 32-bit seconds range
// and nesting beyond the limit.
[[nodiscard]] Result<std::string> xmlPropertyList(const plugin::StateValue& root);

} // namespace wendlethorn::presets
