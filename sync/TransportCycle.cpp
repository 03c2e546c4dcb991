// Making a followed transport's cycle from JACK's and LV2's own position records.
#include "sync/TransportCycle.h"

#include <algorithm>
#include <cmath>

namespace wendlethorn::sync {

namespace {
double finiteOr(double v, double fallback) noexcept {
    return std::isfinite(v) ? v : fallback;
}

// Frames beyond this are no transport's (about six million years at 48 kHz).
constexpr double kLargestFrame = 9.0e15;
} // namespace

namespace {
// Tick arithmetic of a master in doubles: an exact position may sit this far on either side of
// its own tick.
constexpr double kTickSlack = 1e-6;

// Sets t's position to the exact beat of its frame when the master's bar, beat and tick are that
// beat's, counted from frame 0 at t's tempo and metre, rounded down to a tick.
void takeExactBeat(TransportCycle& t, std::int32_t bar, std::int32_t beat, std::int32_t tick,
                   double ticksPerBeat, double frameRate) noexcept {
    if (!std::isfinite(frameRate) || frameRate <= 0.0 || t.beatsPerMinute <= 0.0 ||
        t.beatsPerBar <= 0.0 || bar < 1 || beat < 1 || tick < 0) {
        return;
    }
    const double framesPerBeat = 60.0 * frameRate / t.beatsPerMinute;
    const double exactBeats = static_cast<double>(t.frame) / framesPerBeat;
    const double reportedTicks =
        ((static_cast<double>(bar) - 1.0) * t.beatsPerBar + static_cast<double>(beat) - 1.0) *
            ticksPerBeat +
        static_cast<double>(tick);
    const double ahead = exactBeats * ticksPerBeat - reportedTicks;
    if (!std::isfinite(ahead) || ahead < -kTickSlack || ahead >= 1.0 + kTickSlack) {
        return;
    }
    double barBeat = exactBeats - t.bar * t.beatsPerBar;
    if (barBeat >= t.beatsPerBar) {
        return; // the tick's bar is not the exact beat's: leave the master's own
    }
    if (barBeat * framesPerBeat < 1.0) {
        barBeat = 0.0;
    }
    t.barBeat = std::max(barBeat, 0.0);
    t.beatResolution = 0.0;
}
} // namespace

TransportCycle transportFromJack(bool rolling, std::int64_t frame, bool bbtValid, std::int32_t bar,
                                 std::int32_t beat, std::int32_t tick, double ticksPerBeat,
                                 double beatsPerBar, double beatType, double beatsPerMinute,
                                 double frameRate) noexcept {
    TransportCycle t;
    t.rolling = rolling;
    t.frame = frame;
    if (!bbtValid) {
        return t;
    }
    t.beatsPerMinute = finiteOr(beatsPerMinute, 0.0);
    const double perBeat = finiteOr(ticksPerBeat, 0.0);
    t.hasBarBeat = perBeat > 0.0;
    if (t.hasBarBeat) {
        t.bar = static_cast<double>(bar) - 1.0;
        t.barBeat = static_cast<double>(beat) - 1.0 + static_cast<double>(tick) / perBeat;
        t.beatResolution = 1.0 / perBeat;
    }
    t.beatsPerBar = finiteOr(beatsPerBar, 0.0);
    t.beatUnit = finiteOr(beatType, 0.0);
    if (t.hasBarBeat) {
        takeExactBeat(t, bar, beat, tick, perBeat, frameRate);
    }
    return t;
}

TransportCycle transportFromTimePosition(double speed, double frame, bool hasBarBeat, double bar,
                                         double barBeat, double beatsPerBar, double beatUnit,
                                         double beatsPerMinute) noexcept {
    TransportCycle t;
    t.rolling = std::isfinite(speed) && speed > 0.0;
    const double f = finiteOr(frame, 0.0);
    t.frame = std::fabs(f) < kLargestFrame ? std::llround(f) : 0;
    t.beatsPerMinute = finiteOr(beatsPerMinute, 0.0);
    t.hasBarBeat = hasBarBeat;
    t.bar = finiteOr(bar, 0.0);
    t.barBeat = finiteOr(barBeat, 0.0);
    t.beatsPerBar = finiteOr(beatsPerBar, 0.0);
    t.beatUnit = finiteOr(beatUnit, 0.0);
    t.beatJitter = kTimePositionBeatJitter;
    return t;
}

} // namespace wendlethorn::sync
