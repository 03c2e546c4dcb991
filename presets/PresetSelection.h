// Preset selection as both plug-ins do it: the factory list as plug-in presets, and choosing
// a preset by number (factory entries from 0, user presets below 0).
#pragma once

#include "plugin/AUAudioUnitPreset.h"
#include "plugin/Error.h"
#include "plugin/StateValue.h"
#include "presets/Entry.h"

#include <functional>
#include <optional>
#include <vector>

namespace wendlethorn::presets {

// The factory presets in list order: number = position, name = the entry's name.
[[nodiscard]] std::vector<plugin::AUAudioUnitPreset> factoryPresetList();

// Where a plug-in's half of a preset comes from: a user preset's saved state (a negative
// number), or one of the factory entry's two states.
struct PresetHalf {
    // The saved state of a user preset; an error when there is none.
    std::function<plugin::Result<plugin::StateDictionary>(const plugin::AUAudioUnitPreset&)>
        userState;
    // Which state of a factory entry belongs to this plug-in.
    plugin::StateDictionary Entry::*factoryState = nullptr;
};

// Hands the preset's state for this plug-in to `apply` and returns true; returns false, and
// applies nothing, for a user preset without a saved state or a number past the factory list.
// Main thread.
bool selectPreset(const plugin::AUAudioUnitPreset& preset, const PresetHalf& half,
                  const std::function<void(const plugin::StateDictionary&)>& apply);

} // namespace wendlethorn::presets
