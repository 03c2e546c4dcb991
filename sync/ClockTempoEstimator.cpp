// Estimating a received clock's tempo.
#include "sync/ClockTempoEstimator.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace wendlethorn::sync {

namespace {
// Clocks at one tempo before its line is trusted to tell a change: a beat, so that a line
// through a few jittered clocks does not mistake its own error for a change.
constexpr std::int64_t kClocksBeforeJudging = 24;
// Clocks at a new tempo before they replace the old tempo's period.
constexpr std::int64_t kClocksToMeasure = 6;
// The allowance never falls below this much of a period, nor rises above it.
constexpr double kLeastAllowance = 0.02;
constexpr double kLargestAllowance = 1.0;
// A change is declared when the sum passes this many allowances.
constexpr double kAllowancesToChange = 8.0;
// The spread learns from about this many clocks.
constexpr double kSpreadClocks = 32.0;
// Clocks after the earliest possible start of a new tempo before its start is looked for: the
// split between the lines is then chosen among at least three clocks.
constexpr std::int64_t kClocksToSplit = 4;
// Clocks after a departure within which a new slope must show, else the line is kept.
constexpr std::int64_t kClocksToJudgeDeparture = 24;
// Jitter spread evenly has a standard deviation of 2/√3 times its mean distance.
constexpr double kSpreadToDeviation = 1.1547;
// A new slope must differ from the line's by this many of its standard deviations: the best of
// several splits is judged, and a clock whose jitter moves each clock on from the one before
// (jack_midi_clock's) strays in runs that a smaller margin takes for tempo changes.
constexpr double kDeviationsToConfirm = 6.0;
// Before the spread is known: a tenth of a period.
constexpr double kFirstSpread = 0.1;
// The interval statistics learn from about this many clocks.
constexpr double kIntervalClocks = 64.0;
// The intervals in a span whose stray is set against a single interval's.
constexpr std::int64_t kWanderSpan = 16;
// A line's slope through m clocks that each move on from the one before by a deviation σ varies
// by about 6/5 σ²/m.
constexpr double kWanderSlopeVariance = 1.2;
} // namespace

void ClockTempoEstimator::reset() noexcept {
    count_ = 0;
    segmentStart_ = 0;
    period_ = 0.0;
    spread_ = 0.0;
    intervalVariance_ = 0.0;
    spanVariance_ = 0.0;
    intervalsLearnt_ = 0;
    spansLearnt_ = 0;
    sumUp_ = 0.0;
    sumDown_ = 0.0;
    upSince_ = 0;
    downSince_ = 0;
    departure_ = Departure{};
}

std::int64_t ClockTempoEstimator::windowStart() const noexcept {
    return std::max(segmentStart_, count_ - static_cast<std::int64_t>(kWindow));
}

std::int64_t ClockTempoEstimator::clocksAtThisTempo() const noexcept {
    return count_ - windowStart();
}

bool ClockTempoEstimator::fit(std::int64_t first, std::int64_t last, double& slope,
                              double& intercept) const noexcept {
    // Clock numbers and frames relative to the first clock keep every sum small and exact.
    const std::int64_t t0 = timeOf(first);
    const auto n = static_cast<double>(last - first + 1);
    double sx = 0.0;
    double sy = 0.0;
    for (std::int64_t c = first; c <= last; ++c) {
        sx += static_cast<double>(c - first);
        sy += static_cast<double>(timeOf(c) - t0);
    }
    const double mx = sx / n;
    const double my = sy / n;
    double sxx = 0.0;
    double sxy = 0.0;
    for (std::int64_t c = first; c <= last; ++c) {
        const double dx = static_cast<double>(c - first) - mx;
        sxx += dx * dx;
        sxy += dx * (static_cast<double>(timeOf(c) - t0) - my);
    }
    if (sxx <= 0.0 || sxy <= 0.0) {
        return false;
    }
    slope = sxy / sxx;
    intercept = static_cast<double>(t0) + my - slope * mx - slope * static_cast<double>(first);
    return true;
}

void ClockTempoEstimator::beginDeparture(std::int64_t first, std::int64_t since,
                                         double allowance) noexcept {
    const std::int64_t oldest = std::max(first, count_ - static_cast<std::int64_t>(kWindow));
    // The old tempo's line, through the clocks before the departure.
    if (since - oldest < kClocksToMeasure ||
        !fit(oldest, since, departure_.oldSlope, departure_.oldIntercept)) {
        return;
    }
    departure_.active = true;
    departure_.earliest = std::max(since - 1, oldest + kClocksToMeasure);
    departure_.allowance = allowance;
}

