// Standard MIDI files (format 0) from events stamped with sample times.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace wendlethorn::cli {

// A three-byte channel message at an absolute sample time.
struct TimedMidi {
    std::int64_t sampleTime = 0;
    std::uint8_t status = 0;
    std::uint8_t data1 = 0;
    std::uint8_t data2 = 0;
};

// The bytes of a format-0 file with one track: a tempo event, then the events at their times
// converted to ticks of 960 per quarter note at the given tempo and sample rate, then the end
// of the track. Events must be in time order.
[[nodiscard]] std::string standardMidiFile(std::span<const TimedMidi> events, double tempo,
                                           double sampleRate);

} // namespace wendlethorn::cli
