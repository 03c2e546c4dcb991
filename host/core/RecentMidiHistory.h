// The last minutes of what the sequencer played: a ring the render thread fills without locks
// or allocation (the events, and where each take starts and stops and at what tempo), a history
// of takes the main thread keeps, and the history as a MIDI file.
#pragma once

#include "host/core/MidiFileWriter.h"
#include "host/core/SpscRing.h"
#include "plugin/Error.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace wendlethorn::host {

inline constexpr double kRecentMidiSeconds = 600.0;
inline constexpr std::size_t kRecentMidiRingCapacity = 16384;

// One entry of the ring: an event the sequencer sent, or a change of its play state or tempo.
struct RecentMidiRecord {
    enum class Kind : std::uint8_t {
        event,        // midi is the message
        playStarted,  // a take begins: midi.sampleTime is its first step, tempo its tempo
        playStopped,  // the take ends at midi.sampleTime
        tempoChanged, // from midi.sampleTime on the take plays at tempo
    };
    Kind kind = Kind::event;
    TimedMidi midi;
    double tempo = 0.0; // beats per minute
};

// A fixed ring of records with one writer (the render thread) and one reader (the main thread).
class RecentMidiRing {
public:
    // Main thread, before the render thread uses the ring. The capacity is rounded up to a
    // power of two.
    explicit RecentMidiRing(std::size_t capacity = kRecentMidiRingCapacity) : ring_(capacity) {}

    // Render thread: stores the event (or record), or counts it as lost and returns false when
    // the reader has fallen a whole ring behind. Never allocates, locks or waits.
    bool push(const TimedMidi& event) noexcept { return ring_.push({{}, event, 0.0}); }
    bool push(const RecentMidiRecord& record) noexcept { return ring_.push(record); }

    // Main thread: appends every stored record, oldest first, to out and frees their slots.
    // Returns how many were moved.
    std::size_t drainInto(std::vector<RecentMidiRecord>& out);
    // Main thread: the same, keeping only the events.
    std::size_t drainInto(std::vector<TimedMidi>& out);

    // Any thread: records lost because the ring was full.
    [[nodiscard]] std::uint64_t lostEvents() const noexcept { return ring_.lostCount(); }
    [[nodiscard]] std::size_t capacity() const noexcept { return ring_.capacity(); }

private:
    SpscRing<RecentMidiRecord> ring_;
};

// Render thread: tells the ring where takes start and stop and where the tempo changes, from
// the sequencer's state after each render cycle. Never allocates, locks or waits.
class RecentMidiTakeTracker {
public:
    explicit RecentMidiTakeTracker(RecentMidiRing& ring) noexcept : ring_(ring) {}

    // After the cycle that began at cycleSampleTime: whether the sequencer played in it and at
    // what tempo (BPM). A take that begins in this cycle has its first step warmupFrames later.
    void cycleRendered(std::int64_t cycleSampleTime, bool playing, double tempo,
                       std::int64_t warmupFrames) noexcept;

private:
    RecentMidiRing& ring_;
    bool playing_ = false;
    double tempo_ = 0.0;
};

// A stretch of playing from a start to a stop (main thread).
struct RecentMidiTake {
    // A tempo from a sample time on.
    struct Tempo {
        std::int64_t sampleTime = 0;
        double bpm = 0.0; // 0: not known (the tempo in force when the file is made)
    };
    std::int64_t origin = 0;         // sample time of its first step
    std::optional<std::int64_t> end; // where it stopped; none while it plays
    std::vector<Tempo> tempos;       // the first at origin
    std::vector<TimedMidi> events;   // in time order
    bool marked = false;             // started by a playStarted record (origin known)
};

// What the sequencer played in the last ten minutes of playing time (main thread only): takes
// in time order, stopped stretches left out, older parts dropped as newer ones arrive.
class RecentMidiHistory {
public:
    // sampleRate: Hz of the events' sample times. keepSeconds: how much playing time it keeps.
    explicit RecentMidiHistory(double sampleRate, double keepSeconds = kRecentMidiSeconds);

    // Moves what the ring holds into the history, then drops what lies more than keepSeconds
    // of playing time before the newest event (or before nowSampleTime, when that is later and
    // a take is playing). Events without any take record belong to one take that plays. A
    // record earlier than the one before it means the sample clock started again: what came
    // before is dropped.
    void drain(RecentMidiRing& ring, std::optional<std::int64_t> nowSampleTime = std::nullopt);

    // Every kept event, oldest first.
    [[nodiscard]] std::vector<TimedMidi> events() const;
    [[nodiscard]] const std::deque<RecentMidiTake>& takes() const noexcept { return takes_; }
    [[nodiscard]] double sampleRate() const noexcept { return sampleRate_; }
    void clear() noexcept;

private:
    void add(const RecentMidiRecord& record);
    void dropOldPlayingTime();
    [[nodiscard]] std::int64_t takeEnd(const RecentMidiTake& take) const noexcept;

    double sampleRate_;
    std::int64_t keepFrames_;
    std::deque<RecentMidiTake> takes_;
    bool stopped_ = false;           // the last take has stopped; events wait for the next
    std::vector<TimedMidi> waiting_; // events after a stop, before the next start
    std::optional<std::int64_t> lastTime_;
    std::int64_t newest_ = 0;
};

// How the history becomes a file.
struct RecentMidiExport {
    double tempo = 120.0; // beats per minute in force (for takes whose tempo is not known)
    // Sample time of the playing pattern's first step, when known: tick 0 then falls on the
    // pattern's last bar line before the first note, so the file's bars are the pattern's.
    // Without it tick 0 is the first note. Used for a history without take records.
    std::optional<std::int64_t> firstStepSampleTime;
    // Notes still sounding end here (the time of saving), when known.
    std::optional<std::int64_t> nowSampleTime;
};

// Main thread: the history as a standard MIDI file, or an error when it holds no note. Each
// take starts on the bar line before its first note with a tempo event of its own tempo (and
// one at each change within it); one bar of rest lies between a take's last bar and the next.
[[nodiscard]] plugin::Result<std::string> recentMidiFile(const RecentMidiHistory& history,
                                                         const RecentMidiExport& options);

} // namespace wendlethorn::host
