// Preset files: the property-list form of an Entry.
#include "presets/PresetFile.h"

#include "presets/PropertyList.h"

#include <cmath>
#include <optional>

namespace wendlethorn::presets {

using plugin::StateDictionary;
using plugin::StateValue;

namespace {

// Converts preset files into Entry values and an Entry back into a dictionary. readPresetFile
// parses the file and hands the root to entryFromPresetFile, which checks for a dictionary, a name
// and a tempo in that order and fills in the rest through the two lookup helpers.
// presetFileDictionary builds the reverse under the same keys. The path is added to conversion
// errors only, since errors from readPropertyListFile already name the file.
StateDictionary dictionaryOrEmpty(const StateDictionary& root, const char* key) {
    const StateValue* value = root.find(key);
    const StateDictionary* dictionary = value ? value->dictionary() : nullptr;
    return dictionary ? *dictionary : StateDictionary{};
}

// An absent key, a non-number and a non-finite number all become nullopt, so the caller has one
// case to test.
std::optional<double> finiteTempo(const StateDictionary& root) {
    const StateValue* value = root.find(kTempoKey);
    const std::optional<double> tempo = value ? value->asNumber() : std::nullopt;
    if (tempo && std::isfinite(*tempo)) {
        return tempo;
    }
    return std::nullopt;
}

} // namespace

Result<Entry> entryFromPresetFile(const StateValue& root, PresetFileRules rules) {
    const StateDictionary* dictionary = root.dictionary();
    if (!dictionary) {
        return presetError("the root of a preset file must be a dictionary");
    }
    const StateValue* name = dictionary->find(kNameKey);
    if (!name || !name->string()) {
        return presetError("a preset file needs a text \"name\"");
    }
    const std::optional<double> tempo = finiteTempo(*dictionary);
    // Only the user rules stop here. Under the factory rules an absent, non-number, infinite or
    // NaN tempo goes on and becomes 120 through value_or below.
    if (!tempo && rules == PresetFileRules::User) {
        return presetError("a user preset file needs a number \"tempo\"");
    }
    return Entry{*name->string(), tempo.value_or(kDefaultTempo),
                 dictionaryOrEmpty(*dictionary, kSequencerKey),
                 dictionaryOrEmpty(*dictionary, kInstrumentKey)};
}

Result<Entry> readPresetFile(const std::filesystem::path& file, PresetFileRules rules) {
    auto root = readPropertyListFile(file);
    if (!root) {
        return root.error();
    }
    auto entry = entryFromPresetFile(root.value(), rules);
    if (!entry) {
        return presetError(file.string() + ": " + entry.error().message);
    }
    return entry;
}

StateDictionary presetFileDictionary(const Entry& entry) {
    return StateDictionary{
        {kVersionKey, StateValue(kPresetFileVersion)},
        {kNameKey, StateValue(entry.name)},
        {kTempoKey, StateValue(entry.tempo)},
        {kSequencerKey, StateValue(entry.sequencerState)},
        {kInstrumentKey, StateValue(entry.instrumentState)},
    };
}

} // namespace wendlethorn::presets