void ClockTempoEstimator::judgeDeparture() noexcept {
    Departure& d = departure_;
    const std::int64_t n = count_ - 1; // the clock just stored
    if (d.earliest <= count_ - static_cast<std::int64_t>(kWindow)) {
        d.active = false;
        return;
    }
    if (n - d.earliest < kClocksToSplit) {
        return; // too few clocks yet to tell where the new tempo began
    }
    // The clock where the new tempo began: the split at which the old line before it and a new
    // line from it fit the clocks best. The new line needs three clocks.
    double best = std::numeric_limits<double>::infinity();
    std::int64_t start = d.earliest;
    double newSlope = 0.0;
    for (std::int64_t split = d.earliest; split <= n - 2; ++split) {
        double slope = 0.0;
        double intercept = 0.0;
        if (!fit(split, n, slope, intercept)) {
            continue;
        }
        double error = 0.0;
        for (std::int64_t c = d.earliest; c <= n; ++c) {
            const double line = c < split ? d.oldIntercept + d.oldSlope * static_cast<double>(c)
                                          : intercept + slope * static_cast<double>(c);
            const double r = static_cast<double>(timeOf(c)) - line;
            error += r * r;
        }
        if (error < best) {
            best = error;
            start = split;
            newSlope = slope;
        }
    }
    if (!(best < std::numeric_limits<double>::infinity())) {
        return;
    }
    // A new tempo shows as a new slope, told from the old one once the clocks since it began
    // are enough; a run of jitter to one side, or clocks that moved on by a whole cycle, leave
    // the slope as it was and keep the line. The slope's spread is that of the clocks' own
    // jitter and of the wander of jitter carried from clock to clock (per interval, what a long
    // span strays more than a single interval).
    const auto m = static_cast<double>(n - start + 1);
    const double ownJitter =
        kSpreadToDeviation * d.allowance * d.oldSlope * std::sqrt(12.0 / (m * (m * m - 1.0)));
    // Until spans enough have been seen, every interval's stray is taken for wander.
    const double wander = static_cast<double>(spansLearnt_) >= kIntervalClocks
                              ? std::max(0.0, (spanVariance_ - intervalVariance_) /
                                                  static_cast<double>(kWanderSpan - 1))
                              : intervalVariance_;
    const double slopeSpread = std::sqrt(ownJitter * ownJitter + kWanderSlopeVariance * wander / m);
    if (std::fabs(newSlope - d.oldSlope) > kDeviationsToConfirm * slopeSpread) {
        segmentStart_ = start;
        d.active = false;
    } else if (n - d.earliest >= kClocksToJudgeDeparture) {
        d.active = false;
    }
}

void ClockTempoEstimator::learnIntervals(std::int64_t frame) noexcept {
    const std::int64_t n = count_ - 1; // the clock just stored
    // A stray is bounded by a period per interval, so that a lost or doubled clock teaches
    // little.
    const auto stray = [this, frame, n](std::int64_t intervals) {
        const double expected = period_ * static_cast<double>(intervals);
        const double d = static_cast<double>(frame - timeOf(n - intervals)) - expected;
        return std::clamp(d, -period_, period_);
    };
    const double one = stray(1);
    intervalVariance_ += (one * one - intervalVariance_) /
                         std::min(static_cast<double>(++intervalsLearnt_), kIntervalClocks);
    if (n - segmentStart_ >= kWanderSpan) {
        const double span = stray(kWanderSpan);
        spanVariance_ += (span * span - spanVariance_) /
                         std::min(static_cast<double>(++spansLearnt_), kIntervalClocks);
    }
}

void ClockTempoEstimator::addClock(std::int64_t frame) noexcept {
    const std::int64_t n = count_;
    const std::int64_t first = windowStart();
    if (n > 0 && frame < timeOf(n - 1)) {
        frame = timeOf(n - 1); // never earlier than the clock before
    }

    // Whether this clock leaves the line for good, from which clock, by how much of a period
    // the clocks usually stray, and the line's period before the departure.
    bool departed = false;
    std::int64_t since = n;
    double allowance = 0.0;
    double lineSlope = 0.0;
    if (n - first >= kClocksBeforeJudging && period_ > 0.0 && !departure_.active) {
        double intercept = 0.0;
        if (fit(first, n - 1, lineSlope, intercept)) {
            const double predicted = intercept + lineSlope * static_cast<double>(n);
            // A short line's prediction is itself uncertain: its distance is scaled to the
            // prediction error of a line through N evenly spaced clocks, one clock ahead.
            const auto clocks = static_cast<double>(n - first);
            const double ahead = clocks - (clocks - 1.0) * 0.5;
            const double spreadOfLine = std::sqrt(
                1.0 + 1.0 / clocks + ahead * ahead * 12.0 / (clocks * (clocks * clocks - 1.0)));
            const double distance =
                (static_cast<double>(frame) - predicted) / (lineSlope * spreadOfLine);
            // Timestamps rounded down to a cycle swing by up to a cycle, in runs of clocks
            // that look like a tempo of their own; half a cycle more is allowed for them.
            const double rounding = 0.5 * resolution_ / lineSlope;
            allowance = std::clamp(std::max(spread_ > 0.0 ? spread_ : kFirstSpread, rounding),
                                   kLeastAllowance, kLargestAllowance);
            if (sumUp_ <= 0.0) {
                upSince_ = n;
            }
            if (sumDown_ <= 0.0) {
                downSince_ = n;
            }
            sumUp_ = std::max(0.0, sumUp_ + distance - allowance);
            sumDown_ = std::max(0.0, sumDown_ - distance - allowance);
            const double limit = kAllowancesToChange * allowance;
            if (sumUp_ > limit || sumDown_ > limit) {
                departed = true;
                // The clocks left the line at the clock where the sum began to grow; the one
                // before it still belongs to both lines.
                since = std::max((sumUp_ > limit ? upSince_ : downSince_) - 1,
                                 n - static_cast<std::int64_t>(kWindow) + 1);
                sumUp_ = 0.0;
                sumDown_ = 0.0;
            } else {
                const double d = std::min(std::fabs(distance), 1.0);
                spread_ = spread_ > 0.0 ? spread_ + (d - spread_) / kSpreadClocks : d;
            }
        }
    }

    const bool steady = !departed && !departure_.active && period_ > 0.0;
    times_[static_cast<std::size_t>(n) % kWindow] = frame;
    count_ = n + 1;
    if (steady) {
        learnIntervals(frame);
    }

    if (departed) {
        beginDeparture(first, since, allowance);
    }
    if (departure_.active) {
        judgeDeparture();
    }

    double slope = 0.0;
    double intercept = 0.0;
    const std::int64_t measured = count_ - windowStart();
    if ((measured >= kClocksToMeasure || (period_ <= 0.0 && measured >= 2)) &&
        fit(windowStart(), n, slope, intercept)) {
        period_ = slope;
    }
}

} // namespace wendlethorn::sync
