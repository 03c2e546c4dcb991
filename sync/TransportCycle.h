// A followed transport as it stands at the first frame of one render cycle, and its making from
// a JACK position or an LV2 time:Position.
#pragma once

#include <cstdint>

namespace wendlethorn::sync {

// Bars and beats count from 0 here; the JACK converter moves JACK's count from 1.
struct TransportCycle {
    bool rolling = false;
    std::int64_t frame = 0;      // the transport's frame at the cycle's first frame
    double beatsPerMinute = 0.0; // beats (of beatUnit) per minute; 0 when the source has none
    bool hasBarBeat = false;     // bar, barBeat, beatsPerBar and beatUnit are the source's
    double bar = 0.0;            // whole bars since the transport's start
    double barBeat = 0.0;        // beats into the bar, fractional
    double beatsPerBar = 4.0;
    double beatUnit = 4.0;       // the note value of a beat: 4 a quarter note, 8 an eighth
    double beatResolution = 0.0; // the source rounds barBeat down to this many beats (a tick)
    // Beats by which barBeat may stray either way from the frame's exact beat while the
    // transport runs on (a host that counts its position in ticks of its own).
    double beatJitter = 0.0;
};

// An LV2 host's bar and beat come in its own ticks, rounded down or to the nearest (Ardour sends
// them in every cycle at 1920 per beat): they may stray from the frame by a tick of the coarsest
// usual resolution, 960 per beat. Ticks of 240 per beat, four times that, are allowed.
inline constexpr double kTimePositionBeatJitter = 1.0 / 240.0;

// Any thread. JACK's jack_position_t fields: bbtValid is (valid & JackPositionBBT); bar and
// beat count from 1, tick from 0 up to ticksPerBeat.
//
// With the transport's frame rate (above 0), a position that the timebase master counts from
// frame 0 at this tempo and metre (its ticks are the frame's ticks rounded down, as the usual
// masters compute them) is taken at its exact beat, not its tick: bar lines then fall to the
// frame. A frame less than one frame past a bar line counts as on it. Any other position keeps
// its tick and the tick's resolution.
[[nodiscard]] TransportCycle
transportFromJack(bool rolling, std::int64_t frame, bool bbtValid, std::int32_t bar,
                  std::int32_t beat, std::int32_t tick, double ticksPerBeat, double beatsPerBar,
                  double beatType, double beatsPerMinute, double frameRate = 0.0) noexcept;

// Any thread. LV2 time:Position values as the plug-in carries them to the cycle's first frame
// (fields the host left out carried on from its last position): speed 0 is stopped; bar and
// barBeat count from 0; hasBarBeat when the host has sent time:bar and time:barBeat. The beat
// may stray from the frame by kTimePositionBeatJitter.
[[nodiscard]] TransportCycle transportFromTimePosition(double speed, double frame, bool hasBarBeat,
                                                       double bar, double barBeat,
                                                       double beatsPerBar, double beatUnit,
                                                       double beatsPerMinute) noexcept;

} // namespace wendlethorn::sync
