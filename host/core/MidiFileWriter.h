// Standard MIDI files (format 0) from events stamped with sample times, shaped the way a DAW
// expects them: on the grid from tick 0, every note closed by its own note-off, whole bars.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace wendlethorn::host {

inline constexpr int kMidiTicksPerQuarter = 960;
inline constexpr std::int64_t kMidiTicksPerBar = 4 * kMidiTicksPerQuarter; // eight eighths

// A three-byte channel message at an absolute sample time.
struct TimedMidi {
    std::int64_t sampleTime = 0;
    std::uint8_t status = 0;
    std::uint8_t data1 = 0;
    std::uint8_t data2 = 0;
};

// A three-byte channel message at a tick of the file.
struct TickedMidi {
    std::int64_t tick = 0;
    std::uint8_t status = 0;
    std::uint8_t data1 = 0;
    std::uint8_t data2 = 0;
};

// A tempo event of the file: from tick on, beats per minute.
struct MidiTempoChange {
    std::int64_t tick = 0;
    double tempo = 120.0;
};

// How sample times become ticks.
struct MidiFileTiming {
    double tempo = 120.0;              // beats per minute, written as the tempo event
    double sampleRate = 48000.0;       // Hz of the sample times
    std::int64_t originSampleTime = 0; // the sample time of tick 0: the pattern's first step
    std::optional<std::int64_t> endSampleTime; // where the recorded span ends, if known
    // Ticks taken off every converted time: a file of the later part of a span starts at 0 on
    // the same tick grid (events then before tick 0 go as those before the origin).
    std::int64_t tickOffset = 0;
};

// The bytes of a format-0 file with one track at 960 ticks per quarter note: a tempo event, the
// notes, and the end of the track at the first bar line (3840 ticks) at or after both the last
// event and the end of the span. Events must be in time order. The events become notes first:
// - a note-on of a pitch that is already sounding ends the earlier note at the same tick; two
//   note-ons of one pitch in the same tick are one note;
// - a note-off (or a note-on of velocity 0) ends the pitch's sounding note; one without a
//   sounding note is left out;
// - every note lasts at least one tick; a note still sounding after the last event ends at the
//   end of the span (or the last event's tick);
// - events before the origin are placed at tick 0; notes that would start at or after the end
//   of the span are left out (they belong to the next bar and could not last a tick);
// - other channel messages keep their ticks. At one tick, note-offs come before other messages
//   and note-ons come last.
[[nodiscard]] std::string standardMidiFile(std::span<const TimedMidi> events,
                                           const MidiFileTiming& timing);

// The same file from events already placed on ticks (in tick order), with a tempo event for
// each change (the first at tick 0; at one tick a tempo event comes before the notes) and the
// span ending at endTick, when given.
[[nodiscard]] std::string standardMidiFileOfTicks(std::span<const TickedMidi> events,
                                                  std::span<const MidiTempoChange> tempos,
                                                  std::optional<std::int64_t> endTick);

} // namespace wendlethorn::host
