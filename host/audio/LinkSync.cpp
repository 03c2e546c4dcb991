// The pattern on an Ableton Link session.
#include "host/audio/LinkSync.h"

#include <algorithm>
#include <cmath>

namespace wendlethorn::host {

namespace {

using std::chrono::microseconds;

constexpr double kMicrosecondsPerSecond = 1'000'000.0;
constexpr double kSecondsPerMinute = 60.0;
// The pattern's position as a song position: sixteenths per beat (quarter note).
constexpr double kSixteenthsPerBeat = 4.0;
// The rate of a cycle that states none.
constexpr double kFallbackRate = 48000.0;

} // namespace

LinkSync::LinkSync() noexcept = default;

// The shared pointer is cleared before the clock behind it is destroyed, so a later load finds
// null.
LinkSync::~LinkSync() {
    clock_.store(nullptr, std::memory_order_release);
    owned_.reset();
}

// The clock is created once and then kept until the destructor. Leaving the session only disables
// it, so a pointer the render thread loaded from clock_ stays valid across activations.
void LinkSync::setActive(bool on, double tempo) {
    if (on && !owned_) {
        owned_ = std::make_unique<link::LinkClock>(tempo);
        clock_.store(owned_.get(), std::memory_order_release);
    }
    // Switching off before any activation has nothing to undo.
    if (!owned_) {
        return;
    }
    // Testing isEnabled first makes a repeated call harmless: a second activation does not put the
    // starting tempo over the session's current one.
    if (on && !owned_->isEnabled()) {
        owned_->setTempoToStartWith(tempo);
        owned_->setStartStopSyncEnabled(true);
        owned_->setEnabled(true);
    } else if (!on && owned_->isEnabled()) {
        owned_->setEnabled(false);
    }
    // Stored last, so a cycle that sees active_ become true finds the clock already enabled.
    active_.store(on, std::memory_order_release);
}

// The value is stored before the counter is raised with release order, so a cycle that acquires
// the new count also sees that value or a later one. Several requests between two cycles collapse
// into one, carrying the latest value.
void LinkSync::requestPlaying(bool playing) noexcept {
    requestedPlaying_.store(playing, std::memory_order_relaxed);
    playRequests_.fetch_add(1, std::memory_order_release);
}

void LinkSync::proposeTempo(double bpm) noexcept {
    if (link::LinkClock* clock = clock_.load(std::memory_order_acquire)) {
        clock->proposeTempo(bpm);
    }
}

std::size_t LinkSync::peerCount() const noexcept {
    link::LinkClock* clock = clock_.load(std::memory_order_acquire);
    return clock != nullptr && active() ? clock->peerCount() : 0;
}

// Each field is loaded on its own, so a readout taken while cycleEnds is storing can mix two
// neighbouring cycles.
LinkSync::Readout LinkSync::readout() const noexcept {
    Readout r;
    r.tempo = readTempo_.load(std::memory_order_relaxed);
    r.playing = readPlaying_.load(std::memory_order_relaxed);
    r.waiting = readWaiting_.load(std::memory_order_relaxed);
    r.sessionPlaying = readSessionPlaying_.load(std::memory_order_relaxed);
    return r;
}

link::LinkCycleTiming LinkSync::timingOf(const RenderCycle& cycle,
                                         link::LinkClock& clock) noexcept {
    link::LinkCycleTiming timing;
    timing.sampleRate = cycle.sampleRate > 0.0 ? cycle.sampleRate : kFallbackRate;
    timing.frames = static_cast<std::uint32_t>(std::max<std::int64_t>(cycle.frames, 0));
    // Latency arrives in frames and leaves in microseconds: 480 frames at 48000 Hz give 10000.
    timing.outputLatency = microseconds(std::llround(static_cast<double>(cycle.outputLatency) *
                                                     kMicrosecondsPerSecond / timing.sampleRate));
    if (cycle.hostTime > 0) {
        timing.hostTime = microseconds(cycle.hostTime);
        return timing;
    }
    // A stream that counts its time only: Link's filter of the stream's sample times against its
    // clock, started again with each new stream.
    const double streamTime = cycle.streamTime >= 0.0
                                  ? cycle.streamTime
                                  : static_cast<double>(cycle.sampleTime) / timing.sampleRate;
    // Stream time running backwards or a new rate marks a new stream. The initial rateLast_ of 0
    // differs from every usable rate, so the first call resets the filter too.
    if (streamTime < streamTimeLast_ || timing.sampleRate != rateLast_) {
        clock.resetHostTimeFilter();
    }
    streamTimeLast_ = streamTime;
    rateLast_ = timing.sampleRate;
    timing.hostTime = clock.hostTimeAt(streamTime * timing.sampleRate);
    return timing;
}

// Begins the clock's cycle, passes on a pending play request and lets followSession fill cue_.
// cueFor then hands out that cue, and cycleEnds closes what was begun here.
void LinkSync::cycleStarts(const RenderCycle& cycle, std::span<const IncomingMidi>) noexcept {
    cue_ = sync::PatternCue{};
    cycleStart_ = cycle.sampleTime;
    link::LinkClock* clock = clock_.load(std::memory_order_acquire);
    if (clock == nullptr || !active_.load(std::memory_order_acquire) || cycle.frames < 1) {
        // Forgetting the running state makes a later activation wait for a bar line again. The
        // null cycleClock_ tells cueFor and cycleEnds that no cycle was begun.
        running_ = false;
        cycleClock_ = nullptr;
        return;
    }
    const link::LinkCycleTiming timing = timingOf(cycle, *clock);
    // Kept for the whole cycle, so cycleEnds ends the cycle begun here even if active_ changes in
    // between.
    cycleClock_ = clock;
    (void)clock->beginCycle(timing);
    const std::uint64_t requests = playRequests_.load(std::memory_order_acquire);
    if (requests != playRequestsSeen_) {
        playRequestsSeen_ = requests;
        clock->requestPlaying(requestedPlaying_.load(std::memory_order_relaxed));
    }
    followSession(clock->view(), cycle.frames, timing.sampleRate);
}

void LinkSync::followSession(const link::LinkCycleView& view, std::int64_t frames,
                             double rate) noexcept {
    cue_.tempo = view.tempo;
    // At 120 BPM and 48000 Hz this is 1/24000 beat, so a cycle of 480 frames covers 0.02 beat.
    const double beatsPerFrame = view.tempo / (kSecondsPerMinute * rate);
    if (!view.playing) {
        if (running_) {
            // The clamp needs at least one frame, which cycleStarts has checked.
            cue_.stopOffset = std::clamp<std::int64_t>(view.playStateFrame, 0, frames - 1);
            cue_.cause = sync::CueCause::Stop;
            running_ = false;
        }
        return;
    }
    if (running_) {
        const double error = view.beat - patternBeat_; // above 0: the session is ahead
        // A NaN error fails the greater-than test, so finiteness is tested separately. After the
        // relocation the code falls through to the start below, so stop and restart can share one
        // cycle.
        if (std::abs(error) > kResyncBeats || !std::isfinite(error)) {
            cue_.stopOffset = 0;
            cue_.cause = sync::CueCause::Relocation;
            running_ = false;
        } else {
            // The error is divided by the beats that pass in kCorrectionSeconds. At 120 BPM that
            // is 0.2 beat, so an error of 0.005 gives 0.025 and a tempo of 123; from 0.01 on, the
            // limit holds.
            const double correction =
                std::clamp(error / (beatsPerFrame * rate * kCorrectionSeconds), -kMaxCorrection,
                           kMaxCorrection);
            cue_.tempo = view.tempo * (1.0 + correction);
            cue_.playing = true;
            // Advances at the corrected speed, so the next cycle measures only what is left of the
            // error. In the example 480 frames add 0.0205 beat against the session's 0.02, leaving
            // 0.0045.
            patternBeat_ += beatsPerFrame * (1.0 + correction) * static_cast<double>(frames);
            return;
        }
    }
    if (!view.barLineIn(static_cast<std::uint32_t>(frames))) {
        // running_ stays false, so the next cycle looks for the bar line again.
        cue_.waiting = true;
        return;
    }
    // Bar 0 on the session's bar line; a locked pattern learns which bar of the session it is.
    const std::int64_t from = cue_.stopOffset == sync::kNoCue ? 0 : cue_.stopOffset;
    // Bar 0 may not come before the stop that a relocation placed in this same cycle.
    cue_.barZeroOffset = std::max(view.barLineFrame, from);
    // Beat 8 becomes sixteenth 32; bar lines at or before beat 0 give position 0.
    cue_.barZeroSongPosition =
        view.barLineBeat > 0.0 ? std::llround(view.barLineBeat * kSixteenthsPerBeat) : 0;
    // A restart after a jump keeps Relocation as its cause.
    if (cue_.cause == sync::CueCause::None) {
        cue_.cause = sync::CueCause::Start;
    }
    cue_.playing = true;
    running_ = true;
    // Only the frames after the bar line count: with beat 8 at frame 120 of 480, the pattern
    // reaches 8.015 at 120 BPM and 48000 Hz.
    patternBeat_ =
        view.barLineBeat + beatsPerFrame * static_cast<double>(frames - cue_.barZeroOffset);
}

// A cycle may be rendered in several pieces, and only the one at cycleStart_ is the first. The
// result lives in pieceCue_ until the next call overwrites it.
const sync::PatternCue* LinkSync::cueFor(std::int64_t sampleTime, std::int64_t) noexcept {
    if (cycleClock_ == nullptr) {
        return nullptr;
    }
    pieceCue_ = cuePiece(cue_, sampleTime == cycleStart_);
    return &pieceCue_;
}

std::size_t LinkSync::cycleEnds(const RenderCycle&, std::span<sync::SyncMidiMessage>) noexcept {
    if (cycleClock_ == nullptr) {
        readPlaying_.store(false, std::memory_order_relaxed);
        readWaiting_.store(false, std::memory_order_relaxed);
        return 0;
    }
    const link::LinkCycleView& view = cycleClock_->view();
    readTempo_.store(view.tempo, std::memory_order_relaxed);
    readSessionPlaying_.store(view.playing, std::memory_order_relaxed);
    // Read at the end of the cycle, so a cueNotHeld call made during it already counts.
    readPlaying_.store(running_, std::memory_order_relaxed);
    readWaiting_.store(view.playing && !running_, std::memory_order_relaxed);
    cycleClock_->endCycle();
    // From here until the next cycle begins, cueFor returns null.
    cycleClock_ = nullptr;
    activeCycles_.fetch_add(1, std::memory_order_relaxed);
    return 0;
}

} // namespace wendlethorn::host
