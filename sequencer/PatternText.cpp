// The one-line text form of a pattern.
#include "sequencer/PatternText.h"

#include "sequencer/Tempo.h"

#include <cmath>
#include <vector>

namespace wendlethorn::sequencer {

namespace {

// Turns a pattern into one line of text and back. Encoding lays grid, settings, lock and tempo out
// as bytes in a fixed order, appends a checksum over them and spells the result in base64 behind
// the prefix. Decoding undoes these steps in reverse and gives up at the first one that fails, so
// a caller gets a whole pattern or none. Both directions share the flag bits, the byte counts and
// the alphabet, so a change to one of these changes the format.
constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
constexpr std::uint8_t kStealFlag = 1;
constexpr std::uint8_t kWallFlag = 2;
constexpr std::uint8_t kLockedFlag = 4;
// Grid, cursorLimit, spawnLimit, flags, seed and tempo, in the order they are written. The sum is
// also the offset of the checksum.
constexpr std::size_t kPayloadBytes = kGridBytes + 1 + 8 + 1 + 8 + 1;
constexpr std::size_t kTextBytes = kPayloadBytes + 4;

std::uint32_t fnv1a(const std::vector<std::uint8_t>& bytes, std::size_t count) {
    std::uint32_t h = 2166136261U;
    for (std::size_t i = 0; i < count; ++i) {
        h = (h ^ bytes[i]) * 16777619U;
    }
    return h;
}

// The cast keeps the low 8 bits of each shifted value, so 0x0102 written as 2 bytes gives 02, then
// 01, whatever the machine's own byte order.
void putLittleEndian(std::vector<std::uint8_t>& out, std::uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) {
        out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    }
}

// The caller must make sure that `at + bytes` lies within the vector; nothing is checked here.
std::uint64_t getLittleEndian(const std::vector<std::uint8_t>& in, std::size_t at, int bytes) {
    std::uint64_t v = 0;
    for (int i = 0; i < bytes; ++i) {
        // Widened before the shift, because the eighth byte moves up by 56 bits, more than an int
        // holds.
        v |= static_cast<std::uint64_t>(in[at + static_cast<std::size_t>(i)]) << (8 * i);
    }
    return v;
}

std::string base64(const std::vector<std::uint8_t>& bytes) {
    std::string out;
    std::uint32_t bits = 0;
    int count = 0;
    for (const std::uint8_t b : bytes) {
        // Older bits run off the top of the 32-bit word unharmed: fewer than 6 are still unwritten
        // when a byte comes in.
        bits = (bits << 8) | b;
        count += 8;
        while (count >= 6) {
            count -= 6;
            out += kAlphabet[(bits >> count) & 0x3F];
        }
    }
    if (count > 0) {
        // The last 2 or 4 bits are moved to the top of a character and filled with zeros. The
        // single byte 0xFF gives 63, then 3 << 4 = 48, which is "_w".
        out += kAlphabet[(bits << (6 - count)) & 0x3F];
    }
    return out;
}

std::optional<std::vector<std::uint8_t>> unbase64(std::string_view text) {
    std::vector<std::uint8_t> out;
    std::uint32_t bits = 0;
    int count = 0;
    for (const char c : text) {
        const std::size_t v = kAlphabet.find(c);
        if (v == std::string_view::npos) {
            return std::nullopt;
        }
        bits = (bits << 6) | static_cast<std::uint32_t>(v);
        count += 6;
        // A character adds only 6 bits, so at most one byte can be complete here and an `if` is
        // enough.
        if (count >= 8) {
            count -= 8;
            out.push_back(static_cast<std::uint8_t>(bits >> count));
        }
    }
    // Leftover bits must be the zero padding of the last character.
    if (count >= 6 || (bits & ((1U << count) - 1)) != 0) {
        // A lone last character leaves 6 bits and cannot hold a byte. Refusing set padding bits
        // gives every byte string just one spelling: "_w" reads as 0xFF, while "_x" leaves a 1
        // behind and fails.
        return std::nullopt;
    }
    return out;
}

// Narrows the view without copying, so the result lives only as long as the caller's text. Text of
// nothing but blanks comes back empty.
std::string_view trimmed(std::string_view text) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && blank(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && blank(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

} // namespace

PatternText patternTextOf(const WendlethornSequencerKernel& kernel, double tempo) {
    PatternText p;
    for (std::int64_t i = 0; i < kGridBytes; ++i) {
        p.grid[static_cast<std::size_t>(i)] = kernel.gridByte(i);
    }
    p.settings = kernel.settings();
    p.lock = kernel.patternLock();
    p.tempo = clampedTempo(tempo);
    return p;
}

std::string encodePatternText(const PatternText& pattern) {
    std::vector<std::uint8_t> bytes(pattern.grid.begin(), pattern.grid.end());
    bytes.reserve(kTextBytes);
    bytes.push_back(static_cast<std::uint8_t>(pattern.settings.cursorLimit));
    putLittleEndian(bytes, static_cast<std::uint64_t>(pattern.settings.spawnLimit), 8);
    bytes.push_back(static_cast<std::uint8_t>((pattern.settings.spawnSteal ? kStealFlag : 0) |
                                              (pattern.settings.bypassWall ? kWallFlag : 0) |
                                              (pattern.lock.locked ? kLockedFlag : 0)));
    putLittleEndian(bytes, pattern.lock.seed, 8);
    bytes.push_back(static_cast<std::uint8_t>(clampedTempo(pattern.tempo)));
    // The checksum is worked out before its own bytes are appended, so it covers the payload
    // alone, as decodePatternText computes it again. The prefix is not part of it.
    putLittleEndian(bytes, fnv1a(bytes, bytes.size()), 4);
    return std::string(kPatternTextPrefix) + base64(bytes);
}

std::optional<PatternText> decodePatternText(std::string_view text) {
    text = trimmed(text);
    if (!text.starts_with(kPatternTextPrefix)) {
        return std::nullopt;
    }
    const auto bytes = unbase64(text.substr(kPatternTextPrefix.size()));
    // The length is tested first: the checksum and every read below rely on exactly kTextBytes
    // being there.
    if (!bytes || bytes->size() != kTextBytes ||
        getLittleEndian(*bytes, kPayloadBytes, 4) != fnv1a(*bytes, kPayloadBytes)) {
        return std::nullopt;
    }
    PatternText p;
    std::copy_n(bytes->begin(), kGridBytes, p.grid.begin());
    std::size_t at = kGridBytes;
    p.settings.cursorLimit = (*bytes)[at++];
    p.settings.spawnLimit = static_cast<std::int64_t>(getLittleEndian(*bytes, at, 8));
    at += 8;
    const std::uint8_t flags = (*bytes)[at++];
    p.settings.spawnSteal = (flags & kStealFlag) != 0;
    p.settings.bypassWall = (flags & kWallFlag) != 0;
    p.lock.locked = (flags & kLockedFlag) != 0;
    p.lock.seed = getLittleEndian(*bytes, at, 8);
    at += 8;
    p.tempo = (*bytes)[at];
    // A matching checksum only shows that the bytes belong together, not that they make a usable
    // pattern, so the ranges are tested too. A spawnLimit with its top bit set has become negative
    // by the cast, and a flags byte of 8 or more holds a bit this format does not define.
    if (p.settings.cursorLimit < 1 || p.settings.cursorLimit > kMaxCursors ||
        p.settings.spawnLimit < 0 || (flags & ~(kStealFlag | kWallFlag | kLockedFlag)) != 0 ||
        p.tempo < kMinimumTempo || p.tempo > kMaximumTempo) {
        return std::nullopt;
    }
    return p;
}

// The tempo has no key here; a caller that wants it must take it from the pattern itself.
plugin::StateDictionary patternState(const PatternText& pattern) {
    plugin::StateDictionary state;
    setGridStateKeys(state, plugin::StateData(pattern.grid.begin(), pattern.grid.end()),
                     pattern.settings);
    setPatternLockKeys(state, pattern.lock);
    return state;
}

} // namespace wendlethorn::sequencer
