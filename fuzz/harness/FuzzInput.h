// Reads typed values from the bytes of one fuzz input; past the end every read gives zeros,
// so any input decodes to something.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <span>
#include <string>

namespace wendlethorn::fuzz {

class FuzzInput {
public:
    explicit FuzzInput(std::span<const std::uint8_t> bytes) noexcept : bytes_(bytes) {}

    [[nodiscard]] bool empty() const noexcept { return pos_ >= bytes_.size(); }
    [[nodiscard]] std::size_t remaining() const noexcept {
        return empty() ? 0 : bytes_.size() - pos_;
    }

    std::uint8_t byte() noexcept { return empty() ? 0 : bytes_[pos_++]; }
    bool boolean() noexcept { return (byte() & 1) != 0; }

    std::uint16_t u16() noexcept { return static_cast<std::uint16_t>(fixed(2)); }
    std::uint32_t u32() noexcept { return static_cast<std::uint32_t>(fixed(4)); }
    std::uint64_t u64() noexcept { return fixed(8); }
    std::int64_t i64() noexcept { return static_cast<std::int64_t>(u64()); }

    // A value in [lo, hi] (inclusive); lo when hi < lo.
    std::int64_t range(std::int64_t lo, std::int64_t hi) noexcept {
        if (hi <= lo) {
            return lo;
        }
        const auto span = static_cast<std::uint64_t>(hi) - static_cast<std::uint64_t>(lo);
        const std::uint64_t raw = span < 256 ? byte() : span < 65536 ? u16() : u64();
        const std::uint64_t offset =
            span == std::numeric_limits<std::uint64_t>::max() ? raw : raw % (span + 1);
        return static_cast<std::int64_t>(static_cast<std::uint64_t>(lo) + offset);
    }

    // A real in [lo, hi].
    double unit(double lo, double hi) noexcept {
        return lo + (hi - lo) * (static_cast<double>(u16()) / 65535.0);
    }

    // Any double: ordinary values and the awkward ones (NaN, infinities, zero signs,
    // subnormals, extremes), or raw bits.
    double anyDouble() noexcept {
        switch (byte() % 12) {
        case 0:
            return std::numeric_limits<double>::quiet_NaN();
        case 1:
            return std::numeric_limits<double>::infinity();
        case 2:
            return -std::numeric_limits<double>::infinity();
        case 3:
            return -0.0;
        case 4:
            return std::numeric_limits<double>::denorm_min();
        case 5:
            return std::numeric_limits<double>::max();
        case 6:
            return std::numeric_limits<double>::lowest();
        case 7:
            return std::bit_cast<double>(u64());
        default:
            return unit(-2.0, 3.0);
        }
    }

    float anyFloat() noexcept { return static_cast<float>(anyDouble()); }

    // Any 64-bit integer, with the boundaries and small values likely.
    std::int64_t anyInteger() noexcept {
        switch (byte() % 6) {
        case 0:
            return std::numeric_limits<std::int64_t>::min();
        case 1:
            return std::numeric_limits<std::int64_t>::max();
        case 2:
            return i64();
        default:
            return range(-40, 300);
        }
    }

    // Up to maxLength bytes.
    std::span<const std::uint8_t> take(std::size_t maxLength) noexcept {
        const std::size_t n = std::min(maxLength, remaining());
        const auto out = bytes_.subspan(pos_, n);
        pos_ += n;
        return out;
    }

    std::string text(std::size_t maxLength) {
        const auto bytes = take(byte() % (maxLength + 1));
        return std::string(bytes.begin(), bytes.end());
    }

private:
    std::uint64_t fixed(std::size_t n) noexcept {
        std::uint64_t v = 0;
        for (std::size_t i = 0; i < n; ++i) {
            v = (v << 8) | byte();
        }
        return v;
    }

    std::span<const std::uint8_t> bytes_;
    std::size_t pos_ = 0;
};

} // namespace wendlethorn::fuzz
