// A look at a property list's structure before libplist parses it: nesting depth, the number of
// values a binary list expands to, and texts holding NUL, found without recursion.
#pragma once

#include <cstdint>
#include <span>

namespace wendlethorn::presets {

// What the structure check found.
enum class PropertyListShape {
    fits,         // nothing here keeps libplist from reading it (it may still refuse it)
    tooDeep,      // a value lies deeper than the depth limit
    tooLarge,     // a binary list's shared objects expand to more values than the limit
    damaged,      // a binary list whose object table or references point nowhere, or loop
    textHoldsNul, // a binary list's string holds a NUL character (libplist aborts on those)
};

// Checks bytes that start with "bplist" as a binary property list (object table and references,
// walked with an explicit stack) and any other bytes as an XML property list (tags scanned in one
// pass, with comments, CDATA sections, processing instructions and the document type skipped as
// libplist skips them). The root value lies at depth 0 and each array or dictionary puts its
// items one level deeper; a value deeper than maxDepth gives tooDeep, as the conversion of the
// parsed tree would. A binary list may reference one object from many places, and libplist
// copies it for each: more than maxValues values after that copying give tooLarge. Time and
// memory grow linearly with the input, the stack not at all. Any thread but the render thread.
[[nodiscard]] PropertyListShape checkPropertyListShape(std::span<const std::uint8_t> bytes,
                                                       int maxDepth, std::uint64_t maxValues);

} // namespace wendlethorn::presets
