// The scale table and the degree each node takes for a scale fill direction.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace wendlethorn::sequencer {

struct Scale {
    std::string name;
    std::vector<std::int64_t> intervals; // semitones from the root, ascending, starting at 0
};

// The fifteen scales in pop-up order, built on first use (thread-safe) and never changed.
[[nodiscard]] std::span<const Scale> scales();

// Labels of the eight fill directions, in pop-up order.
[[nodiscard]] std::span<const char* const> fillDirectionNames();

// Degree index of node (row, col) for fill direction 0-7; the lowest degree sits where the
// direction starts. Direction must be in range.
[[nodiscard]] std::int64_t fillDegree(std::int64_t direction, std::int64_t row,
                                      std::int64_t col) noexcept;

} // namespace wendlethorn::sequencer
