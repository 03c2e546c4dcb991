// What a render to files is asked for: the preset, how long it plays and rings out, from which
// bar, with which seed, its rate, block size and MIDI channel, and the files to write.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace wendlethorn::render {

struct RenderRequest {
    std::string preset;                // factory name or number, or a preset file; empty: the
                                       // first factory preset that plays
    std::optional<double> tempo;       // overrides the preset's tempo
    std::optional<double> bars;        // play phase in bars (after the warm-up)
    std::optional<double> seconds;     // play phase in seconds
    std::optional<std::uint64_t> seed; // locks the pattern with this seed
    std::int64_t fromBar = 1;          // the first bar written; bar 1 is the first bar played
    double tailSeconds = 4.0;
    double sampleRate = 48000.0;
    std::int64_t block = 256;
    std::int64_t channel = 1; // MIDI channel 1-16 of the pattern's notes
    std::string out;
    std::string midi;
    std::string events;
};

} // namespace wendlethorn::render
