// What a host tells a plug-in about its timeline: musical context (tempo, metre, beat) and
// transport state (playing, position, cycle). The host sets these callbacks on the main thread
// before allocating render resources; the plug-in calls them on the render thread.
#pragma once

#include <cstdint>
#include <functional>

namespace wendlethorn::plugin {

// The musical context a host fills in. Every field starts at 0; a host leaves unknown ones so.
struct AUHostMusicalContext {
    double currentTempo = 0.0;                   // beats per minute
    double timeSignatureNumerator = 0.0;         // beats per bar
    std::int64_t timeSignatureDenominator = 0;   // beat unit (4 = quarter note)
    double currentBeatPosition = 0.0;            // beats since the timeline began
    std::int64_t sampleOffsetToNextBeat = 0;     // frames from the render call's start
    double currentMeasureDownbeatPosition = 0.0; // beat position of the current bar's first beat
};

// Returns true when the host answered (the context is then filled in).
using AUHostMusicalContextBlock = std::function<bool(AUHostMusicalContext& context)>;

// Transport state flags.
using AUHostTransportStateFlags = std::uint32_t;
inline constexpr AUHostTransportStateFlags kTransportStateChanged = 1;
inline constexpr AUHostTransportStateFlags kTransportStateMoving = 2;
inline constexpr AUHostTransportStateFlags kTransportStateRecording = 4;
inline constexpr AUHostTransportStateFlags kTransportStateCycling = 8;

// The transport state a host fills in. Every field starts at 0.
struct AUHostTransportState {
    AUHostTransportStateFlags flags = 0;
    double currentSamplePosition = 0.0;
    double cycleStartBeatPosition = 0.0;
    double cycleEndBeatPosition = 0.0;
};

// Returns true when the host answered (the state is then filled in).
using AUHostTransportStateBlock = std::function<bool(AUHostTransportState& state)>;

} // namespace wendlethorn::plugin
