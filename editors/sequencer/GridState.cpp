// Copying the engine's grid and settings out and back in.
#include "editors/sequencer/GridState.h"

#include "plugin/StateValue.h"

#include <algorithm>
#include <cstring>

namespace wendlethorn::editors {

using sequencer::kGridSide;
using sequencer::kRecordBytes;
using sequencer::WendlethornSequencerKernel;

// Copies the grid, settings and lock out of the engine and writes such a copy back, either as a
// whole saved state or piece by piece. Both directions leave ownerState alone, so the caller has
// to fill it in and apply it.
GridState captureGridState(const WendlethornSequencerKernel& kernel) {
    GridState state;
    state.grid = GridBlock(kernel).copy();
    state.settings = kernel.settings();
    state.lock = kernel.patternLock();
    return state;
}

void restoreGridState(WendlethornSequencerKernel& kernel, const GridState& state,
                      bool restartPattern) {
    if (restartPattern) {
        // The state travels as the same kind of dictionary applyState() takes, and the return
        // skips the piecewise writes below.
        plugin::StateDictionary saved;
        sequencer::setGridStateKeys(saved, plugin::StateData(state.grid.begin(), state.grid.end()),
                                    state.settings);
        sequencer::setPatternLockKeys(saved, state.lock);
        kernel.applyState(&saved);
        return;
    }
    const GridBytes now = GridBlock(kernel).copy();
    for (std::int64_t row = 0; row < kGridSide; ++row) {
        for (std::int64_t col = 0; col < kGridSide; ++col) {
            const auto at = static_cast<std::size_t>(sequencer::nodeIndex(row, col) * kRecordBytes);
            // A node is compared and written as a whole record, so one differing byte rewrites
            // that node and equal nodes are left untouched.
            if (std::memcmp(&now[at], &state.grid[at], kRecordBytes) == 0) {
                continue;
            }
            sequencer::NodeRecord record;
            std::copy_n(&state.grid[at], kRecordBytes, record.bytes.begin());
            kernel.setNodeRecord(row, col, record);
        }
    }
    // Unlike the nodes, these values go to their setters without a comparison here.
    kernel.setCursorLimit(state.settings.cursorLimit);
    kernel.setSpawnLimit(state.settings.spawnLimit);
    kernel.setSpawnSteal(state.settings.spawnSteal);
    kernel.setBypassWall(state.settings.bypassWall);
    kernel.setPatternLock(state.lock);
}

} // namespace wendlethorn::editors
