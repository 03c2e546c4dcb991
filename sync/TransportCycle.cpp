// Making a followed transport's cycle from JACK's and LV2's own position records.
#include "sync/TransportCycle.h"

#include <cmath>

namespace wendlethorn::sync {

namespace {
double finiteOr(double v, double fallback) noexcept {
    return std::isfinite(v) ? v : fallback;
}

// Frames beyond this are no transport's (about six million years at 48 kHz).
constexpr double kLargestFrame = 9.0e15;
} // namespace

TransportCycle transportFromJack(bool rolling, std::int64_t frame, bool bbtValid, std::int32_t bar,
                                 std::int32_t beat, std::int32_t tick, double ticksPerBeat,
                                 double beatsPerBar, double beatType,
                                 double beatsPerMinute) noexcept {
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
    return t;
}

} // namespace wendlethorn::sync
