// Pieces the fuzz harnesses share.
#include "fuzz/harness/HarnessSupport.h"

#include "instrument/InstrumentParameters.h"
#include "sequencer/WendlethornSequencerKernel.h"

#include <array>
#include <cmath>
#include <string_view>

namespace wendlethorn::fuzz {

using plugin::StateArray;
using plugin::StateData;
using plugin::StateDate;
using plugin::StateDictionary;
using plugin::StateValue;

// Null when creation, the bus format or the allocation fails. The format and the maximum frame
// count are set before allocating, so the resources are made for those values.
std::shared_ptr<instrument::WendlethornInstrumentAudioUnit>
allocatedInstrument(double sampleRate, std::uint32_t maxFrames) {
    auto created = instrument::WendlethornInstrumentAudioUnit::create();
    if (!created) {
        return nullptr;
    }
    auto unit = created.value();
    if (!(*unit->outputBusses())[0]->setFormat(plugin::AudioFormat::standard(sampleRate, 2))) {
        return nullptr;
    }
    unit->setMaximumFramesToRender(maxFrames);
    if (!unit->allocateRenderResources()) {
        return nullptr;
    }
    return unit;
}

double pickSampleRate(FuzzInput& in) noexcept {
    // The byte wraps over the six rates: 7 gives 48000, and an exhausted input gives 44100.
    static constexpr std::array kRates{44100.0, 48000.0, 22050.0, 96000.0, 8000.0, 192000.0};
    return kRates[in.byte() % kRates.size()];
}

std::string checkSamples(std::span<const float> samples, const char* what) {
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const float s = samples[i];
        // isfinite has to be tested as well, since NaN passes both comparisons. Exactly 1 and -1
        // are accepted.
        if (!std::isfinite(s) || s > 1.0F || s < -1.0F) {
            return std::string(what) + " sample " + std::to_string(i) + " is " + std::to_string(s) +
                   ", outside [-1, 1] or not finite";
        }
    }
    return {};
}

// Tests the shape of the state only, and reports the first key that fails. Whether the values
// match what was stored is for the caller to check.
std::string checkSequencerState(const StateDictionary& state) {
    const StateValue* grid = state.find(sequencer::kGridKey);
    if (!grid || !grid->data() ||
        grid->data()->size() != static_cast<std::size_t>(sequencer::kGridBytes)) {
        return "sequencer state without a 512-byte grid";
    }
    const StateValue* cursorLimit = state.find(sequencer::kCursorLimitKey);
    const auto cursors = cursorLimit ? cursorLimit->asInteger() : std::nullopt;
    // A missing key leaves cursors empty, so the test ends before cursorLimit is dereferenced. The
    // value must also be held as an Integer, not just be readable as one.
    if (!cursors || *cursors < 1 || *cursors > 16 ||
        cursorLimit->type() != StateValue::Type::Integer) {
        return "sequencer state with a cursor limit outside 1-16";
    }
    const StateValue* spawnLimit = state.find(sequencer::kSpawnLimitKey);
    const auto spawns = spawnLimit ? spawnLimit->asInteger() : std::nullopt;
    if (!spawns || *spawns < 0 || spawnLimit->type() != StateValue::Type::Integer) {
        return "sequencer state with a negative or missing spawn limit";
    }
    // Only presence and type matter here: either Boolean value passes.
    for (const char* key : {sequencer::kSpawnStealKey, sequencer::kBypassWallKey}) {
        const StateValue* flag = state.find(key);
        if (!flag || flag->type() != StateValue::Type::Boolean) {
            return std::string("sequencer state without a Boolean ") + key;
        }
    }
    return {};
}

std::string checkInstrumentState(const StateDictionary& state) {
    const StateValue* params = state.find(instrument::kInstrumentParamsKey);
    const StateDictionary* dictionary = params ? params->dictionary() : nullptr;
    if (!dictionary) {
        return "instrument state without its parameter dictionary";
    }
    // Any number passes, whatever its range; a missing knob or one of another kind does not.
    for (const auto& p : instrument::kParameters) {
        const StateValue* value = dictionary->find(p.identifier);
        if (!value || !value->asNumber()) {
            return "instrument state without a number for " + std::string(p.identifier);
        }
    }
    return {};
}

