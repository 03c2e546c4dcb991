// The program's MIDI beat clock: the received clock followed, the pattern's clock sent.
#include "host/core/ClockSync.h"

#include "sync/MidiRealtime.h"

namespace wendlethorn::host {

namespace {

// Realtime messages (clock, start, continue, stop) and the song position pointer drive the
// follower; everything else the input brings is for other readers of the cycle.
[[nodiscard]] bool isClockMessage(const IncomingMidi& m) noexcept {
    return m.length >= 1 &&
           (m.bytes[0] >= sync::kTimingClock ||
            (m.bytes[0] == sync::kSongPositionPointer && m.length == sync::kSongPositionLength));
}

} // namespace

ClockSync::ClockSync(std::shared_ptr<sequencer::WendlethornSequencerKernel> kernel,
                     std::shared_ptr<HostTransport> transport,
                     std::shared_ptr<SessionClock> session) noexcept
    : kernel_(std::move(kernel)), transport_(std::move(transport)), session_(std::move(session)) {}

ClockSync::Readout ClockSync::midiClockReadout() const noexcept {
    Readout r;
    r.tempo = readTempo_.load(std::memory_order_relaxed);
    r.playing = readPlaying_.load(std::memory_order_relaxed);
    r.waiting = readWaiting_.load(std::memory_order_relaxed);
    return r;
}

void ClockSync::cycleStarts(const RenderCycle& cycle,
                            std::span<const IncomingMidi> input) noexcept {
    if (cycle.sampleRate > 0.0 && cycle.sampleRate != sampleRate_) {
        // A new rate (the output started again): clocks in frames start afresh.
        sampleRate_ = cycle.sampleRate;
        follower_ = sync::MidiClockFollower(sampleRate_);
        generator_ = sync::MidiClockGenerator(sampleRate_);
    }
    cycleStart_ = cycle.sampleTime;
    if (session_) {
        session_->cycleStarts(cycle, input);
    }
    for (const IncomingMidi& m : input) {
        if (isClockMessage(m)) {
            follower_.receive(m.bytes.data(), m.length, m.offset);
        }
    }
    readyThisCycle_ = ready_.load(std::memory_order_acquire);
    midiCue_ = follower_.finishCycle(cycle.frames, kernel_->tempo());
    readTempo_.store(follower_.tempo(), std::memory_order_relaxed);
    readPlaying_.store(midiCue_.playing, std::memory_order_relaxed);
    readWaiting_.store(midiCue_.waiting, std::memory_order_relaxed);
    playedBefore_ = readyThisCycle_ && kernel_->inPlayThrough();
    restartBefore_ = readyThisCycle_ && kernel_->restartRequested();
}

const sync::PatternCue* ClockSync::cueFor(std::int64_t sampleTime, std::int64_t frames) noexcept {
    const ClockSource source = source_.load(std::memory_order_relaxed);
    if (source == ClockSource::link) {
        return session_ ? session_->cueFor(sampleTime, frames) : nullptr;
    }
    if (source != ClockSource::midiClock) {
        return nullptr;
    }
    pieceCue_ = cuePiece(midiCue_, sampleTime == cycleStart_);
    return &pieceCue_;
}

void ClockSync::cueNotHeld() noexcept {
    if (source_.load(std::memory_order_relaxed) == ClockSource::link) {
        if (session_) {
            session_->cueNotHeld();
        }
        return;
    }
    follower_.reset();
}

sync::PatternCue ClockSync::internalCue() const noexcept {
    sync::PatternCue cue;
    if (!readyThisCycle_) {
        cue.tempo = kernel_->tempo();
        return cue;
    }
    cue.tempo = kernel_->tempoInForce();
    const bool playing = kernel_->inPlayThrough();
    // A restart waiting at the cycle's start and gone after it was taken by the play-through.
    const bool restarted =
        playedBefore_ && playing && restartBefore_ && !kernel_->restartRequested();
    if (playedBefore_ && (!playing || restarted)) {
        cue.stopOffset = 0;
        cue.cause = sync::CueCause::Stop;
    }
    if (playing && (!playedBefore_ || restarted)) {
        cue.barZeroOffset = sequencer::kPlayEdgeWarmupFrames;
        cue.cause = sync::CueCause::Start;
    }
    cue.playing = playing;
    return cue;
}

std::size_t ClockSync::cycleEnds(const RenderCycle& cycle,
                                 std::span<sync::SyncMidiMessage> out) noexcept {
    sync::PatternCue cue;
    switch (source_.load(std::memory_order_relaxed)) {
    case ClockSource::midiClock:
        cue = midiCue_;
        break;
    case ClockSource::jackTransport:
        if (const sync::PatternCue* followed = transport_ ? transport_->renderedCue() : nullptr) {
            cue = *followed;
        } else {
            cue = internalCue();
        }
        break;
    case ClockSource::link:
        cue = session_ ? session_->cycleCue() : internalCue();
        break;
    case ClockSource::internal:
        cue = internalCue();
        break;
    }
    if (session_) {
        (void)session_->cycleEnds(cycle, {});
    }
    // A bar 0 away from the song's start (a transport that rolls again from where it was moved
    // to) resumes there: Song Position Pointer and Continue, never Start, which means the top.
    if (cue.barZeroOffset != sync::kNoCue && cue.barZeroSongPosition > 0) {
        cue.barZeroResumes = true;
    }
    const bool wasRunning = generator_.running();
    const std::size_t count = generator_.render(cue, cycle.frames, out);
    dropped_.store(generator_.droppedCount(), std::memory_order_relaxed);
    const bool sending = sending_.load(std::memory_order_relaxed);
    const bool wasSending = wasSending_;
    wasSending_ = sending;
    if (sending) {
        return count;
    }
    // The clock follows the pattern all along, so that it is in step whenever it is turned on;
    // a receiver that followed it stops when it is turned off.
    if (wasSending && wasRunning && !out.empty()) {
        out[0] = sync::SyncMidiMessage{};
        out[0].bytes[0] = sync::kStopMessage;
        out[0].length = 1;
        return 1;
    }
    return 0;
}

} // namespace wendlethorn::host
