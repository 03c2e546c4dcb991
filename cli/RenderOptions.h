// Command-line options of wendlethorn-render and their parsing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace wendlethorn::cli {

struct RenderOptions {
    std::string preset;            // factory name or number, or a preset file; empty: the
                                   // first factory preset that plays
    std::optional<double> tempo;   // overrides the preset's tempo
    std::optional<double> bars;    // play phase in bars (after the warm-up)
    std::optional<double> seconds; // play phase in seconds
    double tailSeconds = 4.0;
    double sampleRate = 48000.0;
    std::int64_t block = 256;
    std::string out;
    std::string midi;
    std::string events;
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
