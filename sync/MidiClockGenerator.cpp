// Sending MIDI beat clock at exact frames.
#include "sync/MidiClockGenerator.h"

#include "sync/ClockArithmetic.h"

#include <algorithm>
#include <cmath>

namespace wendlethorn::sync {

// Merges the cue's stop, a pending bar 0 and the running clocks into one stream of messages in
// frame order. render() first applies the tempo, then repeatedly handles whichever event is
// earliest until none is left inside the cycle, and moves engineFrame_ on at the end. Bar 0 and
// the anchor are held as absolute engine frames, so both outlast the cycle that set them, and
// nextClockAt() places each clock from the anchor, relative to the present cycle.
MidiClockGenerator::MidiClockGenerator(double sampleRate) noexcept
    : sampleRate_(usableSampleRate(sampleRate)) {}

// Sends no Stop. The anchor needs no clearing because the next bar 0 sets it anew.
void MidiClockGenerator::reset() noexcept {
    running_ = false;
    barZeroPending_ = false;
}

double MidiClockGenerator::framesPerClock() const noexcept {
    return kSecondsPerMinute * sampleRate_ / (static_cast<double>(kClocksPerQuarter) * tempo_);
}

double MidiClockGenerator::nextClockAt() const noexcept {
    // (clocks × 60 × rate) is a whole number well inside a double's exact range, so each clock's
    // place is rounded once, in the division, whatever its distance from the anchor.
    const auto clocks = static_cast<double>(nextClock_ - anchorClock_);
    return static_cast<double>(anchorFrame_ - engineFrame_) + anchorFraction_ +
           clocks * (kSecondsPerMinute * sampleRate_) /
               (static_cast<double>(kClocksPerQuarter) * tempo_);
}

// With the next clock 250 of 1000 frames away, halving the tempo keeps that quarter of an
// interval, now 500 of 2000 frames. The share left is worked out before tempo_ changes, since both
// calls in it read the old tempo.
void MidiClockGenerator::retempo(double tempo) noexcept {
    if (running_) {
        // The part of the present clock interval still to go is kept, at the new tempo.
        const double left = std::clamp(nextClockAt() / framesPerClock(), 0.0, 1.0);
        tempo_ = tempo;
        anchorFrame_ = engineFrame_;
        anchorFraction_ = left * framesPerClock();
        anchorClock_ = nextClock_;
        return;
    }
    tempo_ = tempo;
}

void MidiClockGenerator::put(std::span<SyncMidiMessage> out, std::size_t& count,
                             std::int64_t offset, std::uint8_t status, std::uint8_t data1,
                             std::uint8_t data2, std::uint8_t length) noexcept {
    // The caller's state moves on as if the message had been sent, so later clocks keep their
    // places.
    if (count == out.size()) {
        ++dropped_;
        return;
    }
    SyncMidiMessage& m = out[count++];
    m.offset = offset;
    m.bytes = {status, data1, data2};
    m.length = length;
}

std::size_t MidiClockGenerator::render(const PatternCue& cue, std::int64_t frameCount,
                                       std::span<SyncMidiMessage> out) noexcept {
    if (frameCount < 1) {
        return 0;
    }
    frameCount = std::min(frameCount, kLargestOffset);
    if (usableTempo(cue.tempo) && cue.tempo != tempo_) {
        retempo(cue.tempo);
    }

    std::size_t count = 0;
    bool stopDue = cue.stopOffset >= 0 && cue.stopOffset < frameCount;
    // A bar 0 in the cue follows the cue's stop; one left from an earlier cycle falls to it.
    const auto takeBarZero = [&](std::int64_t notBefore) {
        barZeroPending_ = true;
        barZeroFrame_ = engineFrame_ + std::clamp(cue.barZeroOffset, notBefore, kLargestOffset);
        barZeroResumes_ = cue.barZeroResumes;
        barZeroSongPosition_ = cue.barZeroSongPosition;
    };
    // With a stop due, the cue's bar 0 is taken only once the stop is handled, because the stop
    // clears whichever bar 0 is pending.
    if (!stopDue && cue.barZeroOffset >= 0) {
        takeBarZero(0);
    }

    for (;;) {
        // frameCount stands for no event in this cycle. A clock at 511.6 of 512 frames rounds to
        // 512 and waits; the next cycle finds it at -0.4 and sends it at frame 0.
        const std::int64_t clockAt =
            running_ ? std::max<std::int64_t>(nearestFrame(nextClockAt()), 0) : frameCount;
        const std::int64_t barZeroAt =
            barZeroPending_ ? std::max<std::int64_t>(barZeroFrame_ - engineFrame_, 0) : frameCount;
        const std::int64_t stopAt = stopDue ? cue.stopOffset : frameCount;
        const std::int64_t next = std::min({clockAt, barZeroAt, stopAt});
        if (next >= frameCount) {
            break;
        }
        if (stopAt == next) {
            if (running_) {
                put(out, count, next, kStopMessage);
            }
            running_ = false;
            stopDue = false;
            barZeroPending_ = false;
            if (cue.barZeroOffset >= 0) {
                takeBarZero(next);
            }
        } else if (barZeroAt == next) {
            if (barZeroResumes_) {
                const std::int64_t position =
                    std::clamp<std::int64_t>(barZeroSongPosition_, 0, kLargestSongPosition);
                put(out, count, next, kSongPositionPointer,
                    static_cast<std::uint8_t>(position & kSongPositionDataMask),
                    static_cast<std::uint8_t>((position >> kSongPositionDataBits) &
                                              kSongPositionDataMask),
                    kSongPositionLength);
                put(out, count, next, kContinueMessage);
            } else {
                put(out, count, next, kStartMessage);
            }
            barZeroPending_ = false;
            running_ = true;
            // Clock 0 now lies exactly on this frame, so the following pass sends it here, right
            // after Start or Continue.
            anchorFrame_ = engineFrame_ + next;
            anchorFraction_ = 0.0;
            anchorClock_ = 0;
            nextClock_ = 0;
        } else {
            put(out, count, next, kTimingClock);
            ++nextClock_;
        }
    }

    engineFrame_ += frameCount;
    return count;
}

} // namespace wendlethorn::sync
