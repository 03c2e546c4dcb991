// The tempo of a received MIDI clock, from the frames its clocks arrived at.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace wendlethorn::sync {

// The clock period is the slope of a least-squares line through the clocks since the tempo last
// changed, at most kWindow of them: the jitter of single clocks averages out over the window, and
// the line gains no error from clock to clock, whatever their count. A tempo change is told from
// jitter by a two-sided cumulative sum of each clock's distance from the line's prediction, in
// periods, less an allowance of the clock's usual spread (the mean distance, learnt as clocks
// come): jitter cancels out in it, a new tempo adds up within a few clocks. On a change the line
// starts again from the clock where the sum began to grow, so the new tempo is measured from the
// clocks played at it alone. Jitter comes in two kinds, told apart by how the intervals between
// clocks vary: jitter of each clock's own time (intervals that vary and correct each other), and
// jitter that moves each clock on from the one before (so the clocks wander off any line in
// runs): the first kind strays as far over many intervals as over one, the second further the
// more intervals. A new slope must stand out from both before it is taken.
class ClockTempoEstimator {
public:
    static constexpr std::size_t kWindow = 192; // eight beats of clocks

    // Render thread: one clock, at an absolute frame no earlier than the clock before.
    void addClock(std::int64_t frame) noexcept;
    // Render thread: forget every clock (the resolution stays).
    void reset() noexcept;
    // Before the clocks come: the frames by which arrival frames may be late, such as a cycle's
    // length for an input that is read once per cycle and stamps its events with the cycle's
    // first frame; 1 for an input that stamps each event's own frame.
    void setResolution(double frames) noexcept {
        resolution_ = frames >= 1.0 && frames < 1e9 ? frames : 1.0;
    }

    // Render thread: frames per clock, or 0 until two clocks have come.
    [[nodiscard]] double framesPerClock() const noexcept { return period_; }
    // Render thread: clocks measured at the present tempo (since the last change), up to kWindow.
    [[nodiscard]] std::int64_t clocksAtThisTempo() const noexcept;

private:
    [[nodiscard]] std::int64_t windowStart() const noexcept;
    [[nodiscard]] std::int64_t timeOf(std::int64_t clock) const noexcept {
        return times_[static_cast<std::size_t>(clock) % kWindow];
    }
    // The clocks left the line at `since`: the old line is kept aside to judge the clocks
    // that follow against.
    void beginDeparture(std::int64_t first, std::int64_t since, double allowance) noexcept;
    // With each clock after a departure: a new line from where the new tempo began once its
    // slope is told apart from the old line's, or the old line kept when it is not.
    void judgeDeparture() noexcept;
    // With each clock while the tempo holds: how its interval, and the span of intervals up to
    // it, strayed from the period.
    void learnIntervals(std::int64_t frame) noexcept;
    // Fits the line through clocks [first, last]; false when they span no time.
    bool fit(std::int64_t first, std::int64_t last, double& slope,
             double& intercept) const noexcept;

    std::array<std::int64_t, kWindow> times_{};
    double resolution_ = 1.0;       // frames
    std::int64_t count_ = 0;        // clocks since reset; the next clock's number
    std::int64_t segmentStart_ = 0; // the first clock at the present tempo
    double period_ = 0.0;
    double spread_ = 0.0; // mean distance from the line, in periods
    // The variance about the period of single intervals and of spans of kWanderSpan intervals,
    // in frames squared, learnt while the tempo holds.
    double intervalVariance_ = 0.0;
    double spanVariance_ = 0.0;
    std::int64_t intervalsLearnt_ = 0;
    std::int64_t spansLearnt_ = 0;
    double sumUp_ = 0.0;
    double sumDown_ = 0.0;
    std::int64_t upSince_ = 0;
    std::int64_t downSince_ = 0;
    struct Departure {
        bool active = false;
        std::int64_t earliest = 0; // the earliest clock the new tempo may have begun at
        double oldSlope = 0.0;
        double oldIntercept = 0.0;
        double allowance = 0.0;
    };
    Departure departure_;
};

} // namespace wendlethorn::sync
