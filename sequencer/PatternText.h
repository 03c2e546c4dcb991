// A pattern as one line of text, for sharing in a chat: the grid, the four settings, the lock and
// seed, and the tempo, behind a prefix that names the format and its version.
#pragma once

#include "sequencer/NodeRecord.h"
#include "sequencer/PatternLock.h"
#include "sequencer/WendlethornSequencerKernel.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace wendlethorn::sequencer {

// The line starts with this, the format's version included.
inline constexpr std::string_view kPatternTextPrefix = "wendlethorn-pattern-1:";

struct PatternText {
    std::array<std::uint8_t, kGridBytes> grid{};
    GridSettings settings;
    PatternLock lock;
    double tempo = 120.0; // BPM, a whole number within the clock's range

    bool operator==(const PatternText&) const = default;
};

// The pattern an engine holds, at a tempo (rounded and kept in range as the clock takes it).
// Main thread.
[[nodiscard]] PatternText patternTextOf(const WendlethornSequencerKernel& kernel, double tempo);

// The line: the prefix, then the bytes in URL-safe base64 without padding. The bytes are the
// grid, cursorLimit (1 byte), spawnLimit (8 bytes, little-endian), a byte of flags (1 steal,
// 2 wall, 4 locked), the seed (8 bytes, little-endian), the tempo (1 byte) and a 32-bit FNV-1a
// checksum of all of them (little-endian).
[[nodiscard]] std::string encodePatternText(const PatternText& pattern);

// The pattern a line holds; none for anything else: another prefix or version, bad characters,
// another length, a checksum that does not match, or a value out of its range. Blanks around
// the line are ignored.
[[nodiscard]] std::optional<PatternText> decodePatternText(std::string_view text);

// The state dictionary of a pattern, as a preset's sequencer half.
[[nodiscard]] plugin::StateDictionary patternState(const PatternText& pattern);

} // namespace wendlethorn::sequencer
