// The sequencer editor's factory role: how it makes the plug-in it edits for a plug-in host.
#pragma once

#include "plugin/AUAudioUnit.h"
#include "plugin/AudioComponentDescription.h"
#include "plugin/Error.h"
#include "sequencer/WendlethornSequencerKernel.h"

#include <functional>
#include <memory>

namespace wendlethorn::editors {

// A new sequencer plug-in and the engine it owns; the editor keeps the plug-in alive and edits
// the engine.
struct SequencerUnit {
    std::shared_ptr<plugin::AUAudioUnit> audioUnit;
    sequencer::WendlethornSequencerKernel* kernel = nullptr;
};

// Creates the sequencer plug-in for a component description with no options, or returns the
// plug-in's own error. Main thread.
using SequencerUnitMaker =
    std::function<plugin::Result<SequencerUnit>(const plugin::AudioComponentDescription&)>;

} // namespace wendlethorn::editors
