// The offline render of wendlethorn-render: a preset played through both plug-ins and the
// render driver, block by block, into files written whole or not at all.
#pragma once

#include "host/core/MidiFileWriter.h"
#include "presets/Entry.h"
#include "render/RenderRequest.h"

#include <functional>
#include <string>
#include <vector>

namespace wendlethorn::render {

struct RenderSummary {
    std::string presetName;
    double tempo = 0.0;
    std::int64_t playFrames = 0;
    std::int64_t tailFrames = 0;
    std::int64_t skipFrames = 0; // played silently before the first frame written
    std::int64_t notes = 0;
    float peak = 0.0F;
    bool rf64 = false;                   // the WAV was written as RF64 (data past 4 GiB)
    std::vector<host::TimedMidi> events; // every MIDI event that reached the instrument from the
                                         // first frame written on, timed from that frame
};

// What went wrong: exitStatus 2 for the user's input (arguments, presets, files), 1 for a
// failure of the machine (plug-in creation, writing files). A stopped render (the observer's
// progress said stop) is cancelled, with nothing written.
struct RenderFailure {
    int exitStatus = 2;
    std::string message;
    bool cancelled = false;
};

struct RenderOutcome {
    std::optional<RenderSummary> summary;
    RenderFailure failure;
};

// Lines "number<TAB>name<TAB>tempo" of the factory presets.
[[nodiscard]] std::string factoryPresetTable();

// What a render tells its caller while it runs; either may be empty. Both are called on the
// rendering thread.
struct RenderObserver {
    // A warning about the request, before the first frame is rendered, e.g. "preset 'Default'
    // has no active nodes: the render is silent".
    std::function<void(const std::string& message)> warning;
    // After each block: frames rendered so far and in all (play and tail). Returning false
    // stops the render: no file is written and the outcome is cancelled.
    std::function<bool(std::int64_t doneFrames, std::int64_t totalFrames)> progress;
};

// The frames a render plays (warm-up included) and lets ring out afterwards, from the request
// and the tempo applied. A render from a later bar plays the frames before it too, silently
// (skipFrames of them: the warm-up and the bars before), and writes what follows: playFrames
// then counts from the first frame of that bar.
struct RenderLength {
    std::int64_t playFrames = 0;
    std::int64_t tailFrames = 0;
    std::int64_t skipFrames = 0;
};
// `barStartFrame` gives the frame after the warm-up on which a bar (0: the first) begins, as the
// sequencer's clock counts it; without it bars are taken as exactly 240 x rate / tempo frames.
[[nodiscard]] RenderLength
renderLength(const RenderRequest& request, double tempo,
             const std::function<std::int64_t(std::int64_t bar)>& barStartFrame = {});

// The number of the factory preset a render without --preset plays: the first that has an
// active node (enabled, not bypassed), or 0 when none has.
[[nodiscard]] std::size_t defaultFactoryPreset();

// How messages name the output files: the command line's options, or a window's fields.
struct OutputLabels {
    std::string out = "--out";
    std::string midi = "--midi";
    std::string events = "--events";
};

// Renders and writes the files of a request. Output conflicts (a folder, two outputs naming one
// file) are refused before anything is rendered; files are written whole or not at all.
[[nodiscard]] RenderOutcome renderToFiles(const RenderRequest& request,
                                          const RenderObserver& observer);

// The same render of a preset given by its states and tempo instead of request.preset (the
// desktop program's grid, settings, knobs and tempo at the moment of export); request.tempo,
// when set, still overrides the tempo. Any thread: it makes plug-ins of its own.
[[nodiscard]] RenderOutcome renderEntryToFiles(const presets::Entry& entry,
                                               const RenderRequest& request,
                                               const RenderObserver& observer,
                                               const OutputLabels& labels = {});

} // namespace wendlethorn::render
