// Select-by-pattern rules.
#include "editors/sequencer/SelectPattern.h"

namespace wendlethorn::editors {

// Gives each selection rule its menu title, its numeric code and the test that picks its nodes. A
// code is looked up in kSelectPatterns to get a pattern, and nodesMatching then walks the whole
// grid and applies that pattern's test to each node. Nothing is stored or changed here, so
// applying the result is up to the caller.
QString selectPatternTitle(SelectPattern pattern) {
    switch (pattern) {
    case SelectPattern::all:
        return QStringLiteral("All");
    case SelectPattern::unselected:
        return QStringLiteral("Unselected");
    case SelectPattern::active:
        return QStringLiteral("Active");
    case SelectPattern::bypassed:
        return QStringLiteral("Bypassed");
    case SelectPattern::speed:
        return QStringLiteral("Speed");
    case SelectPattern::direction:
        return QStringLiteral("Direction");
    case SelectPattern::spawn:
        return QStringLiteral("Spawn");
    case SelectPattern::absorb:
        return QStringLiteral("Absorb");
    case SelectPattern::rows:
        return QStringLiteral("Rows");
    case SelectPattern::columns:
        return QStringLiteral("Columns");
    case SelectPattern::checkerboard:
        return QStringLiteral("Checkerboard");
    }
    // Reached only by a value that is not one of the enumerators; the title is then empty.
    return {};
}

std::optional<SelectPattern> selectPatternFromCode(int code) noexcept {
    // The range is checked while the code is still signed, because a negative number cast to
    // std::size_t would become a huge index.
    if (code < 0 || code >= static_cast<int>(kSelectPatterns.size())) {
        return std::nullopt;
    }
    return kSelectPatterns[static_cast<std::size_t>(code)];
}

// The current selection matters only to the unselected rule; the others ignore it, and the result
// is not merged with it.
std::vector<sequencer::NodeCoord> nodesMatching(SelectPattern pattern,
                                                const sequencer::WendlethornSequencerKernel& kernel,
                                                const std::set<std::int64_t>& selected) {
    std::vector<sequencer::NodeCoord> nodes;
    for (std::int64_t row = 0; row < sequencer::kGridSide; ++row) {
        for (std::int64_t col = 0; col < sequencer::kGridSide; ++col) {
            const sequencer::NodeRecord r = kernel.nodeRecord(row, col);
            // A pattern value outside the enumerators matches no case and so takes no nodes.
            bool taken = false;
            switch (pattern) {
            case SelectPattern::all:
                taken = true;
                break;
            case SelectPattern::unselected:
                // The set must be built with the same nodeIndex formula: row 2, column 3 is looked
                // up as 19.
                taken = !selected.contains(sequencer::nodeIndex(row, col));
                break;
            case SelectPattern::active:
                taken = r.enabled();
                break;
            case SelectPattern::bypassed:
                taken = r.bypassed();
                break;
            case SelectPattern::speed:
                // Zero counts as not set for this and the next three rules, so a node matches on
                // any other value.
                taken = r.speed() != 0;
                break;
            case SelectPattern::direction:
                taken = r.direction() != 0;
                break;
            case SelectPattern::spawn:
                taken = r.spawnFrequency() != 0;
                break;
            case SelectPattern::absorb:
                taken = r.absorb() != 0;
                break;
            case SelectPattern::rows:
                // Rows count from 0, so the first row is left out and the second is taken; columns
                // work the same way.
                taken = row % 2 == 1;
                break;
            case SelectPattern::columns:
                taken = col % 2 == 1;
                break;
            case SelectPattern::checkerboard:
                // Neighbours along a row or column differ by one in the sum, so they alternate:
                // (0, 1) is taken, (0, 0) and (1, 1) are not.
                taken = (row + col) % 2 == 1;
                break;
            }
            if (taken) {
                nodes.push_back({row, col});
            }
        }
    }
    return nodes;
}

} // namespace wendlethorn::editors
