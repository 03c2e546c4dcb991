// The last minutes of what the sequencer sent: a ring the render thread fills without locks or
// allocation, a history the main thread keeps, and the history as a MIDI file.
#pragma once

#include "host/MidiFileWriter.h"
#include "host/SpscRing.h"
#include "plugin/Error.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace wendlethorn::host {

inline constexpr double kRecentMidiSeconds = 600.0;
inline constexpr std::size_t kRecentMidiRingCapacity = 16384;

// A fixed ring of events with one writer (the render thread) and one reader (the main thread).
class RecentMidiRing {
public:
    // Main thread, before the render thread uses the ring. The capacity is rounded up to a
    // power of two.
    explicit RecentMidiRing(std::size_t capacity = kRecentMidiRingCapacity) : ring_(capacity) {}

    // Render thread: stores the event, or counts it as lost and returns false when the reader
    // has fallen a whole ring behind. Never allocates, locks or waits.
    bool push(const TimedMidi& event) noexcept { return ring_.push(event); }

    // Main thread: appends every stored event, oldest first, to out and frees their slots.
    // Returns how many were moved.
    std::size_t drainInto(std::vector<TimedMidi>& out);

    // Any thread: events lost because the ring was full.
    [[nodiscard]] std::uint64_t lostEvents() const noexcept { return ring_.lostCount(); }
    [[nodiscard]] std::size_t capacity() const noexcept { return ring_.capacity(); }

private:
    SpscRing<TimedMidi> ring_;
};

// What the sequencer sent in the last ten minutes (main thread only): events in time order,
// older ones dropped as newer ones arrive.
class RecentMidiHistory {
public:
    // sampleRate: Hz of the events' sample times. keepSeconds: how far back the history reaches.
    explicit RecentMidiHistory(double sampleRate, double keepSeconds = kRecentMidiSeconds);

    // Moves what the ring holds into the history, then drops events older than keepSeconds
    // before the newest event (or before nowSampleTime, when that is later). An event earlier
    // than the one before it means the sample clock started again: what came before is dropped.
    void drain(RecentMidiRing& ring, std::optional<std::int64_t> nowSampleTime = std::nullopt);

    [[nodiscard]] std::span<const TimedMidi> events() const noexcept {
        return std::span(events_).subspan(first_);
    }
    [[nodiscard]] double sampleRate() const noexcept { return sampleRate_; }
    void clear() noexcept;

private:
    void dropBefore(std::int64_t sampleTime);

    double sampleRate_;
    std::int64_t keepFrames_;
    std::vector<TimedMidi> events_;
    std::size_t first_ = 0; // events_[0, first_) are dropped and wait to be compacted away
};

// How the history becomes a file.
struct RecentMidiExport {
    double tempo = 120.0; // beats per minute in force
    // Sample time of the playing pattern's first step, when known: tick 0 then falls on the
    // pattern's last bar line before the first note, so the file's bars are the pattern's.
    // Without it tick 0 is the first note.
    std::optional<std::int64_t> firstStepSampleTime;
    // Notes still sounding end here (the time of saving), when known.
    std::optional<std::int64_t> nowSampleTime;
};

// Main thread: the history as a standard MIDI file, or an error when it holds no note.
[[nodiscard]] plugin::Result<std::string> recentMidiFile(const RecentMidiHistory& history,
                                                         const RecentMidiExport& options);

} // namespace wendlethorn::host
