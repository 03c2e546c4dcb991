// Following a received MIDI beat clock.
#include "sync/MidiClockFollower.h"

#include "sync/ClockArithmetic.h"
#include "sync/MidiRealtime.h"

#include <algorithm>
#include <cmath>

namespace wendlethorn::sync {

// Turns the realtime bytes of each cycle into one PatternCue. receive() puts the offsets in order
// and changes phase and song position, clock() begins bar 0 when a waiting pattern meets a bar
// line, and both write into cue_, which finishCycle() completes with tempo and play state, hands
// out and clears. Absolute frames for the tempo estimate come from cycleStart_, which moves on
// only in finishCycle(), so that call has to follow every cycle, even one without messages.
MidiClockFollower::MidiClockFollower(double sampleRate) noexcept
    : sampleRate_(usableSampleRate(sampleRate)) {}

// cycleStart_ is kept, so absolute frames go on counting up while the estimator starts afresh.
void MidiClockFollower::reset() noexcept {
    estimator_.reset();
    phase_ = Phase::Stopped;
    running_ = false;
    resumes_ = false;
    playedAtCycleStart_ = false;
    songClock_ = 0;
    lastOffset_ = 0;
    cue_ = PatternCue{};
}

double MidiClockFollower::tempo() const noexcept {
    const double period = estimator_.framesPerClock();
    if (period <= 0.0) {
        return 0.0;
    }
    // At 48000 Hz, 1000 frames per clock give 60 × 48000 / (24 × 1000) = 120.
    const double bpm =
        kSecondsPerMinute * sampleRate_ / (static_cast<double>(kClocksPerQuarter) * period);
    return usableTempo(bpm) ? bpm : 0.0;
}

void MidiClockFollower::stopHere(std::int64_t offset) noexcept {
    if (phase_ != Phase::Playing) {
        return;
    }
    // Only a pattern that was playing when the cycle began needs a stop, and the first one is
    // kept: a later one can only end a bar 0 begun after it. The caller sets the new phase.
    if (playedAtCycleStart_) {
        if (cue_.stopOffset == kNoCue) {
            cue_.stopOffset = offset;
        }
    }
    // A bar 0 begun in this cycle and ended in it again never sounds.
    cue_.barZeroOffset = kNoCue;
}

void MidiClockFollower::clock(std::int64_t offset) noexcept {
    // Clocks feed the estimate even while the source is stopped, so a tempo can be known before
    // Start.
    estimator_.addClock(cycleStart_ + offset);
    if (!running_) {
        return;
    }
    // songClock_ still names this clock, as it is counted up last. A Continue at clock 48 lets 48
    // clocks pass and begins bar 0 on clock 96, song position 16.
    if (phase_ == Phase::Waiting && songClock_ % kClocksPerPatternBar == 0) {
        phase_ = Phase::Playing;
        cue_.barZeroOffset = offset;
        cue_.barZeroResumes = resumes_;
        cue_.barZeroSongPosition = songClock_ / kClocksPerSixteenth;
    }
    ++songClock_;
}

void MidiClockFollower::receive(const std::uint8_t* bytes, std::size_t length,
                                std::int64_t offset) noexcept {
    if (bytes == nullptr || length < 1) {
        return;
    }
    // Messages come in the order they arrived: none earlier than the one before.
    offset = std::clamp<std::int64_t>(offset, lastOffset_, kLargestOffset);
    lastOffset_ = offset;
    switch (bytes[0]) {
    case kTimingClock:
        clock(offset);
        break;
    case kStartMessage:
        stopHere(offset);
        running_ = true;
        songClock_ = 0;
        resumes_ = false;
        phase_ = Phase::Waiting;
        cue_.cause = CueCause::Start;
        break;
    case kContinueMessage:
        if (running_) {
            break;
        }
        running_ = true;
        resumes_ = true;
        phase_ = Phase::Waiting;
        cue_.cause = CueCause::Start;
        break;
    case kStopMessage:
        if (!running_) {
            break;
        }
        stopHere(offset);
        running_ = false;
        phase_ = Phase::Stopped;
        cue_.cause = CueCause::Stop;
        break;
    case kSongPositionPointer: {
        if (length < kSongPositionLength) {
            break;
        }
        // Data bytes 0x10 and 0x01 give 16 + 128 = 144 sixteenths, so 864 clocks, which is a bar
        // line (9 × 96).
        const std::int64_t sixteenths =
            static_cast<std::int64_t>(bytes[1] & kSongPositionDataMask) |
            (static_cast<std::int64_t>(bytes[2] & kSongPositionDataMask) << kSongPositionDataBits);
        songClock_ = sixteenths * kClocksPerSixteenth;
        if (running_ && phase_ == Phase::Playing) {
            stopHere(offset);
            phase_ = Phase::Waiting;
            resumes_ = true;
            cue_.cause = CueCause::Relocation;
        }
        break;
    }
    default:
        break;
    }
}

PatternCue MidiClockFollower::finishCycle(std::int64_t frameCount, double fallbackTempo) noexcept {
    PatternCue cue = cue_;
    // Offsets past the cycle's end fall on its last frame.
    const std::int64_t last = std::max<std::int64_t>(frameCount - 1, 0);
    if (cue.stopOffset != kNoCue) {
        cue.stopOffset = std::min(cue.stopOffset, last);
    }
    if (cue.barZeroOffset != kNoCue) {
        cue.barZeroOffset = std::min(cue.barZeroOffset, last);
    }
    lastOffset_ = 0;
    const double measured = tempo();
    cue.tempo =
        measured > 0.0 ? measured : (usableTempo(fallbackTempo) ? fallbackTempo : kDefaultTempo);
    cue.playing = phase_ == Phase::Playing;
    cue.waiting = phase_ == Phase::Waiting;
    cue_ = PatternCue{};
    cycleStart_ += std::clamp<std::int64_t>(frameCount, 0, kLargestOffset);
    playedAtCycleStart_ = phase_ == Phase::Playing;
    return cue;
}

} // namespace wendlethorn::sync
