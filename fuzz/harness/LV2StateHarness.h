// The fuzz bodies for the LV2 bundles' saved state and the sequencer's UI messages, kept apart
// because only builds with the LV2 extension have their codecs.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace wendlethorn::fuzz {

// Bytes as the text an LV2 host hands back on restore: decoded into a full state, applied to
// the instrument plug-in, a few blocks rendered; the state read back must survive the
// encoding the bundle saves it with.
[[nodiscard]] std::string runLV2State(std::span<const std::uint8_t> bytes);

// Bytes as an atom on the LV2 sequencer's event input (or its notify output): decoded as the
// DSP decodes a UI message, without reading past the bytes; an accepted message is applied to
// an engine that renders, and written again by the message writers to decode the same.
[[nodiscard]] std::string runSequencerUIMessage(std::span<const std::uint8_t> bytes);

} // namespace wendlethorn::fuzz
