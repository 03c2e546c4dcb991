// The bodies of the fuzz targets, shared by the libFuzzer programs and the corpus replay test.
// Each takes one input's bytes and returns what went wrong, or an empty string. Crashes and
// sanitizer reports are the other kind of finding; these catch broken guarantees.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace wendlethorn::fuzz {

// Bytes as a preset file of any property-list encoding, read by the factory and the user
// rules; an accepted preset is applied to both plug-ins, and its user-preset form written as
// XML and read back.
[[nodiscard]] std::string runPresetFile(std::span<const std::uint8_t> bytes);

// A full state (first byte even: a property list; odd: a structured decoding of the bytes)
// applied to both plug-ins of a driven pipeline, a few blocks rendered, the state read back
// and applied again.
[[nodiscard]] std::string runFullState(std::span<const std::uint8_t> bytes);

// Blocks of MIDI and parameter events (any bytes, times, addresses and values) given to the
// instrument plug-in's render block; every output sample must be finite and within +-1.
[[nodiscard]] std::string runInstrumentEvents(std::span<const std::uint8_t> bytes);

// A grid, settings and a script of edits, tempo changes, transport changes and state
// restores given to the sequencer engine while it renders; its MIDI must stay well formed.
[[nodiscard]] std::string runSequencer(std::span<const std::uint8_t> bytes);

} // namespace wendlethorn::fuzz
