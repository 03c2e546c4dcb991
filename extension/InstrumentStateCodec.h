// How the instrument's saved state travels through the LV2 state extension: the knob dictionary
// ("wendlethornInstrumentParams") as an XML property list in one string property.
#pragma once

#include "plugin/Error.h"
#include "plugin/StateValue.h"

#include <optional>
#include <string>
#include <string_view>

namespace wendlethorn::extension {

// The "wendlethornInstrumentParams" dictionary of a full state as an XML property list; nothing
// when the state has no such dictionary or it cannot be written. Main or worker thread.
[[nodiscard]] std::optional<std::string>
encodeInstrumentParams(const plugin::StateDictionary& fullState);

// The full state a stored property list stands for: { "wendlethornInstrumentParams": root }
// when the text parses to a dictionary, otherwise an empty state (which the plug-in reads as
// "every knob at its default"). Never fails. Main or worker thread.
[[nodiscard]] plugin::StateDictionary decodeInstrumentParams(std::string_view text);

} // namespace wendlethorn::extension