namespace {

// The keys the harness checks, with a few others mixed in. decodeKey indexes this list, so its
// order and length decide which key an input byte selects.
constexpr std::array<std::string_view, 9> kStateKeys{
    sequencer::kGridKey,
    sequencer::kSpawnLimitKey,
    sequencer::kCursorLimitKey,
    sequencer::kSpawnStealKey,
    sequencer::kBypassWallKey,
    instrument::kInstrumentParamsKey,
    "wendlethornSomethingElse",
    "name",
    "",
};

std::string decodeKey(FuzzInput& in, std::span<const std::string_view> likely) {
    const std::uint8_t choice = in.byte();
    // Choices below 200 wrap over the likely keys: with the nine state keys, 13 gives index 4,
    // kBypassWallKey. The other 56 choices read up to 24 bytes of free text.
    if (choice < 200) {
        return std::string(likely[choice % likely.size()]);
    }
    return in.text(24);
}

StateData decodeData(FuzzInput& in) {
    std::size_t length = 0;
    // Half of the choices give the exact grid size, a quarter miss it by one byte either way, and
    // the rest give 0 to 255 bytes.
    switch (in.byte() % 4) {
    case 0:
    case 1:
        length = static_cast<std::size_t>(sequencer::kGridBytes);
        break;
    case 2:
        length = in.boolean() ? 513U : 511U;
        break;
    default:
        length = in.byte();
        break;
    }
    const auto bytes = in.take(length);
    StateData data(bytes.begin(), bytes.end());
    // take may return fewer bytes than asked for, and resize makes up the length. That happens
    // only when the input has run out, so the fill is 0: with 100 bytes left, a 512-byte grid ends
    // in 412 zeros.
    data.resize(length, in.byte());
    return data;
}

StateDictionary decodeDictionary(FuzzInput& in, int depth,
                                 std::span<const std::string_view> likelyKeys) {
    StateDictionary dictionary;
    const int count = in.byte() % 10;
    // Stops with the input, so a short one does not add entries made only of zeros.
    for (int i = 0; i < count && !in.empty(); ++i) {
        std::string key = decodeKey(in, likelyKeys);
        // The smaller depth is what ends the recursion between this function and decodeValue.
        dictionary.set(std::move(key), decodeValue(in, depth - 1));
    }
    return dictionary;
}

std::array<std::string_view, instrument::kParameters.size() + 1> knobKeys() {
    std::array<std::string_view, instrument::kParameters.size() + 1> keys{};
    for (std::size_t i = 0; i < instrument::kParameters.size(); ++i) {
        keys[i] = instrument::kParameters[i].identifier;
    }
    // One key beyond the knob identifiers, which is why the array has an extra place.
    keys.back() = "Earth";
    return keys;
}

} // namespace

StateValue decodeValue(FuzzInput& in, int depth) {
    // Kinds 7 to 9 are the containers, and depth 0 leaves them out, so nesting ends. Byte 17 gives
    // an array while depth remains (17 % 10 = 7) but a Boolean at depth 0 (17 % 7 = 3).
    const std::uint8_t kind = in.byte() % (depth > 0 ? 10 : 7);
    switch (kind) {
    case 0:
        return StateValue(in.text(32));
    case 1:
        return StateValue(in.anyInteger());
    case 2:
        return StateValue(in.anyDouble());
    case 3:
        return StateValue(in.boolean());
    case 4:
        return StateValue(decodeData(in));
    case 5:
        return StateValue(StateDate{in.anyDouble()});
    case 6:
        return StateValue(in.unit(0.0, 1.0));
    case 7: {
        StateArray array;
        const int count = in.byte() % 6;
        for (int i = 0; i < count && !in.empty(); ++i) {
            array.push_back(decodeValue(in, depth - 1));
        }
        return StateValue(std::move(array));
    }
    // Knob identifiers as likely keys give the shape of the instrument's parameter dictionary.
    case 8: {
        static const auto keys = knobKeys();
        return StateValue(decodeDictionary(in, depth, keys));
    }
    default:
        return StateValue(decodeDictionary(in, depth, kStateKeys));
    }
}

StateDictionary decodeState(FuzzInput& in) {
    // Entries are decoded at depth 3, so up to three containers can nest below the top dictionary.
    return decodeDictionary(in, 4, kStateKeys);
}

} // namespace wendlethorn::fuzz
