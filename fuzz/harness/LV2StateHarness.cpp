// Fuzz body: the LV2 bundle's saved-state text.
#include "fuzz/harness/LV2StateHarness.h"
#include "fuzz/harness/HarnessSupport.h"

#include "extension/InstrumentStateCodec.h"
#include "host/core/OfflineEngine.h"

#include <string_view>

namespace wendlethorn::fuzz {

std::string runLV2State(std::span<const std::uint8_t> bytes) {
    // A view of the input, not a copy. Its length is explicit, so zero bytes inside the text do
    // not end it.
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    const plugin::StateDictionary state = extension::decodeInstrumentParams(text);
    // An empty state passes and is still applied below; any other must have exactly one key, with
    // a dictionary under it.
    if (!state.empty() && (state.size() != 1 || !state.find(instrument::kInstrumentParamsKey) ||
                           !state.find(instrument::kInstrumentParamsKey)->dictionary())) {
        return "a decoded LV2 state holds more than the knob dictionary";
    }

    auto unit = allocatedInstrument(48000.0, 256);
    if (!unit) {
        return "the instrument could not be created or allocated";
    }
    unit->setFullState(state);
    host::OfflineEngine engine(unit);
    // Eight blocks of 256 frames are 2048 frames, about 43 ms at 48 kHz.
    for (int block = 0; block < 8; ++block) {
        (void)engine.render(256);
        if (auto problem = checkSamples(engine.left(), "left"); !problem.empty()) {
            return problem;
        }
        if (auto problem = checkSamples(engine.right(), "right"); !problem.empty()) {
            return problem;
        }
    }
    // Taken from the unit after rendering, not from the decoded text, so values the unit adjusts
    // on restore do not count as differences later.
    const plugin::StateDictionary back = unit->fullState();
    if (auto problem = checkInstrumentState(back); !problem.empty()) {
        return problem;
    }

    // Saved and restored again, the knobs come back as they were.
    const auto saved = extension::encodeInstrumentParams(back);
    if (!saved) {
        return "the instrument's knobs could not be encoded for LV2";
    }
    // A second, fresh unit is used: restoring into the first would hide a lost knob, since its
    // value would still be there.
    auto again = allocatedInstrument(48000.0, 256);
    if (!again) {
        return "the instrument could not be created or allocated";
    }
    again->setFullState(extension::decodeInstrumentParams(*saved));
    if (!(again->fullState() == back)) {
        return "knobs saved through the LV2 state came back different";
    }
    return {};
}

} // namespace wendlethorn::fuzz
