// A seed as people see and type it: the code the program shows, and the forms the renderer reads.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace wendlethorn::common {

// 16 upper-case hexadecimal digits in groups of four, e.g. "9E37-79B9-7F4A-7C15".
[[nodiscard]] std::string seedCode(std::uint64_t seed);

// A seed typed as its code (with or without the dashes, any case), as "0x" and hexadecimal
// digits, or as a decimal number; none for anything else or a number past 64 bits.
[[nodiscard]] std::optional<std::uint64_t> parseSeed(std::string_view text) noexcept;

} // namespace wendlethorn::common
