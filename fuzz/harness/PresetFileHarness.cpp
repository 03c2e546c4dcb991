// Fuzz body: bytes as a preset file.
#include "fuzz/harness/FuzzHarness.h"
#include "fuzz/harness/HarnessSupport.h"

#include "presets/PresetFile.h"
#include "presets/PropertyList.h"
#include "presets/UserPresetFiles.h"

#include <cmath>

namespace wendlethorn::fuzz {

using presets::Entry;
using presets::PresetFileRules;

std::string runPresetFile(std::span<const std::uint8_t> bytes) {
    auto root = presets::parsePropertyList(bytes);
    // Bytes that do not parse are an ordinary outcome for a fuzz input, so the empty string,
    // meaning no problem, is returned.
    if (!root) {
        return {};
    }
    auto factory = presets::entryFromPresetFile(root.value(), PresetFileRules::Factory);
    auto user = presets::entryFromPresetFile(root.value(), PresetFileRules::User);
    // The user rules must be the stricter set: whatever they accept, the factory rules accept too
    // and read as an equal entry. The reverse need not hold.
    if (user && !factory) {
        return "a file the user rules accept is refused by the factory rules";
    }
    if (user && !(user.value() == factory.value())) {
        return "the user and factory rules read an accepted file differently";
    }
    if (!factory) {
        return {};
    }
    const Entry& entry = factory.value();
    if (!std::isfinite(entry.tempo)) {
        return "a preset was read with a tempo that is not finite";
    }
    // Here only the factory rules accepted the file. That is taken to mean its tempo was missing
    // or unusable, so the entry must carry the default exactly.
    if (!user && entry.tempo != presets::kDefaultTempo) {
        return "a file without a usable tempo did not get tempo 120 by the factory rules";
    }

    // Applying both halves, as a preset choice does.
    auto sequencerUnit = sequencer::WendlethornSequencerAudioUnit::create();
    auto instrumentUnit = instrument::WendlethornInstrumentAudioUnit::create();
    if (!sequencerUnit || !instrumentUnit) {
        return "a plug-in could not be created";
    }
    // Each state goes into a new unit and is read back from it, so the checks judge what the
    // plug-in made of the values, not the values in the file.
    sequencerUnit.value()->setFullState(entry.sequencerState);
    instrumentUnit.value()->setFullState(entry.instrumentState);
    if (auto problem = checkSequencerState(sequencerUnit.value()->fullState()); !problem.empty()) {
        return problem;
    }
    if (auto problem = checkInstrumentState(instrumentUnit.value()->fullState());
        !problem.empty()) {
        return problem;
    }

    // Saving it as a user preset and reading that back keeps name, tempo and both states'
    // "wendlethorn" keys. Writing may refuse values the format cannot hold; that is reported
    // to the caller, not a finding.
    Entry kept = entry;
    // Both states are cut down before writing; name and tempo stay as they were read, which is
    // what the comparisons at the end rely on.
    kept.sequencerState = presets::keepWendlethornKeys(entry.sequencerState);
    kept.instrumentState = presets::keepWendlethornKeys(entry.instrumentState);
    auto xml = presets::xmlPropertyList(plugin::StateValue(presets::presetFileDictionary(kept)));
    if (!xml) {
        return {};
    }
    auto reread = presets::parsePropertyList(xml.value());
    if (!reread) {
        return "a written user preset does not parse: " + reread.error().message;
    }
    // Reading back uses the user rules, so a tempo that was lost or damaged in writing shows up as
    // a refusal instead of being replaced by the default.
    auto back = presets::entryFromPresetFile(reread.value(), PresetFileRules::User);
    if (!back) {
        return "a written user preset is refused when read back: " + back.error().message;
    }
    if (back.value().name != kept.name) {
        return "a user preset's name changed between saving and loading";
    }
    // An exact comparison: the written form of the tempo must lead back to the same double,
    // without rounding.
    if (back.value().tempo != kept.tempo) {
        return "a user preset's tempo changed between saving and loading";
    }
    return {};
}

} // namespace wendlethorn::fuzz
