// The sequencer's state keys (grid, settings, lock) to and from an XML property list.
#include "extension/SequencerStateCodec.h"

#include "presets/PropertyList.h"
#include "sequencer/WendlethornSequencerKernel.h"

namespace wendlethorn::extension {

// Copies only the keys listed here, so any other key of the full state is not saved; a listed key
// that is absent is skipped rather than given a default.
std::optional<std::string> encodeSequencerState(const plugin::StateDictionary& fullState) {
    plugin::StateDictionary keys;
    for (const char* key :
         {sequencer::kGridKey, sequencer::kSpawnLimitKey, sequencer::kCursorLimitKey,
          sequencer::kSpawnStealKey, sequencer::kBypassWallKey, sequencer::kLockedKey,
          sequencer::kSeedKey}) {
        if (const plugin::StateValue* v = fullState.find(key)) {
            keys.set(key, *v);
        }
    }
    if (keys.empty()) {
        return std::nullopt;
    }
    auto xml = presets::xmlPropertyList(plugin::StateValue(std::move(keys)));
    if (!xml) {
        return std::nullopt;
    }
    return std::move(xml).value();
}

plugin::StateDictionary decodeSequencerState(std::string_view text) {
    auto root = presets::parsePropertyList(text);
    if (root && root->dictionary() != nullptr) {
        // Returns a copy because the dictionary belongs to root, which ends with this function.
        // Keys are not filtered here as they are when encoding, so others are passed on.
        return *root->dictionary();
    }
    return {};
}

} // namespace wendlethorn::extension
