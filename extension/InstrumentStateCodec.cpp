// The knob dictionary to and from an XML property list.
#include "extension/InstrumentStateCodec.h"

#include "instrument/WendlethornInstrumentAudioUnit.h"
#include "presets/PropertyList.h"

namespace wendlethorn::extension {

// Converts between the unit's full state and XML text, carrying only the entry under
// kInstrumentParamsKey.
std::optional<std::string> encodeInstrumentParams(const plugin::StateDictionary& fullState) {
    const plugin::StateValue* params = fullState.find(instrument::kInstrumentParamsKey);
    if (params == nullptr || params->dictionary() == nullptr) {
        return std::nullopt;
    }
    auto xml = presets::xmlPropertyList(*params);
    if (!xml) {
        return std::nullopt;
    }
    return std::move(xml).value();
}

plugin::StateDictionary decodeInstrumentParams(std::string_view text) {
    plugin::StateDictionary state;
    auto root = presets::parsePropertyList(text);
    // Text that does not parse, or whose root is not a dictionary, such as an array, yields an
    // empty state without the key.
    if (root && root->dictionary() != nullptr) {
        state.set(instrument::kInstrumentParamsKey, std::move(root).value());
    }
    return state;
}

} // namespace wendlethorn::extension
