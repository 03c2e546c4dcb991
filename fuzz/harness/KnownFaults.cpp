// Recognising inputs with known, reported faults.
#include "fuzz/harness/KnownFaults.h"

#include <cstring>
#include <limits>

namespace wendlethorn::fuzz {

namespace {

// Big-endian unsigned integer of n bytes at offset; false when it runs past the end.
bool readUnsigned(std::span<const std::uint8_t> bytes, std::uint64_t offset, std::uint64_t n,
                  std::uint64_t& out) noexcept {
    // Comparing offset with the size before subtracting keeps the unsigned difference from
    // wrapping, and more than 8 bytes would not fit the result. On false, out keeps its old value.
    if (n == 0 || n > 8 || offset > bytes.size() || bytes.size() - offset < n)
        return false;
    out = 0;
    for (std::uint64_t i = 0; i < n; ++i)
        out = (out << 8) | bytes[offset + i];
    return true;
}

} // namespace

bool binaryPropertyListHasNulInString(std::span<const std::uint8_t> bytes) noexcept {
    constexpr std::size_t kTrailer = 32;
    // The smallest input looked at is an 8-byte header plus the 32-byte trailer, so the
    // subtraction below cannot wrap.
    if (bytes.size() < 8 + kTrailer || std::memcmp(bytes.data(), "bplist", 6) != 0)
        return false;
    const std::uint64_t trailer = bytes.size() - kTrailer;
    const std::uint64_t offsetSize = bytes[trailer + 6];
    std::uint64_t objects = 0, table = 0;
    if (!readUnsigned(bytes, trailer + 8, 8, objects) ||
        !readUnsigned(bytes, trailer + 24, 8, table))
        return false;
    // The object count comes from the input and may be as large as 64 bits allow; the size bound
    // ends the loop after at most one pass per input byte.
    for (std::uint64_t i = 0; i < objects && i < bytes.size(); ++i) {
        std::uint64_t offset = 0;
        if (offsetSize == 0 || offsetSize > 8 || table > bytes.size())
            return false;
        // With table and i bounded by the size and offsetSize by 8, this sum cannot overflow. A
        // bad entry is passed over, so later objects are still searched.
        if (!readUnsigned(bytes, table + i * offsetSize, offsetSize, offset) ||
            offset >= bytes.size())
            continue;
        const std::uint8_t marker = bytes[offset];
        // The high four bits give the object kind: 5 is an ASCII string, 6 a UTF-16 one.
        const unsigned kind = marker >> 4;
        if (kind != 0x5 && kind != 0x6)
            continue;
        std::uint64_t length = marker & 0x0F;
        std::uint64_t start = offset + 1;
        // A low half of 15 means the length follows as an integer object. For 5F 10 14, n is 1,
        // length is 20 and the text starts at offset + 3.
        if (length == 0x0F) {
            if (start >= bytes.size() || (bytes[start] >> 4) != 0x1)
                continue;
            const std::uint64_t n = std::uint64_t{1} << (bytes[start] & 0x0F);
            if (!readUnsigned(bytes, start + 1, n, length))
                continue;
            start += 1 + n;
        }
        const std::uint64_t unit = kind == 0x6 ? 2 : 1;
        // Length is tested alone first, so that doubling it for UTF-16 cannot overflow.
        if (length > bytes.size() || start > bytes.size() || bytes.size() - start < length * unit)
            continue;
        for (std::uint64_t c = 0; c < length; ++c) {
            // A UTF-16 unit is NUL only when both bytes are 0; 00 41 is the letter A.
            const bool nul = unit == 1 ? bytes[start + c] == 0
                                       : bytes[start + 2 * c] == 0 && bytes[start + 2 * c + 1] == 0;
            if (nul)
                return true;
        }
    }
    return false;
}

double hostTempoLimit() noexcept {
#ifdef WENDLETHORN_FUZZ_SKIP_KNOWN_FAULTS
    return 10000.0;
#else
    return std::numeric_limits<double>::infinity();
#endif
}

bool skipKnownFaults(std::span<const std::uint8_t> propertyList) noexcept {
#ifdef WENDLETHORN_FUZZ_SKIP_KNOWN_FAULTS
    return binaryPropertyListHasNulInString(propertyList);
#else
    (void)propertyList;
    return false;
#endif
}

} // namespace wendlethorn::fuzz
