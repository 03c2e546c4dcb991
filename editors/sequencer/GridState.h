// A copy of everything a grid edit can change: the 512 grid bytes, the four grid-wide settings
// and the pattern's lock, and what the editor's owner keeps with them (the desktop program's preset
// name).
#pragma once

#include "editors/sequencer/EngineBlocks.h"
#include "sequencer/WendlethornSequencerKernel.h"

#include <string>

namespace wendlethorn::editors {

struct GridState {
    GridBytes grid{};
    sequencer::GridSettings settings;
    sequencer::PatternLock lock;
    // Opaque to the editor; empty unless the owner captures something.
    std::string ownerState;

    friend bool operator==(const GridState&, const GridState&) = default;
};

// The engine's grid, settings and lock as they stand, with no owner state. Main thread.
[[nodiscard]] GridState captureGridState(const sequencer::WendlethornSequencerKernel& kernel);

// Puts a copied state back (not the owner state). Main thread.
// Without a restart only the nodes and settings that differ are written, one byte or scalar at a
// time as the editors write them, so the sweeps play on. With a restart the state goes in the way
// a preset does, and the render thread starts the pattern again from the top.
void restoreGridState(sequencer::WendlethornSequencerKernel& kernel, const GridState& state,
                      bool restartPattern);

} // namespace wendlethorn::editors
