// The fuzz body for the LV2 bundle's saved state, kept apart because only builds with the LV2
// extension have its state codec.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace wendlethorn::fuzz {

// Bytes as the text an LV2 host hands back on restore: decoded into a full state, applied to
// the instrument plug-in, a few blocks rendered; the state read back must survive the
// encoding the bundle saves it with.
[[nodiscard]] std::string runLV2State(std::span<const std::uint8_t> bytes);

} // namespace wendlethorn::fuzz
