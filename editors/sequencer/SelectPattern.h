// The select-by-pattern choices and the nodes each one takes.
#pragma once

#include "sequencer/NodeRecord.h"
#include "sequencer/WendlethornSequencerKernel.h"

#include <QString>

#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <vector>

namespace wendlethorn::editors {

// Codes 0-10, in menu order.
enum class SelectPattern {
    all,
    unselected,
    active,
    bypassed,
    speed,
    direction,
    spawn,
    absorb,
    rows,
    columns,
    checkerboard,
};

inline constexpr std::array<SelectPattern, 11> kSelectPatterns{
    SelectPattern::all,      SelectPattern::unselected,  SelectPattern::active,
    SelectPattern::bypassed, SelectPattern::speed,       SelectPattern::direction,
    SelectPattern::spawn,    SelectPattern::absorb,      SelectPattern::rows,
    SelectPattern::columns,  SelectPattern::checkerboard};

// The menu item's title: "All", "Unselected", ...
[[nodiscard]] QString selectPatternTitle(SelectPattern pattern);

// The pattern of a code 0-10; none for any other code.
[[nodiscard]] std::optional<SelectPattern> selectPatternFromCode(int code) noexcept;

// The nodes the pattern takes, read from the raw grid bytes, row 0 first and each row from
// column 0. `selected` holds the current selection's node indices (row * 8 + col).
// Main thread.
[[nodiscard]] std::vector<sequencer::NodeCoord>
nodesMatching(SelectPattern pattern, const sequencer::WendlethornSequencerKernel& kernel,
              const std::set<std::int64_t>& selected);

} // namespace wendlethorn::editors
