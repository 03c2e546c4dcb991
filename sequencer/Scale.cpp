// The scale table and fill-direction degrees.
#include "sequencer/Scale.h"

#include <array>

namespace wendlethorn::sequencer {

// Serves fixed scale and direction tables as views of static storage, so the spans outlive the
// calls, and computes a node's degree by plain arithmetic. The case numbers in fillDegree are
// positions in the fillDirectionNames list, so both must keep the same order.
std::span<const Scale> scales() {
    static const std::vector<Scale> table{
        {"Major", {0, 2, 4, 5, 7, 9, 11}},
        {"Minor", {0, 2, 3, 5, 7, 8, 10}},
        {"Major Pentatonic", {0, 2, 4, 7, 9}},
        {"Minor Pentatonic", {0, 3, 5, 7, 10}},
        {"Major Arpeggio", {0, 4, 7}},
        {"Minor Arpeggio", {0, 3, 7}},
        {"Blues", {0, 3, 5, 6, 7, 10}},
        {"Dorian", {0, 2, 3, 5, 7, 9, 10}},
        {"Phrygian", {0, 1, 3, 5, 7, 8, 10}},
        {"Lydian", {0, 2, 4, 6, 7, 9, 11}},
        {"Mixolydian", {0, 2, 4, 5, 7, 9, 10}},
        {"Locrian", {0, 1, 3, 5, 6, 8, 10}},
        {"Double Harmonic", {0, 1, 4, 5, 7, 8, 11}},
        {"Phrygian Dominant", {0, 1, 4, 5, 7, 8, 10}},
        {"Chromatic", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}},
    };
    return table;
}

std::span<const char* const> fillDirectionNames() {
    static constexpr std::array<const char*, 8> names{"North", "North-East", "East", "South-East",
                                                      "South", "South-West", "West", "North-West"};
    return names;
}

// With row and col in 0-7, straight directions give 0-7 and diagonals 0-14; subtracting from 7
// counts an axis from its far end.
std::int64_t fillDegree(std::int64_t direction, std::int64_t row, std::int64_t col) noexcept {
    switch (direction) {
    case 0:
        return row;
    case 1:
        return row + col;
    case 2:
        return col;
    case 3:
        return (7 - row) + col;
    case 4:
        return 7 - row;
    case 5:
        // Both axes mirrored, (7 - row) + (7 - col): row 2, col 3 gives 9.
        return 14 - row - col;
    case 6:
        return 7 - col;
    // Direction 7, but an out-of-range value lands here too.
    default:
        return row + (7 - col);
    }
}

} // namespace wendlethorn::sequencer
