// One audio cycle as the engine describes it to a Link session, and what the session says about it.
#pragma once

#include <chrono>
#include <cstdint>

namespace wendlethorn::link {

// The engine's description of the cycle it is about to render.
struct LinkCycleTiming {
    // Link's clock (CLOCK_MONOTONIC_RAW) when the cycle's first frame leaves the engine: on JACK
    // the cycle's start time, with RtAudio the filtered stream time (LinkClock::hostTimeAt).
    std::chrono::microseconds hostTime{0};
    // From the moment the first frame leaves the engine to the moment it is heard. Link peers
    // agree on what is heard, so this is added to hostTime.
    std::chrono::microseconds outputLatency{0};
    double sampleRate = 48000.0; // frames per second, above 0
    std::uint32_t frames = 0;    // frames in this cycle
};

// The session at the cycle's first frame (as it is heard), on Link's quantum of one bar.
struct LinkCycleView {
    // The session's tempo in beats (quarter notes) per minute.
    double tempo = 0.0;
    // The session's play state (shared with peers only while start/stop sync is on).
    bool playing = false;
    // Frames from the first frame to the moment the play state took effect: negative when that
    // lies before this cycle, at or beyond frames when it lies after it.
    std::int64_t playStateFrame = 0;
    // The session's beat at the first frame; its magnitude is our own, its phase is shared.
    double beat = 0.0;
    // The beat's phase within the bar, in [0, kQuantum).
    double phase = 0.0;
    // Frames from the first frame to the next bar line (quantum boundary) not yet reported, at
    // 0 or later; at or beyond frames when the next bar line lies after this cycle. A bar line
    // is reported in exactly one cycle even when host times jitter around it; one that the last
    // cycle missed by up to 5 ms is reported at frame 0.
    std::int64_t barLineFrame = 0;
    // The session's beat at that bar line (a whole multiple of the quantum).
    double barLineBeat = 0.0;
    // Frames per beat at the session's tempo and the cycle's sample rate.
    double framesPerBeat = 0.0;

    // Whether the bar line at barLineFrame falls in this cycle of the given length.
    [[nodiscard]] bool barLineIn(std::uint32_t frames) const noexcept {
        return barLineFrame < static_cast<std::int64_t>(frames);
    }
};

} // namespace wendlethorn::link
