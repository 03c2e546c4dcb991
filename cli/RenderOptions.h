// Command-line options of wendlethorn-render and their parsing.
#pragma once

#include "render/RenderRequest.h"

#include <optional>
#include <string>
#include <vector>

namespace wendlethorn::cli {

// A render request and what only the command line asks for.
struct RenderOptions : render::RenderRequest {
    bool quiet = false; // no progress line
    bool listPresets = false;
    bool help = false;
    bool version = false;
};

// Either options or a message saying what is wrong with the arguments.
struct ParsedOptions {
    std::optional<RenderOptions> options;
    std::string error;
};

[[nodiscard]] ParsedOptions parseRenderOptions(const std::vector<std::string>& args);

[[nodiscard]] const char* renderUsage();

} // namespace wendlethorn::cli
