// Fuzz body: full states applied to both plug-ins of a driven pipeline.
#include "fuzz/harness/FuzzHarness.h"
#include "fuzz/harness/HarnessSupport.h"

#include "host/core/OfflinePipeline.h"
#include "presets/PropertyList.h"

#include <algorithm>
#include <cmath>
#include <optional>

namespace wendlethorn::fuzz {

using plugin::StateDictionary;

namespace {

// The state to apply: a parsed property list (any root; a non-dictionary means "no state"),
// or one decoded from the bytes.
std::optional<StateDictionary> stateFrom(FuzzInput& in, bool asPropertyList) {
    // Takes everything that is left, so later reads give zeros and the block lengths drawn after
    // the restore all come out as 1 frame.
    if (asPropertyList) {
        const auto bytes = in.take(in.remaining());
        auto root = presets::parsePropertyList(bytes);
        // A list that fails to parse counts as "no state", the same as one with another root.
        if (!root || !root.value().dictionary()) {
            return std::nullopt;
        }
        return *root.value().dictionary();
    }
    // One byte value in eight gives no state. An exhausted input reads 0 and lands here too.
    if (in.byte() % 8 == 0) {
        return std::nullopt;
    }
    return decodeState(in);
}

// The grid a state without a usable grid restores to.
const plugin::StateData& clearedGridState() {
    // Taken from a real kernel given no state, not written out here, so it follows whatever the
    // kernel treats as cleared. The lambda returns a copy, which outlives k, and it runs once per
    // process.
    static const plugin::StateData grid = [] {
        sequencer::WendlethornSequencerKernel k;
        k.applyState(nullptr);
        return *k.stateDictionary().find(sequencer::kGridKey)->data();
    }();
    return grid;
}

// Renders the given number of blocks, each with a length drawn from the input, and stops at the
// first problem. An empty string means none was found.
std::string renderSome(host::OfflineEngine& engine, FuzzInput& in, int blocks) {
    for (int b = 0; b < blocks; ++b) {
        // The lower bound of 1 means a zero-frame call is never made here. At a block size of 512
        // each length uses two input bytes, because the span of 511 does not fit in one.
        const auto frames = static_cast<plugin::AUAudioFrameCount>(
            in.range(1, static_cast<std::int64_t>(engine.blockSize())));
        if (engine.render(frames) != plugin::kNoError) {
            return "the instrument refused a render call within its block size";
        }
        if (auto problem = checkSamples(engine.left(), "left"); !problem.empty()) {
            return problem;
        }
        if (auto problem = checkSamples(engine.right(), "right"); !problem.empty()) {
            return problem;
        }
    }
    return {};
}

// What the sequencer must read back after restoring `state`: each setting clamped, or its
// default when missing or unreadable; the grid when it is exactly 512 bytes of data, else the
// cleared grid.
std::string checkSequencerRestore(const std::optional<StateDictionary>& state,
                                  const StateDictionary& back, const plugin::StateData& cleared) {
    // Null both when there is no state at all and when the key is missing, so the checks below
    // treat the two alike.
    const auto find = [&state](const char* key) -> const plugin::StateValue* {
        return state ? state->find(key) : nullptr;
    };
    const auto integer = [&find](const char* key) {
        const plugin::StateValue* v = find(key);
        return v ? v->asInteger() : std::nullopt;
    };
    const auto flag = [&find](const char* key) {
        const plugin::StateValue* v = find(key);
        return v && v->asBoolean().value_or(false);
    };
    // A stored 0 gives 1, a stored 5 stays 5, and a missing or unreadable value gives kMaxCursors.
    const std::int64_t cursors = std::clamp<std::int64_t>(
        integer(sequencer::kCursorLimitKey).value_or(sequencer::kMaxCursors), 1,
        sequencer::kMaxCursors);
    // Only a lower bound: -5 gives 0, while a huge limit is expected back unchanged.
    const std::int64_t spawns =
        std::max<std::int64_t>(integer(sequencer::kSpawnLimitKey).value_or(0), 0);
    // These finds are dereferenced without a null test, so checkSequencerState must have accepted
    // `back` first.
    if (back.find(sequencer::kCursorLimitKey)->asInteger() != cursors) {
        return "the restored cursor limit is not the stored one clamped to 1-16 (or 16)";
    }
    if (back.find(sequencer::kSpawnLimitKey)->asInteger() != spawns) {
        return "the restored spawn limit is not the stored one raised to 0 (or 0)";
    }
    if (back.find(sequencer::kSpawnStealKey)->asBoolean() != flag(sequencer::kSpawnStealKey) ||
        back.find(sequencer::kBypassWallKey)->asBoolean() != flag(sequencer::kBypassWallKey)) {
        return "a restored Boolean setting is not the stored one (or false)";
    }
    const plugin::StateValue* grid = find(sequencer::kGridKey);
    // The length must match exactly: 511 or 513 bytes count as malformed, and the cleared grid is
    // then expected, not a cut or padded one.
    const bool usable = grid && grid->data() &&
                        grid->data()->size() == static_cast<std::size_t>(sequencer::kGridBytes);
    if (*back.find(sequencer::kGridKey)->data() != (usable ? *grid->data() : cleared)) {
        return usable ? "the restored grid is not the stored 512 bytes"
                      : "a missing or malformed grid did not restore as the cleared grid";
    }
    return {};
}

// What the instrument must read back: each knob's stored number as a 32-bit float, or its
// default when the number is missing.
std::string checkInstrumentRestore(const std::optional<StateDictionary>& state,
                                   const StateDictionary& back,
                                   const instrument::WendlethornInstrumentAudioUnit& unit) {
    // Null when there is no state or no parameter entry. Every knob is then expected at its
    // default.
    const plugin::StateValue* params =
        state ? state->find(instrument::kInstrumentParamsKey) : nullptr;
    const StateDictionary* stored = params ? params->dictionary() : nullptr;
    // Dereferenced below without a test, so checkInstrumentState must have accepted `back` before
    // this runs.
    const StateDictionary* values = back.find(instrument::kInstrumentParamsKey)->dictionary();
    // Walks the unit's own knobs, so a stored key that names no knob is ignored, and a stored
    // dictionary with one number leaves the others at their defaults.
    for (const auto& [identifier, fallback] : unit.defaultParameterValues) {
        const plugin::StateValue* v = stored ? stored->find(identifier) : nullptr;
        const auto number = v ? v->asNumber() : std::nullopt;
        // The stored double is narrowed before comparing: 0.1 as a double differs from 0.1F and
        // would otherwise be reported as a mismatch.
        const float expected = number ? static_cast<float>(*number) : fallback;
        const float got = static_cast<float>(*values->find(identifier)->asNumber());
        // NaN never equals itself, so a stored NaN that comes back as NaN needs its own test.
        if (!(got == expected || (std::isnan(got) && std::isnan(expected)))) {
            return "knob " + identifier + " restored as " + std::to_string(got) + ", not " +
                   std::to_string(expected);
        }
    }
    return {};
}

} // namespace

std::string runFullState(std::span<const std::uint8_t> bytes) {
    FuzzInput in(bytes);
    // In property-list mode the settings below are fixed and read no bytes. After this byte only
    // the two block lengths of the first render come before the list, which at 512 frames starts
    // at the sixth byte.
    const bool asPropertyList = in.byte() % 2 == 0;
    const double sampleRate = asPropertyList ? 44100.0 : pickSampleRate(in);
    const auto blockSize = static_cast<std::uint32_t>(asPropertyList ? 512 : in.range(1, 1024));
    const bool forDocument = !asPropertyList && in.boolean();
    const bool playing = asPropertyList || in.byte() % 4 != 0;

    auto made = host::OfflinePipeline::create();
    if (!made) {
        return "a plug-in could not be created";
    }
    host::OfflinePipeline& pipeline = *made.value();
    if (const auto failure = pipeline.prepare(sampleRate, blockSize)) {
        return "the pipeline could not be prepared: " + failure->reason;
    }
    const auto& seq = pipeline.sequencer;
    const auto& instrumentUnit = pipeline.instrument;
    seq->setPlaying(playing);
    host::OfflineEngine& engine = pipeline.engine();

    // Something playing first, so that a restore lands on a running pattern.
    if (auto problem = renderSome(engine, in, asPropertyList ? 2 : in.range(0, 3));
        !problem.empty()) {
        return problem;
    }

    // Decoded after the first render, so the bytes for those block lengths come before the state
    // in the input. Swapping the two would change what existing inputs mean.
    const std::optional<StateDictionary> state = stateFrom(in, asPropertyList);
    // Both routes are held to the same expectations below; only the setter differs.
    if (forDocument) {
        seq->setFullStateForDocument(state);
        instrumentUnit->setFullStateForDocument(state);
    } else {
        seq->setFullState(state);
        instrumentUnit->setFullState(state);
    }

    // Past the restart's warm-up, so the restored grid gets to play.
    const int blocksAfter = static_cast<int>(2 + (2048 + blockSize - 1) / blockSize);
    if (auto problem = renderSome(engine, in, blocksAfter); !problem.empty()) {
        return problem;
    }

    const StateDictionary sequencerState = seq->fullState();
    const StateDictionary instrumentState = instrumentUnit->fullState();
    // The shape checks come first because the restore checks dereference the keys these prove
    // present.
    if (auto problem = checkSequencerState(sequencerState); !problem.empty()) {
        return problem;
    }
    if (auto problem = checkInstrumentState(instrumentState); !problem.empty()) {
        return problem;
    }
    if (auto problem = checkSequencerRestore(state, sequencerState, clearedGridState());
        !problem.empty()) {
        return problem;
    }
    if (auto problem = checkInstrumentRestore(state, instrumentState, *instrumentUnit);
        !problem.empty()) {
        return problem;
    }

    // What was read back restores to itself.
    seq->setFullState(sequencerState);
    // Both units get their own output back. A value that changes on this second restore shows that
    // reading and restoring disagree, even if the first restore looked right.
    instrumentUnit->setFullState(instrumentState);
    if (!(seq->fullState() == sequencerState)) {
        return "the sequencer's read-back state does not restore to itself";
    }
    if (!(instrumentUnit->fullState() == instrumentState)) {
        return "the instrument's read-back state does not restore to itself";
    }
    // The units must still render finite samples in range after the second restore.
    return renderSome(engine, in, 2);
}

} // namespace wendlethorn::fuzz
