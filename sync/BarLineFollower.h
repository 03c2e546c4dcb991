// Where the pattern's bar 0 falls when tempo and play state come from an outside transport (the
// JACK transport, an LV2 host's time:Position): on a bar line of that transport, found again
// after every jump.
#pragma once

#include "sync/PatternCue.h"
#include "sync/TransportCycle.h"

#include <cstdint>

namespace wendlethorn::sync {

// A bar line is the transport's own: with bar/beat positions, the start of one of its bars in
// its own metre (a 3/4 bar of three quarter notes, a 7/8 bar of seven eighths); without them,
// every pattern bar (four quarter notes) from transport frame 0 at the transport's tempo. The
// pattern's bar 0 begins on such a line: at once when the transport starts on one, else on the
// next. From there the pattern keeps its own bar of eight eighth notes, so in metres other than
// 4/4 its later bars need not meet the transport's.
//
// While rolling, the transport must move by exactly the cycle's frames from one cycle to the
// next, and its bar/beat position by the beats those frames span (give or take two of its ticks
// and the jitter it states). Anything else (a locate, a loop jump, a skipped cycle, a position
// that jumps on its own) stops the pattern at the cycle's first frame and sends it to wait,
// silent, for the next bar line, where bar 0 resumes. A jump that lands past a bar line by less
// than the cycle before it spanned resumes bar 0 at once, in the cycle's first frame: a host that
// loops inside its cycle (Ardour does) crossed the loop's bar line there before it said so, and
// the loop may end before the next one. A tempo or metre change is followed in the
// cycle that reports it; with bar/beat positions the transport's bars move with it, without them
// the bar lines from frame 0 move too, so the pattern waits for the next one.
//
// Tempo: beats per minute count beats of the transport's beat unit, so the pattern's tempo in
// quarter notes is beatsPerMinute × 4 / beatUnit; without bar/beat positions beatsPerMinute is
// taken as quarter notes, and without a tempo the caller's fallback applies.
//
// A source that rounds its position down to ticks (JACK) places a bar line to within half a tick
// from one cycle; each further cycle spent waiting narrows that (at 97 BPM with 1920 ticks per
// beat, to within two frames after five cycles). A start on a bar line is exact, and so is a
// start within one tick after one: it counts as on the line.
class BarLineFollower {
public:
    // Before rendering: the engine's sample rate in Hz (above 0).
    explicit BarLineFollower(double sampleRate) noexcept;

    // Render thread, once per render cycle before the pattern renders it: what the pattern does
    // in this cycle of frameCount frames. fallbackTempo is in quarter notes per minute.
    [[nodiscard]] PatternCue follow(const TransportCycle& transport, std::int64_t frameCount,
                                    double fallbackTempo) noexcept;

    // Render thread (or while no render runs): back to stopped, nothing seen.
    void reset() noexcept;

private:
    // The transport's grid as one cycle states it.
    struct Grid {
        bool hasBarBeat = false;
        double tempo = 0.0;         // quarter notes per minute
        double framesPerBeat = 0.0; // frames per beat of beatUnit (with bar/beat positions)
        double beatsPerBar = 0.0;
        double beatUnit = 0.0;
        double resolution = 0.0; // beats
        double jitter = 0.0;     // beats
    };
    enum class Phase : std::uint8_t { Stopped, Waiting, Playing };

    [[nodiscard]] Grid gridOf(const TransportCycle& t, double fallbackTempo) const noexcept;
    [[nodiscard]] bool jumped(const TransportCycle& t, const Grid& g) const noexcept;
    // While waiting: the offset of the next bar line in this cycle, or kNoCue.
    std::int64_t locateBarLine(const TransportCycle& t, const Grid& g, std::int64_t frameCount,
                               std::int64_t& songPosition) noexcept;
    // After a jump: whether the transport lies past a bar line by less than `frames` frames
    // (and not exactly on it), with that line's song position.
    [[nodiscard]] bool justPastBarLine(const TransportCycle& t, const Grid& g, std::int64_t frames,
                                       std::int64_t& songPosition) const noexcept;

    double sampleRate_;
    Phase phase_ = Phase::Stopped;
    bool resumes_ = false;     // the bar 0 being waited for follows a relocation
    bool seenRolling_ = false; // the previous cycle rolled: continuity can be checked
    Grid previous_;
    std::int64_t expectedFrame_ = 0;
    std::int64_t previousFrameCount_ = 0; // the frames of the cycle before
    double expectedBeat_ = 0.0;           // bar × beatsPerBar + barBeat expected at expectedFrame_
    // The awaited bar line: its song position and the transport frames it lies between.
    bool haveBounds_ = false;
    std::int64_t boundsSongPosition_ = 0;
    double lineLow_ = 0.0;
    double lineHigh_ = 0.0;
};

} // namespace wendlethorn::sync
