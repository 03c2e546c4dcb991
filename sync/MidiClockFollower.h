// Following a received MIDI beat clock: its tempo, and where the pattern's bar 0 falls after its
// Start, Stop, Continue and Song Position Pointer.
#pragma once

#include "sync/ClockTempoEstimator.h"
#include "sync/PatternCue.h"

#include <cstddef>
#include <cstdint>

namespace wendlethorn::sync {

// The song position counts clocks from the source's song start: Start sets it to 0, a Song
// Position Pointer to its sixteenths × 6, and every clock while the source runs moves it on by
// one. A MIDI clock carries no metre, so a bar line is every pattern bar (96 clocks) from the
// song's start. After Start or Continue the pattern waits, silent, for the first clock on a bar
// line and begins bar 0 there: after Start that is the first clock. Stop stops the pattern at the
// frame it arrives (the caller ends its notes there). A Song Position Pointer while the pattern
// plays is a relocation: the pattern stops there and resumes at the next bar line of the new
// position.
//
// Per cycle (render thread): receive() for each message the input brought in this cycle, in
// arrival order with its frame offset, then finishCycle(), whose cue the engine applies before it
// renders the cycle, as with the transport follower. The tempo is the clock's once two clocks
// have come, else the fallback.
class MidiClockFollower {
public:
    // Before rendering: the engine's sample rate in Hz (above 0).
    explicit MidiClockFollower(double sampleRate) noexcept;

    // Render thread: one message of this cycle (a realtime byte, or the three bytes of a Song
    // Position Pointer) at offset frames from the cycle's first frame. Other messages are
    // ignored.
    void receive(const std::uint8_t* bytes, std::size_t length, std::int64_t offset) noexcept;
    // Render thread: the cue for the cycle whose messages came in, which had frameCount frames;
    // the next receive() belongs to the next cycle. fallbackTempo is in quarter notes per minute.
    [[nodiscard]] PatternCue finishCycle(std::int64_t frameCount, double fallbackTempo) noexcept;

    // Before the clocks come: the frames by which offsets may come late (see
    // ClockTempoEstimator::setResolution); 1 by default, for offsets that are the events' own.
    void setTimestampResolution(double frames) noexcept { estimator_.setResolution(frames); }

    // Render thread: the clock's tempo in quarter notes per minute, 0 while unknown.
    [[nodiscard]] double tempo() const noexcept;
    // Render thread (or while no render runs): forget the source (stopped, no clocks).
    void reset() noexcept;

private:
    enum class Phase : std::uint8_t { Stopped, Waiting, Playing };

    void clock(std::int64_t offset) noexcept;
    void stopHere(std::int64_t offset) noexcept;

    double sampleRate_;
    ClockTempoEstimator estimator_;
    std::int64_t cycleStart_ = 0; // absolute frame of the present cycle's first frame
    std::int64_t lastOffset_ = 0; // the latest offset received in the present cycle
    Phase phase_ = Phase::Stopped;
    bool running_ = false; // the source runs (Start or Continue, no Stop since)
    bool resumes_ = false; // the awaited bar 0 follows a Continue or a relocation
    bool playedAtCycleStart_ = false;
    std::int64_t songClock_ = 0; // the song position of the next clock, in clocks
    PatternCue cue_;             // the present cycle's cue as its messages build it
};

} // namespace wendlethorn::sync
