// MIDI beat clock for the pattern: 24 clocks per quarter note at exact frames of the engine's own
// frame count, with Start, Stop, Song Position Pointer and Continue.
#pragma once

#include "sync/MidiRealtime.h"
#include "sync/PatternCue.h"

#include <cstddef>
#include <cstdint>
#include <span>

namespace wendlethorn::sync {

// Clock k after bar 0 falls at the frame nearest to anchor + (k − anchorClock) × frames per
// clock, where the anchor is bar 0's frame, or the exact place of the next clock when the tempo
// last changed: a tempo change keeps the clock's phase, and no clock's frame is the sum of
// earlier rounded intervals, so there is no drift however long the clock runs or however often
// the tempo changes.
//
// At bar 0 the generator sends Start and then the first clock at the same frame (so the first
// clock after Start is bar 0); after a relocation it sends, at the new bar 0, a Song Position
// Pointer with that bar line's position, Continue and the first clock. A stop sends Stop at its
// frame after the clocks before it; nothing more until the next bar 0. Messages at one frame come
// in the order Stop, Song Position Pointer, Start or Continue, clock.
class MidiClockGenerator {
public:
    // Before rendering: the engine's sample rate in Hz (above 0).
    explicit MidiClockGenerator(double sampleRate) noexcept;

    // Render thread, once per render cycle of frameCount frames, with the cue the pattern follows
    // in it (its tempo applies from the cycle's first frame; a bar 0 offset at or past
    // frameCount is kept for the cycle it falls in). Writes the cycle's messages into out in
    // frame order and returns how many it wrote; messages beyond out's size are dropped and
    // counted.
    std::size_t render(const PatternCue& cue, std::int64_t frameCount,
                       std::span<SyncMidiMessage> out) noexcept;

    // Render thread (or while no render runs): silent, no clock pending, frame count kept.
    void reset() noexcept;

    // Render thread: whether clocks are running (bar 0 has come and no stop since).
    [[nodiscard]] bool running() const noexcept { return running_; }
    // Render thread: the engine frame at the start of the next cycle.
    [[nodiscard]] std::int64_t engineFrame() const noexcept { return engineFrame_; }
    // Render thread: messages dropped for want of room in out.
    [[nodiscard]] std::uint64_t droppedCount() const noexcept { return dropped_; }

private:
    [[nodiscard]] double framesPerClock() const noexcept;
    // The exact frame of the next clock, relative to the present cycle's first frame.
    [[nodiscard]] double nextClockAt() const noexcept;
    void retempo(double tempo) noexcept;
    void put(std::span<SyncMidiMessage> out, std::size_t& count, std::int64_t offset,
             std::uint8_t status, std::uint8_t data1 = 0, std::uint8_t data2 = 0,
             std::uint8_t length = 1) noexcept;

    double sampleRate_;
    double tempo_ = 120.0;         // quarter notes per minute
    std::int64_t engineFrame_ = 0; // the present cycle's first frame
    bool running_ = false;
    std::int64_t anchorFrame_ = 0; // whole frame of the anchor
    double anchorFraction_ = 0.0;  // and the frames after it, below one clock
    std::int64_t anchorClock_ = 0; // the clock at the anchor
    std::int64_t nextClock_ = 0;   // the next clock to send
    bool barZeroPending_ = false;
    std::int64_t barZeroFrame_ = 0; // absolute engine frame
    bool barZeroResumes_ = false;
    std::int64_t barZeroSongPosition_ = 0;
    std::uint64_t dropped_ = 0;
};

} // namespace wendlethorn::sync
