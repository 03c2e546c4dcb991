// Pieces the fuzz harnesses share: building the plug-ins, checking rendered samples and
// read-back states, and turning fuzz bytes into state values.
#pragma once

#include "fuzz/harness/FuzzInput.h"
#include "instrument/WendlethornInstrumentAudioUnit.h"
#include "plugin/StateValue.h"
#include "sequencer/WendlethornSequencerAudioUnit.h"

#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace wendlethorn::fuzz {

// An instrument plug-in with render resources at the given rate and block size, or null
// when allocation is refused (which is then not a finding).
[[nodiscard]] std::shared_ptr<instrument::WendlethornInstrumentAudioUnit>
allocatedInstrument(double sampleRate, std::uint32_t maxFrames);

// One of the sample rates hosts use, picked by the input.
[[nodiscard]] double pickSampleRate(FuzzInput& in) noexcept;

// Empty when every sample is finite and within [-1, 1]; otherwise where the first bad one is.
[[nodiscard]] std::string checkSamples(std::span<const float> samples, const char* what);

// Empty when the sequencer's read-back state has the five keys with their accepted values.
[[nodiscard]] std::string checkSequencerState(const plugin::StateDictionary& state);

// Empty when the instrument's read-back state holds a number for each of the eight knobs.
[[nodiscard]] std::string checkInstrumentState(const plugin::StateDictionary& state);

// A state value decoded from the input: any kind, nested up to depth, with the keys and
// shapes the plug-ins read made likely.
[[nodiscard]] plugin::StateValue decodeValue(FuzzInput& in, int depth);

// A full-state dictionary for either plug-in, decoded from the input.
[[nodiscard]] plugin::StateDictionary decodeState(FuzzInput& in);

} // namespace wendlethorn::fuzz
