// Preset files: the property-list form of an Entry, read by the factory or the user rules.
#pragma once

#include "plugin/StateValue.h"
#include "presets/Entry.h"
#include "presets/PresetError.h"

#include <cstdint>
#include <filesystem>
#include <string>

namespace wendlethorn::presets {

// Keys of a preset file's root dictionary.
inline constexpr const char* kNameKey = "name";
inline constexpr const char* kTempoKey = "tempo";
inline constexpr const char* kSequencerKey = "sequencer";
inline constexpr const char* kInstrumentKey = "instrument";
inline constexpr const char* kVersionKey = "version";
inline constexpr std::int64_t kPresetFileVersion = 1;

// How strictly a preset file is read. Both need a root dictionary with a text "name"; a
// missing or non-dictionary "sequencer" or "instrument" reads as an empty state either way.
enum class PresetFileRules {
    Factory, // a missing or non-number "tempo" reads as 120
    User,    // a missing or non-number "tempo" rejects the file
};

// Turns a parsed preset file into an Entry. A tempo that is not a finite number counts as
// missing: it could only reach the host's tempo field as garbage. "version" is not read.
[[nodiscard]] Result<Entry> entryFromPresetFile(const plugin::StateValue& root,
                                                PresetFileRules rules);

// Reads and parses a preset file of any property-list encoding. Main or worker thread.
[[nodiscard]] Result<Entry> readPresetFile(const std::filesystem::path& file,
                                           PresetFileRules rules);

// The root dictionary a preset file is written as: "version" 1, "name", "tempo" (a real),
// "sequencer", "instrument"; states are stored unchanged.
[[nodiscard]] plugin::StateDictionary presetFileDictionary(const Entry& entry);

} // namespace wendlethorn::presets
