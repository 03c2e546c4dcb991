// The seed's code: formatting and reading it back.
#include "common/SeedCode.h"

#include <array>

namespace wendlethorn::common {

namespace {
// Writes a 64-bit seed as sixteen hexadecimal digits in dashed groups of four, and reads one back
// from that code, from 0x-prefixed hexadecimal or from decimal digits. parseSeed picks the form by
// prefix, length and dashes, then leaves digits and range to parseDigits. The dashes matter: they
// mark a code as hexadecimal even when its digits are all decimal.
constexpr std::size_t kCodeDigits = 16;
constexpr std::size_t kDigitsPerGroup = 4;

std::optional<unsigned> digitValue(char c, unsigned base) noexcept {
    unsigned v = 0;
    if (c >= '0' && c <= '9') {
        v = static_cast<unsigned>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
        v = static_cast<unsigned>(c - 'a') + 10;
    } else if (c >= 'A' && c <= 'F') {
        v = static_cast<unsigned>(c - 'A') + 10;
    } else {
        return std::nullopt;
    }
    // Letters get 10 to 15 whatever the base, so this is what rejects them in decimal.
    if (v >= base) {
        return std::nullopt;
    }
    return v;
}

std::optional<std::uint64_t> parseDigits(std::string_view digits, unsigned base) noexcept {
    if (digits.empty()) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    for (const char c : digits) {
        const auto d = digitValue(c, base);
        // Tests for overflow before multiplying. In decimal, 1844674407370955161 may still take a
        // final 5, the 64-bit maximum, but not a 6.
        if (!d || value > (UINT64_MAX - *d) / base) {
            return std::nullopt;
        }
        value = value * base + *d;
    }
    return value;
}
} // namespace

std::string seedCode(std::uint64_t seed) {
    constexpr std::array<char, 16> kHex{'0', '1', '2', '3', '4', '5', '6', '7',
                                        '8', '9', 'A', 'B', 'C', 'D', 'E', 'F'};
    std::string code;
    for (std::size_t i = 0; i < kCodeDigits; ++i) {
        if (i > 0 && i % kDigitsPerGroup == 0) {
            code += '-';
        }
        // Most significant digit first: i = 0 shifts by 60 bits, i = 15 by none.
        code += kHex[(seed >> (4 * (kCodeDigits - 1 - i))) & 0xF];
    }
    return code;
}

std::optional<std::uint64_t> parseSeed(std::string_view text) noexcept {
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        return parseDigits(text.substr(2), 16);
    }
    // The code: four groups of four hexadecimal digits, dashes between them or none.
    std::string_view digits = text;
    std::array<char, kCodeDigits> packed{};
    if (text.size() == kCodeDigits + 3) {
        std::size_t n = 0;
        for (std::size_t i = 0; i < text.size(); ++i) {
            // Dashes belong at 4, 9 and 14, which leaves exactly the sixteen characters that fill
            // packed.
            const bool dashPlace = i % (kDigitsPerGroup + 1) == kDigitsPerGroup;
            if (dashPlace != (text[i] == '-')) {
                return std::nullopt;
            }
            if (!dashPlace) {
                packed[n++] = text[i];
            }
        }
        digits = std::string_view(packed.data(), packed.size());
    }
    if (digits.size() == kCodeDigits && parseDigits(digits, 16)) {
        // Sixteen undashed digits could be either form, and decimal wins: 0000000000000010 is 10,
        // while 0000-0000-0000-0010 is 16.
        const bool allDecimal = parseDigits(digits, 10).has_value();
        if (!allDecimal || text.size() == kCodeDigits + 3) {
            return parseDigits(digits, 16);
        }
    }
    return parseDigits(text, 10);
}

} // namespace wendlethorn::common
