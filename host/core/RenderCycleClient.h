// Work the audio engine runs in each of its render cycles beside the nodes it pulls: reading the
// cycle's MIDI input before they render, and adding messages to its MIDI output after.
#pragma once

#include "host/core/MidiInputCycle.h"
#include "sync/MidiRealtime.h"

#include <cstddef>
#include <cstdint>
#include <span>

namespace wendlethorn::host {

// One render cycle of the audio engine.
struct RenderCycle {
    std::int64_t sampleTime = 0; // the cycle's first frame on the engine's sample clock
    std::int64_t frames = 0;     // frames in the cycle
    double sampleRate = 0.0;     // Hz
    // When the cycle's first frame leaves the engine, on the system's monotonic raw clock
    // (CLOCK_MONOTONIC_RAW, which JACK's and Link's clocks read), in microseconds; 0 where the
    // audio system does not say (RtAudio), which gives streamTime instead.
    std::int64_t hostTime = 0;
    // Seconds since the output's stream began, as the audio system counts them; below 0 where
    // the audio system gives hostTime instead.
    double streamTime = -1.0;
    // Frames from leaving the engine to being heard (the output's playback latency).
    std::int64_t outputLatency = 0;
};

// Render thread: both calls come once per cycle, around the nodes' render, and neither
// allocates, locks, waits, throws nor logs.
class RenderCycleClient {
public:
    virtual ~RenderCycleClient() = default;

    // Before the nodes render: the messages the MIDI input brought for this cycle, in order.
    virtual void cycleStarts(const RenderCycle& cycle,
                             std::span<const IncomingMidi> input) noexcept = 0;
    // After the nodes rendered: writes into out the messages this cycle adds to the MIDI output
    // (offsets within the cycle, in order) and returns how many.
    virtual std::size_t cycleEnds(const RenderCycle& cycle,
                                  std::span<sync::SyncMidiMessage> out) noexcept = 0;

protected:
    RenderCycleClient() = default;
    RenderCycleClient(const RenderCycleClient&) = default;
    RenderCycleClient& operator=(const RenderCycleClient&) = default;
};

} // namespace wendlethorn::host
