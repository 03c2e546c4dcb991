// One render cycle of the sequencer as a followed clock's cue asks for it.
#include "sync/PatternCueRender.h"

#include "sync/ClockArithmetic.h"
#include "sync/MidiRealtime.h"

#include <algorithm>
#include <cmath>

namespace wendlethorn::sync {

namespace {

using sequencer::WendlethornSequencerKernel;

// Frames from the engine's next frame to its next bar line at the tempo in force: the frame on
// which its bar clock will start the next bar. While a start still waits, the wait.
std::int64_t framesToPatternBarLine(const WendlethornSequencerKernel& k) noexcept {
    if (k.playEdgeWarmup > 0) {
        return k.playEdgeWarmup;
    }
    const double barsPerFrame = k.tempoInForce() / (k.sampleRate * kSecondsPerMinute *
                                                    static_cast<double>(kQuartersPerPatternBar));
    if (!std::isfinite(barsPerFrame) || barsPerFrame <= 0.0) {
        return 0;
    }
    // The bar clock adds barsPerFrame on every frame and starts a bar on the frame that reaches 1.
    const double frames = std::ceil((1.0 - k.barPhase) / barsPerFrame) - 1.0;
    if (!std::isfinite(frames)) {
        return 0;
    }
    return static_cast<std::int64_t>(std::clamp(frames, 0.0, static_cast<double>(kLargestOffset)));
}

} // namespace

bool renderPatternCue(sequencer::WendlethornSequencerAudioUnit& unit, const PatternCue& cue,
                      std::int64_t sampleTime, std::int64_t frameCount) noexcept {
    WendlethornSequencerKernel& k = *unit.kernel;
    if (frameCount < 1) {
        return k.inPlayThrough() == cue.playing;
    }
    k.followHostTransport(true);
    if (std::isfinite(cue.tempo) && cue.tempo > 0.0) {
        k.hostTempo = cue.tempo;
    }
    const std::int64_t stop = cue.stopOffset == kNoCue
                                  ? kNoCue
                                  : std::clamp<std::int64_t>(cue.stopOffset, 0, frameCount - 1);
    const std::int64_t barZero =
        cue.barZeroOffset == kNoCue
            ? kNoCue
            : std::clamp<std::int64_t>(cue.barZeroOffset, std::max<std::int64_t>(stop, 0),
                                       kLargestOffset);

    std::int64_t done = 0;
    // Renders from `done` up to `end` with the engine playing or stopped.
    const auto renderTo = [&](std::int64_t end, bool playing) {
        if (end <= done) {
            return;
        }
        if (playing && k.inPlayThrough() && k.restartRequested()) {
            unit.restartAt(sampleTime + done, framesToPatternBarLine(k));
        }
        unit.midiHolder->baseSampleTime = sampleTime + done;
        k.hostPlaying = playing;
        k.process(end - done);
        done = end;
    };

    sequencer::SongPositionCatchUp& catchUp = *unit.catchUp;
    if (stop != kNoCue) {
        catchUp.cancel();
        renderTo(stop, k.inPlayThrough());
        if (barZero != stop) {
            renderTo(barZero == kNoCue ? frameCount : std::min(barZero, frameCount), false);
        }
    }
    if (barZero != kNoCue) {
        renderTo(std::min(barZero, frameCount), k.inPlayThrough());
        catchUp.cancel();
        if (k.patternLock().locked && cue.barZeroSongPosition > 0) {
            // A locked pattern plays at a song position what a play from bar 0 plays there:
            // silent until the catch-up holds one of its bar lines.
            catchUp.begin(k, sampleTime + barZero, cue.barZeroSongPosition);
        } else {
            // Bar 0 on its own frame: a wait of 0 within the cycle, or the frames left beyond it.
            unit.startAt(sampleTime + done, barZero - done);
            k.hostPlaying = true;
            renderTo(frameCount, true);
        }
    }
    if (catchUp.pending()) {
        if (cue.playing || (barZero != kNoCue && barZero >= frameCount)) {
            catchUp.follow(k);
            for (;;) {
                const std::int64_t entry = catchUp.entryFrame(k) - sampleTime;
                if (entry >= frameCount) {
                    break;
                }
                renderTo(std::max(entry, done), false);
                if (catchUp.take(k)) {
                    renderTo(frameCount, true);
                    break;
                }
            }
        } else {
            catchUp.cancel();
        }
    }
    renderTo(frameCount, cue.playing && k.inPlayThrough());

    const bool expected = cue.playing || (barZero != kNoCue && barZero >= frameCount);
    return k.inPlayThrough() == expected || (catchUp.pending() && expected);
}

} // namespace wendlethorn::sync
