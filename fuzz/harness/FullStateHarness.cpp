// Fuzz body: full states applied to both plug-ins of a driven pipeline.
#include "fuzz/harness/FuzzHarness.h"
#include "fuzz/harness/HarnessSupport.h"
#include "fuzz/harness/KnownFaults.h"

#include "host/OfflineEngine.h"
#include "host/WendlethornDriver.h"
#include "presets/PropertyList.h"

#include <optional>

namespace wendlethorn::fuzz {

using plugin::StateDictionary;

namespace {

// The state to apply: a parsed property list (any root; a non-dictionary means "no state"),
// or one decoded from the bytes.
std::optional<StateDictionary> stateFrom(FuzzInput& in, bool asPropertyList) {
    if (asPropertyList) {
        const auto bytes = in.take(in.remaining());
        if (skipKnownFaults(bytes))
            return std::nullopt;
        auto root = presets::parsePropertyList(bytes);
        if (!root || !root.value().dictionary())
            return std::nullopt;
        return *root.value().dictionary();
    }
    if (in.byte() % 8 == 0)
        return std::nullopt;
    return decodeState(in);
}

std::string renderSome(host::OfflineEngine& engine, FuzzInput& in, int blocks) {
    for (int b = 0; b < blocks; ++b) {
        const auto frames = static_cast<plugin::AUAudioFrameCount>(
            in.range(1, static_cast<std::int64_t>(engine.blockSize())));
        if (engine.render(frames) != plugin::kNoError)
            return "the instrument refused a render call within its block size";
        if (auto problem = checkSamples(engine.left(), "left"); !problem.empty())
            return problem;
        if (auto problem = checkSamples(engine.right(), "right"); !problem.empty())
            return problem;
    }
    return {};
}

} // namespace

std::string runFullState(std::span<const std::uint8_t> bytes) {
    FuzzInput in(bytes);
    const bool asPropertyList = in.byte() % 2 == 0;
    const double sampleRate = asPropertyList ? 44100.0 : pickSampleRate(in);
    const auto blockSize = static_cast<std::uint32_t>(asPropertyList ? 512 : in.range(1, 1024));
    const bool forDocument = !asPropertyList && in.boolean();
    const bool playing = asPropertyList || in.byte() % 4 != 0;

    auto instrumentUnit = allocatedInstrument(sampleRate, blockSize);
    auto sequencerUnit = sequencer::WendlethornSequencerAudioUnit::create();
    if (!instrumentUnit || !sequencerUnit)
        return "a plug-in could not be created or allocated";
    auto seq = sequencerUnit.value();
    host::WendlethornDriver driver(seq, instrumentUnit);
    if (!driver.configure())
        return "the driver could not be configured";
    seq->kernel->internalPlaying.store(playing);
    host::OfflineEngine engine(instrumentUnit);

    // Something playing first, so that a restore lands on a running pattern.
    if (auto problem = renderSome(engine, in, asPropertyList ? 2 : in.range(0, 3));
        !problem.empty())
        return problem;

    const std::optional<StateDictionary> state = stateFrom(in, asPropertyList);
    if (forDocument) {
        seq->setFullStateForDocument(state);
        instrumentUnit->setFullStateForDocument(state);
    } else {
        seq->setFullState(state);
        instrumentUnit->setFullState(state);
    }

    // Past the restart's warm-up, so the restored grid gets to play.
    const int blocksAfter = static_cast<int>(2 + (2048 + blockSize - 1) / blockSize);
    if (auto problem = renderSome(engine, in, blocksAfter); !problem.empty())
        return problem;

    const StateDictionary sequencerState = seq->fullState();
    const StateDictionary instrumentState = instrumentUnit->fullState();
    if (auto problem = checkSequencerState(sequencerState); !problem.empty())
        return problem;
    if (auto problem = checkInstrumentState(instrumentState); !problem.empty())
        return problem;

    // What was read back restores to itself.
    seq->setFullState(sequencerState);
    instrumentUnit->setFullState(instrumentState);
    if (!(seq->fullState() == sequencerState))
        return "the sequencer's read-back state does not restore to itself";
    if (!(instrumentUnit->fullState() == instrumentState))
        return "the instrument's read-back state does not restore to itself";
    return renderSome(engine, in, 2);
}

} // namespace wendlethorn::fuzz
