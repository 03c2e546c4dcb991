// Failures of preset and property-list operations, carried in the plug-in model's result type.
#pragma once

#include "plugin/Error.h"

#include <string>
#include <utility>

namespace wendlethorn::presets {

using plugin::Result;

// A failed read or write of a preset or property list; the message names the file or the value
// and the reason.
[[nodiscard]] inline plugin::Error presetError(std::string message) {
    return plugin::Error{plugin::ErrorCode::invalidPropertyValue, std::move(message)};
}

} // namespace wendlethorn::presets
