// The program's Link peer: the session captured and committed once per audio cycle.
#include "link/LinkClock.h"

#include <ableton/Link.hpp>
#include <ableton/link/HostTimeFilter.hpp>

#include <cmath>
#include <optional>

namespace wendlethorn::link {

namespace {

using std::chrono::microseconds;

constexpr double kMicrosecondsPerSecond = 1'000'000.0;
constexpr double kSecondsPerMinute = 60.0;

// Host times of consecutive cycles jitter around the sample clock (less so on JACK, whose cycle
// times are filtered). A bar line this close to the one reported last is the same bar line seen
// again; bar lines lie at least 240 ms apart (four beats at Link's fastest tempo).
constexpr microseconds kSameBarLine{2000};
// A bar line that the last cycle missed (its host time was early, or it was skipped) by up to
// this much is reported late, at frame 0, rather than not at all.
constexpr microseconds kLateBarLine{5000};

} // namespace

struct LinkClock::Session {
    explicit Session(double tempo) : link(tempo) {}

    ableton::Link link;
    // The session as captured by the current cycle's beginCycle (audio thread only).
    std::optional<ableton::Link::SessionState> state;
    // Keeps its points in storage reserved at construction (audio thread only).
    ableton::link::HostTimeFilter<ableton::Link::Clock> hostTimeFilter;
};

LinkClock::LinkClock(double initialTempo)
    : session_(std::make_unique<Session>(std::isfinite(initialTempo) ? initialTempo : 120.0)) {
    session_->link.setNumPeersCallback([this](std::size_t peers) {
        peerCount_.store(peers, std::memory_order_relaxed);
        peerCountChanges_.fetch_add(1, std::memory_order_relaxed);
    });
}

LinkClock::~LinkClock() {
    // Link's threads call back into this object until the peer is gone.
    session_.reset();
}

void LinkClock::setEnabled(bool enabled) {
    session_->link.enable(enabled);
}

void LinkClock::setTempoToStartWith(double bpm) {
    if (!std::isfinite(bpm) || bpm <= 0.0 || session_->link.isEnabled()) {
        return;
    }
    auto state = session_->link.captureAppSessionState();
    state.setTempo(bpm, session_->link.clock().micros());
    session_->link.commitAppSessionState(state);
}

bool LinkClock::isEnabled() const noexcept {
    return session_->link.isEnabled();
}

void LinkClock::setStartStopSyncEnabled(bool enabled) {
    session_->link.enableStartStopSync(enabled);
}

bool LinkClock::isStartStopSyncEnabled() const noexcept {
    return session_->link.isStartStopSyncEnabled();
}

std::size_t LinkClock::peerCount() const noexcept {
    return peerCount_.load(std::memory_order_relaxed);
}

std::uint64_t LinkClock::peerCountChanges() const noexcept {
    return peerCountChanges_.load(std::memory_order_relaxed);
}

void LinkClock::proposeTempo(double bpm) noexcept {
    if (std::isfinite(bpm) && bpm > 0.0) {
        proposedTempo_.store(bpm, std::memory_order_relaxed);
    }
}

microseconds LinkClock::now() const noexcept {
    return session_->link.clock().micros();
}

microseconds LinkClock::hostTimeAt(double sampleTime) noexcept {
    return session_->hostTimeFilter.sampleTimeToHostTime(sampleTime);
}

void LinkClock::resetHostTimeFilter() noexcept {
    session_->hostTimeFilter.reset();
}

const LinkCycleView& LinkClock::beginCycle(const LinkCycleTiming& timing) noexcept {
    timing_ = timing;
    if (!(timing_.sampleRate > 0.0) || !std::isfinite(timing_.sampleRate)) {
        timing_.sampleRate = LinkCycleTiming{}.sampleRate;
    }
    outputTime_ = timing_.hostTime + timing_.outputLatency;
    session_->state.emplace(session_->link.captureAudioSessionState());
    inCycle_ = true;
    changed_ = false;
    const double proposed = proposedTempo_.exchange(0.0, std::memory_order_relaxed);
    if (proposed > 0.0) {
        requestTempo(proposed);
    }
    readView();
    return view_;
}

void LinkClock::requestTempo(double bpm) noexcept {
    if (!inCycle_ || !std::isfinite(bpm) || bpm <= 0.0 || bpm == session_->state->tempo()) {
        return;
    }
    session_->state->setTempo(bpm, outputTime_);
    changed_ = true;
    readView();
}

void LinkClock::requestPlaying(bool playing) noexcept {
    if (!inCycle_ || playing == session_->state->isPlaying()) {
        return;
    }
    if (playing) {
        // Beat 0 on the next bar line of the session (here, when alone in it): the bar lines
        // reported before belong to a grid that may have moved.
        session_->state->setIsPlayingAndRequestBeatAtTime(true, outputTime_, 0.0, kQuantum);
        haveLastBarLine_ = false;
    } else {
        session_->state->setIsPlaying(false, outputTime_);
    }
    changed_ = true;
    readView();
}

void LinkClock::endCycle() noexcept {
    if (!inCycle_) {
        return;
    }
    if (changed_) {
        session_->link.commitAudioSessionState(*session_->state);
    }
    noteBarLine();
    session_->state.reset();
    inCycle_ = false;
    changed_ = false;
}

void LinkClock::readView() noexcept {
    const auto& state = *session_->state;
    const double framesPerMicrosecond = timing_.sampleRate / kMicrosecondsPerSecond;
    const auto frameAt = [&](microseconds time) {
        return std::llround(static_cast<double>((time - outputTime_).count()) *
                            framesPerMicrosecond);
    };

    view_.tempo = state.tempo();
    view_.playing = state.isPlaying();
    view_.playStateFrame = frameAt(state.timeForIsPlaying());
    view_.beat = state.beatAtTime(outputTime_, kQuantum);
    view_.phase = state.phaseAtTime(outputTime_, kQuantum);
    view_.framesPerBeat = kSecondsPerMinute / view_.tempo * timing_.sampleRate;

    // The first bar line at or after the first frame; the bar start below the beat is a whole
    // number of bars, which the subtraction may miss by a rounding step.
    double barLine = std::round((view_.beat - view_.phase) / kQuantum) * kQuantum;
    if (view_.phase > 0.0) {
        barLine += kQuantum;
    }
    auto barLineTime = state.timeAtBeat(barLine, kQuantum);
    if (haveLastBarLine_) {
        const auto sameAsLast = [&](microseconds time) {
            const auto apart = time - lastBarLineTime_;
            return apart <= kSameBarLine && apart >= -kSameBarLine;
        };
        const double previous = barLine - kQuantum;
        const auto previousTime = state.timeAtBeat(previous, kQuantum);
        if (sameAsLast(barLineTime)) {
            barLine += kQuantum;
            barLineTime = state.timeAtBeat(barLine, kQuantum);
        } else if (!sameAsLast(previousTime) && outputTime_ - previousTime <= kLateBarLine) {
            barLine = previous;
            barLineTime = previousTime;
        }
    }
    view_.barLineBeat = barLine;
    const auto barLineFrame = frameAt(barLineTime);
    view_.barLineFrame = barLineFrame > 0 ? barLineFrame : 0;
    barLineTime_ = barLineTime;
}

void LinkClock::noteBarLine() noexcept {
    if (view_.barLineIn(timing_.frames)) {
        haveLastBarLine_ = true;
        lastBarLineTime_ = barLineTime_;
    }
}

} // namespace wendlethorn::link
