// One grid node as eight packed bytes, its decoded read-out, node positions and the compass.
#pragma once

#include <array>
#include <cstdint>

namespace wendlethorn::sequencer {

inline constexpr std::int64_t kGridSide = 8;
inline constexpr std::int64_t kNodeCount = kGridSide * kGridSide;
inline constexpr std::int64_t kRecordBytes = 8;
inline constexpr std::int64_t kGridBytes = kNodeCount * kRecordBytes;

// Byte offsets inside a record.
inline constexpr std::int64_t kEnabledDropByte = 0; // bit 0 enabled, bits 1-7 drop
inline constexpr std::int64_t kNoteByte = 1;
inline constexpr std::int64_t kVelocityByte = 2;
inline constexpr std::int64_t kDirectionByte = 3;
inline constexpr std::int64_t kSpawnByte = 4; // low nibble frequency, high nibble direction
inline constexpr std::int64_t kAbsorbByte = 5;
inline constexpr std::int64_t kSpeedByte = 6;
inline constexpr std::int64_t kBypassByte = 7; // bit 0 bypassed, bits 1-7 reserved

// The direction command of byte 3.
enum class DirectionCommand : std::uint8_t {
    noChange = 0,
    turnRight = 1,
    turnLeft = 2,
    reverse = 3,
    north = 4,
    south = 5,
    east = 6,
    west = 7,
    random = 8,
};

// The spawn rule of byte 4's low nibble; codes 7-15 never spawn.
enum class SpawnFrequency : std::uint8_t {
    never = 0,
    once = 1,
    everyBar = 2,
    everyTwoBars = 3,
    everyThreeBars = 4,
    everyFourBars = 5,
    onEnter = 6,
};

// Byte 4's high nibble: a compass index 0-3, or this (and any higher value) for a direction
// drawn at random for each spawn.
inline constexpr std::uint8_t kRandomSpawnDirection = 4;

// The values a node field holds, both ends included.
struct NodeFieldRange {
    std::int64_t lowest = 0;
    std::int64_t highest = 0;

    [[nodiscard]] constexpr bool contains(std::int64_t value) const noexcept {
        return value >= lowest && value <= highest;
    }
    // A byte as read from a record, lowered to the range's top if above it.
    [[nodiscard]] constexpr std::uint8_t capped(std::uint8_t value) const noexcept {
        return value > highest ? static_cast<std::uint8_t>(highest) : value;
    }
};

// The node fields' ranges, which the read-out shows and the editors' setters accept.
inline constexpr NodeFieldRange kDirectionRange{
    0, static_cast<std::int64_t>(DirectionCommand::random)};
inline constexpr NodeFieldRange kSpawnFrequencyRange{
    0, static_cast<std::int64_t>(SpawnFrequency::onEnter)};
inline constexpr NodeFieldRange kSpawnDirectionRange{0, kRandomSpawnDirection};
inline constexpr NodeFieldRange kAbsorbRange{0, 100}; // percent
inline constexpr NodeFieldRange kSpeedRange{0, 14};
inline constexpr NodeFieldRange kDropRange{0, 100};          // percent
inline constexpr NodeFieldRange kNoteRange{1, 127};          // a stored 0 means "not set"
inline constexpr NodeFieldRange kVelocityRange{1, 127};      // as stored
inline constexpr NodeFieldRange kVelocityEntryRange{0, 255}; // as the setter takes it
inline constexpr NodeFieldRange kPitchClassRange{0, 11};     // 0 = C
inline constexpr NodeFieldRange kOctaveRange{-1, 9};         // octave -1 starts at note 0

// Compass index 0-3 = North, South, East, West. Row 0 is the bottom row, so North is +1 row.
inline constexpr std::array<std::int64_t, 4> kDRow{+1, -1, 0, 0};
inline constexpr std::array<std::int64_t, 4> kDCol{0, 0, +1, -1};

// A node position; row 0 at the bottom, column 0 at the left.
struct NodeCoord {
    std::int64_t row = 0;
    std::int64_t col = 0;
    friend bool operator==(const NodeCoord&, const NodeCoord&) = default;
};

[[nodiscard]] constexpr bool isInGrid(std::int64_t row, std::int64_t col) noexcept {
    return row >= 0 && row < kGridSide && col >= 0 && col < kGridSide;
}

[[nodiscard]] constexpr std::int64_t nodeIndex(std::int64_t row, std::int64_t col) noexcept {
    return row * kGridSide + col;
}

// The eight bytes of one node, in grid order. Field accessors decode without clamping.
struct NodeRecord {
    std::array<std::uint8_t, kRecordBytes> bytes{};

    [[nodiscard]] constexpr bool enabled() const noexcept { return (bytes[0] & 1) != 0; }
    [[nodiscard]] constexpr std::uint8_t drop() const noexcept { return bytes[0] >> 1; }
    [[nodiscard]] constexpr std::uint8_t note() const noexcept { return bytes[kNoteByte]; }
    [[nodiscard]] constexpr std::uint8_t velocity() const noexcept { return bytes[kVelocityByte]; }
    [[nodiscard]] constexpr std::uint8_t direction() const noexcept {
        return bytes[kDirectionByte];
    }
    [[nodiscard]] constexpr std::uint8_t spawnFrequency() const noexcept {
        return bytes[kSpawnByte] & 0x0F;
    }
    [[nodiscard]] constexpr std::uint8_t spawnDirection() const noexcept {
        return bytes[kSpawnByte] >> 4;
    }
    [[nodiscard]] constexpr std::uint8_t absorb() const noexcept { return bytes[kAbsorbByte]; }
    [[nodiscard]] constexpr std::uint8_t speed() const noexcept { return bytes[kSpeedByte]; }
    [[nodiscard]] constexpr bool bypassed() const noexcept { return (bytes[kBypassByte] & 1) != 0; }
};
static_assert(sizeof(NodeRecord) == kRecordBytes);

// The editors' read-out of one node, normalised into the ranges the editors show.
struct NodeInfo {
    bool enabled = false;
    std::uint8_t note = 0;
    std::uint8_t velocity = 0;
    std::uint8_t direction = 0;
    std::uint8_t spawnFrequency = 0;
    std::uint8_t spawnDirection = 0;
    std::uint8_t absorb = 0;
    std::uint8_t speed = 0;
    std::uint8_t drop = 0;
    bool bypassed = false;
    friend bool operator==(const NodeInfo&, const NodeInfo&) = default;
};

// The pitch a node takes when its note byte is still 0: one semitone per row from C3.
[[nodiscard]] constexpr std::uint8_t defaultNoteForRow(std::int64_t row) noexcept {
    return static_cast<std::uint8_t>(48 + row);
}
inline constexpr std::uint8_t kDefaultVelocity = 100;

} // namespace wendlethorn::sequencer
