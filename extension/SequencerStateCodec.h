// How the sequencer's saved state travels through the LV2 state extension: the grid, the four
// grid-wide settings and the lock (those keys of its full state) as an XML property list in one
// string property.
#pragma once

#include "plugin/StateValue.h"

#include <optional>
#include <string>
#include <string_view>

namespace wendlethorn::extension {

// The sequencer's keys of a full state, as an XML property list dictionary; nothing when the
// state holds none of them or it cannot be written. Main or worker thread.
[[nodiscard]] std::optional<std::string>
encodeSequencerState(const plugin::StateDictionary& fullState);

// The full state a stored property list stands for: the root dictionary's entries when the text
// parses to a dictionary, otherwise an empty state (which the sequencer reads as an empty grid
// with default settings). Never fails. Main or worker thread.
[[nodiscard]] plugin::StateDictionary decodeSequencerState(std::string_view text);

} // namespace wendlethorn::extension
