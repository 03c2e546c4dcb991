// The sequencer editor's factory role: how it makes the plug-in it edits for a plug-in host.
#pragma once

#include "plugin/AudioComponentDescription.h"
#include "plugin/Error.h"
#include "sequencer/WendlethornSequencerAudioUnit.h"

#include <functional>
#include <memory>

namespace wendlethorn::editors {

// Creates the sequencer plug-in for a component description with no options, or returns the
// plug-in's own error. Main thread.
using SequencerUnitMaker =
    std::function<plugin::Result<std::shared_ptr<sequencer::WendlethornSequencerAudioUnit>>(
        const plugin::AudioComponentDescription& description)>;

// The maker used when the editor is given none: WendlethornSequencerAudioUnit::create.
[[nodiscard]] SequencerUnitMaker defaultSequencerUnitMaker();

} // namespace wendlethorn::editors
