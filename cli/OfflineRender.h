// The offline render of wendlethorn-render: a preset played through both plug-ins and the
// render driver, block by block, into files written whole or not at all.
#pragma once

#include "cli/MidiFileWriter.h"
#include "cli/RenderOptions.h"

#include <functional>
#include <string>
#include <vector>

namespace wendlethorn::cli {

struct RenderSummary {
    std::string presetName;
    double tempo = 0.0;
    std::int64_t playFrames = 0;
    std::int64_t tailFrames = 0;
    std::int64_t notes = 0;
    float peak = 0.0F;
    std::vector<TimedMidi> events; // every MIDI event that reached the instrument
};

// What went wrong: exitStatus 2 for the user's input (arguments, presets, files), 1 for a
// failure of the machine (plug-in creation, writing files).
struct RenderFailure {
    int exitStatus = 2;
    std::string message;
};

struct RenderOutcome {
    std::optional<RenderSummary> summary;
    RenderFailure failure;
};

// The desktop program's tempo rule: rounded half away from zero, kept within 40-240.
[[nodiscard]] double hostTempo(double bpm);

// Lines "number<TAB>name<TAB>tempo" of the factory presets.
[[nodiscard]] std::string factoryPresetList();

// Renders and writes the files of options. progress (may be empty) gets the fraction done.
[[nodiscard]] RenderOutcome renderToFiles(const RenderOptions& options,
                                          const std::function<void(double)>& progress);

} // namespace wendlethorn::cli
