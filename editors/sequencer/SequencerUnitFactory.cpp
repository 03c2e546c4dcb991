// The sequencer editor's default plug-in maker.
#include "editors/sequencer/SequencerUnitFactory.h"

namespace wendlethorn::editors {

SequencerUnitMaker defaultSequencerUnitMaker() {
    return [](const plugin::AudioComponentDescription& description) {
        return sequencer::WendlethornSequencerAudioUnit::create(description, 0);
    };
}

} // namespace wendlethorn::editors
