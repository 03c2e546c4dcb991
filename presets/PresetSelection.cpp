// Preset selection shared by the sequencer and the instrument plug-ins.
#include "presets/PresetSelection.h"

#include "presets/WendlethornFactory.h"

namespace wendlethorn::presets {

// Lists the factory presets and applies a chosen one. The list numbers each entry by its index,
// and selectPreset uses that number as an index into the same entries, so their order ties the two
// together. Negative numbers go to the half's userState callback instead.
std::vector<plugin::AUAudioUnitPreset> factoryPresetList() {
    std::vector<plugin::AUAudioUnitPreset> list;
    const auto& entries = WendlethornFactory::entries();
    for (std::size_t i = 0; i < entries.size(); ++i) {
        list.push_back({static_cast<std::int64_t>(i), entries[i].name});
    }
    return list;
}

bool selectPreset(const plugin::AUAudioUnitPreset& preset, const PresetHalf& half,
                  const std::function<void(const plugin::StateDictionary&)>& apply) {
    if (preset.number < 0) {
        if (!half.userState) {
            return false;
        }
        const auto state = half.userState(preset);
        if (!state) {
            return false;
        }
        apply(state.value());
        return true;
    }
    const auto& entries = WendlethornFactory::entries();
    // The number is at least 0 here, so the cast cannot wrap. With 3 entries, 2 passes and 3 is
    // refused.
    if (static_cast<std::size_t>(preset.number) >= entries.size() || half.factoryState == nullptr) {
        return false;
    }
    apply(entries[static_cast<std::size_t>(preset.number)].*half.factoryState);
    return true;
}

} // namespace wendlethorn::presets
