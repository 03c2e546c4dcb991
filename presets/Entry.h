// The preset record: one musical setting of the whole system.
#pragma once

#include "plugin/StateValue.h"

#include <string>

namespace wendlethorn::presets {

// Tempo of "Default" and of a factory file that gives none, in beats per minute.
inline constexpr double kDefaultTempo = 120.0;

// A preset: a name, a tempo and the full states of both plug-ins. A plain value, copied freely
// (the state dictionaries share their payloads).
struct Entry {
    std::string name;
    double tempo = kDefaultTempo; // beats per minute
    plugin::StateDictionary sequencerState;
    plugin::StateDictionary instrumentState;

    friend bool operator==(const Entry&, const Entry&) = default;
};

} // namespace wendlethorn::presets
