// Following an outside transport's bar lines.
#include "sync/BarLineFollower.h"

#include "sync/ClockArithmetic.h"
#include "sync/MidiRealtime.h"

#include <algorithm>
#include <cmath>

namespace wendlethorn::sync {

namespace {
// A metre whose beat unit or beats per bar goes beyond these limits is not used: gridOf then drops
// the bar/beat position as well and the bars are counted from frame 0.
constexpr double kLargestBeatUnit = 1024.0;
constexpr double kSixteenthsPerWholeNote = 16.0;
constexpr double kLargestBeatsPerBar = 1024.0;
// A position this close to a bar's start is on its bar line.
constexpr double kOnLineBeats = 1e-9;
// Frame rounding of the source's own arithmetic, allowed on top of its tick.
constexpr double kFrameSlack = 0.5;
// Beats by which a continuous transport's position may stray before it counts as a jump: two of
// its ticks and two frames.
constexpr double kJumpTicks = 2.0;
constexpr double kJumpFrames = 2.0;
// Transport frames are taken within this (some 24 million years at 48 kHz).
constexpr std::int64_t kLargestTransportFrame = std::int64_t{1} << 55;

// The transport's whole bar and the beat within it, the beat brought into 0 … beatsPerBar.
struct BarAndBeat {
    double bar = 0.0;
    double beat = 0.0;
};
// In a bar of 4, beat 5 of bar 2 becomes beat 1 of bar 3, and beat -1 of bar 2 becomes beat 3 of
// bar 1. beatsPerBar must be above 0, which gridOf has checked wherever hasBarBeat is set.
[[nodiscard]] BarAndBeat barAndBeat(const TransportCycle& t, double beatsPerBar) noexcept {
    BarAndBeat b{std::floor(t.bar), t.barBeat};
    if (b.beat < 0.0 || b.beat >= beatsPerBar) {
        const double bars = std::floor(b.beat / beatsPerBar);
        b.bar += bars;
        b.beat -= bars * beatsPerBar;
    }
    return b;
}

// The song position (sixteenths) of a bar's first beat; a beat of unit u is 16 / u sixteenths.
[[nodiscard]] std::int64_t songPositionOfBar(double bar, double beatsPerBar,
                                             double beatUnit) noexcept {
    // Bar 2 in 7/8 starts at 2 × 7 × 16 / 8 = 28 sixteenths. Bars before 0 count as bar 0, and the
    // cap keeps the value within what llround can return.
    return std::llround(
        std::min(std::max(bar, 0.0) * beatsPerBar * kSixteenthsPerWholeNote / beatUnit, 1e15));
}

} // namespace

BarLineFollower::BarLineFollower(double sampleRate) noexcept
    : sampleRate_(usableSampleRate(sampleRate)) {}

// The expected frame and beat and the previous frame count may stay as they are: they are read
// after a rolling cycle has set them anew.
void BarLineFollower::reset() noexcept {
    phase_ = Phase::Stopped;
    resumes_ = false;
    seenRolling_ = false;
    haveBounds_ = false;
    previous_ = Grid{};
}

// One unusable field among tempo, metre and position discards the whole bar/beat position. The
// beat fields then stay 0, so hasBarBeat must be tested before anything divides by framesPerBeat.
BarLineFollower::Grid BarLineFollower::gridOf(const TransportCycle& t,
                                              double fallbackTempo) const noexcept {
    Grid g;
    const bool tempoKnown = usableTempo(t.beatsPerMinute);
    const bool metreKnown = std::isfinite(t.beatsPerBar) && t.beatsPerBar > 0.0 &&
                            t.beatsPerBar <= kLargestBeatsPerBar && std::isfinite(t.beatUnit) &&
                            t.beatUnit >= 1.0 && t.beatUnit <= kLargestBeatUnit;
    if (t.hasBarBeat && tempoKnown && metreKnown && std::isfinite(t.bar) &&
        std::isfinite(t.barBeat)) {
        g.hasBarBeat = true;
        // 90 eighth-note beats a minute give 90 × 4 / 8 = 45 quarter notes a minute. framesPerBeat
        // below keeps to the transport's own beats, since its positions count those.
        g.tempo = t.beatsPerMinute * static_cast<double>(kQuartersPerPatternBar) / t.beatUnit;
        g.framesPerBeat = kSecondsPerMinute * sampleRate_ / t.beatsPerMinute;
        g.beatsPerBar = t.beatsPerBar;
        g.beatUnit = t.beatUnit;
        g.resolution = std::isfinite(t.beatResolution) && t.beatResolution > 0.0 &&
                               t.beatResolution < t.beatsPerBar
                           ? t.beatResolution
                           : 0.0;
        g.jitter = std::isfinite(t.beatJitter) && t.beatJitter > 0.0 && t.beatJitter < t.beatsPerBar
                       ? t.beatJitter
                       : 0.0;
        return g;
    }
    if (tempoKnown) {
        g.tempo = t.beatsPerMinute;
    } else {
        g.tempo = usableTempo(fallbackTempo) ? fallbackTempo : kDefaultTempo;
    }
    return g;
}

// Compares this cycle with what follow() stored at the end of the last one, so it holds good only
// when that cycle rolled.
bool BarLineFollower::jumped(const TransportCycle& t, const Grid& g) const noexcept {
    if (t.frame != expectedFrame_ || g.hasBarBeat != previous_.hasBarBeat) {
        return true;
    }
    if (!g.hasBarBeat) {
        // The bar lines run from frame 0 at the tempo: a new tempo moves all of them.
        return g.tempo != previous_.tempo;
    }
    if (g.beatsPerBar != previous_.beatsPerBar || g.beatUnit != previous_.beatUnit) {
        return false; // a new metre renumbers the beats; its bars go on from here
    }
    const double beat = t.bar * g.beatsPerBar + t.barBeat;
    // Either cycle's position may have been rounded, so the coarser tick counts. With 1920 ticks
    // and 24000 frames per beat, and no jitter, 2 / 1920 + 2 / 24000 beats are allowed, or 27
    // frames.
    const double allowed = kJumpTicks * std::max(g.resolution, previous_.resolution) +
                           std::max(g.jitter, previous_.jitter) + kJumpFrames / g.framesPerBeat;
    return std::fabs(beat - expectedBeat_) > allowed;
}

// Each waiting cycle yields an interval of frames that holds the bar line. It is narrowed by the
// intervals of earlier cycles, and its middle is taken as the line.
std::int64_t BarLineFollower::locateBarLine(const TransportCycle& t, const Grid& g,
                                            std::int64_t frameCount,
                                            std::int64_t& songPosition) noexcept {
    const auto frame = static_cast<double>(t.frame);
    double low = 0.0;
    double high = 0.0;
    std::int64_t position = 0;
    if (g.hasBarBeat) {
        const auto [bar, beat] = barAndBeat(t, g.beatsPerBar);
        const bool onLine = beat <= kOnLineBeats;
        const double beatsToLine = onLine ? 0.0 : g.beatsPerBar - beat;
        const double lineBar = onLine ? bar : bar + 1.0;
        const double estimate = frame + beatsToLine * g.framesPerBeat;
        // The source's position is its true one rounded down to a tick: the true bar line lies
        // up to a tick earlier than this estimate.
        low = estimate - g.resolution * g.framesPerBeat - kFrameSlack;
        high = estimate + kFrameSlack;
        position = songPositionOfBar(lineBar, g.beatsPerBar, g.beatUnit);
    } else {
        const double framesPerBar =
            static_cast<double>(kQuartersPerPatternBar) * kSecondsPerMinute * sampleRate_ / g.tempo;
        auto bar = static_cast<std::int64_t>(std::ceil(std::max(frame, 0.0) / framesPerBar));
        const auto lineOf = [&](std::int64_t b) {
            return static_cast<double>(b) *
                   (static_cast<double>(kQuartersPerPatternBar) * kSecondsPerMinute * sampleRate_) /
                   g.tempo;
        };
        if (bar > 0 && nearestFrame(lineOf(bar - 1)) >= t.frame) {
            --bar;
        } else if (nearestFrame(lineOf(bar)) < t.frame) {
            ++bar;
        }
        low = high = lineOf(bar);
        position = bar * kSixteenthsPerPatternBar;
    }

    // Intervals are joined when they concern the same bar and overlap: 990 … 1003 and 995 … 1008
    // leave 995 … 1003. Otherwise this cycle's interval starts afresh.
    if (haveBounds_ && position == boundsSongPosition_ &&
        std::max(low, lineLow_) <= std::min(high, lineHigh_)) {
        low = std::max(low, lineLow_);
        high = std::min(high, lineHigh_);
    }
    haveBounds_ = true;
    boundsSongPosition_ = position;
    lineLow_ = low;
    lineHigh_ = high;

    // On a bar line the interval reaches back a tick, so its middle can lie before the cycle; such
    // a line is cued at offset 0.
    const std::int64_t offset =
        std::max<std::int64_t>(nearestFrame((low + high) * 0.5) - t.frame, 0);
    // The line belongs to a later cycle; the bounds stay stored for that cycle to narrow.
    if (offset >= frameCount) {
        return kNoCue;
    }
    songPosition = position;
    return offset;
}

// songPosition is written even when the answer is false. follow() may pass the same variable on to
// locateBarLine, which overwrites it when it finds a line.
bool BarLineFollower::justPastBarLine(const TransportCycle& t, const Grid& g, std::int64_t frames,
                                      std::int64_t& songPosition) const noexcept {
    double past = 0.0;
    if (g.hasBarBeat) {
        const auto [bar, beat] = barAndBeat(t, g.beatsPerBar);
        past = beat * g.framesPerBeat;
        songPosition = songPositionOfBar(bar, g.beatsPerBar, g.beatUnit);
    } else {
        const double framesPerBar =
            static_cast<double>(kQuartersPerPatternBar) * kSecondsPerMinute * sampleRate_ / g.tempo;
        const double bar = std::floor(std::max(static_cast<double>(t.frame), 0.0) / framesPerBar);
        past = static_cast<double>(t.frame) - bar * framesPerBar;
        songPosition = static_cast<std::int64_t>(std::min(bar, 1e15)) * kSixteenthsPerPatternBar;
    }
    return past > 0.0 && past < static_cast<double>(frames);
}

PatternCue BarLineFollower::follow(const TransportCycle& given, std::int64_t frameCount,
                                   double fallbackTempo) noexcept {
    TransportCycle transport = given;
    transport.frame = std::clamp(transport.frame, -kLargestTransportFrame, kLargestTransportFrame);
    frameCount = std::min(frameCount, kLargestOffset);
    const Grid g = gridOf(transport, fallbackTempo);
    PatternCue cue;
    cue.tempo = g.tempo;
    // An empty cycle reports the phase and changes no state, so the next cycle is still checked
    // against the last one that had frames.
    if (frameCount < 1) {
        cue.playing = phase_ == Phase::Playing;
        cue.waiting = phase_ == Phase::Waiting;
        return cue;
    }

    if (!transport.rolling) {
        if (phase_ == Phase::Playing) {
            cue.stopOffset = 0;
        }
        if (phase_ != Phase::Stopped) {
            cue.cause = CueCause::Stop;
        }
        phase_ = Phase::Stopped;
        seenRolling_ = false;
        haveBounds_ = false;
        previous_ = g;
        return cue;
    }

    if (phase_ == Phase::Stopped || !seenRolling_) {
        phase_ = Phase::Waiting;
        resumes_ = false;
        haveBounds_ = false;
        cue.cause = CueCause::Start;
    } else if (jumped(transport, g)) {
        // A jump while waiting leaves resumes_ alone: a start that has not sounded yet remains a
        // start, and an interrupted resumption remains one.
        if (phase_ == Phase::Playing) {
            cue.stopOffset = 0;
            resumes_ = true;
        }
        phase_ = Phase::Waiting;
        haveBounds_ = false;
        cue.cause = CueCause::Relocation;
    } else if (g.tempo != previous_.tempo || g.beatsPerBar != previous_.beatsPerBar) {
        haveBounds_ = false; // the awaited bar line moved with the tempo
        cue.cause = CueCause::TempoChange;
    }

    if (phase_ == Phase::Waiting) {
        std::int64_t position = 0;
        // A fresh start just past a line waits for the next one; a relocation may take the line
        // behind it. After a jump, one cue can carry both a stop at 0 and a new bar 0.
        const std::int64_t offset =
            cue.cause == CueCause::Relocation &&
                    justPastBarLine(transport, g, previousFrameCount_, position)
                ? 0
                : locateBarLine(transport, g, frameCount, position);
        if (offset != kNoCue) {
            phase_ = Phase::Playing;
            haveBounds_ = false;
            cue.barZeroOffset = offset;
            cue.barZeroResumes = resumes_;
            cue.barZeroSongPosition = position;
        }
    }

    seenRolling_ = true;
    previous_ = g;
    expectedFrame_ = transport.frame + frameCount;
    previousFrameCount_ = frameCount;
    // Uses the same unnormalised sum as jumped(), and the two must stay alike. Bar 2, beat 3 in
    // 4/4 is beat 11; 256 frames at 24000 per beat add about 0.0107.
    if (g.hasBarBeat) {
        expectedBeat_ = transport.bar * g.beatsPerBar + transport.barBeat +
                        static_cast<double>(frameCount) / g.framesPerBeat;
    }
    cue.playing = phase_ == Phase::Playing;
    cue.waiting = phase_ == Phase::Waiting;
    return cue;
}

} // namespace wendlethorn::sync
