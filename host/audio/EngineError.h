// The audio engine's own errors: a message under one code.
#pragma once

#include "plugin/Error.h"

#include <string>
#include <utility>

namespace wendlethorn::host {

[[nodiscard]] inline plugin::Error engineError(std::string message) {
    return plugin::Error{plugin::ErrorCode::invalidPropertyValue, std::move(message)};
}

} // namespace wendlethorn::host
