// The LV2 identity of the instrument: URIs, file names and port layout, shared by the plug-in,
// its UI, the Turtle generator and the tests.
#pragma once

#include "instrument/InstrumentParameters.h"

#include <array>
#include <cstdint>

namespace wendlethorn::extension {

inline constexpr const char* kPluginURI = "urn:hollowmere:wendlethorn:instrument";
inline constexpr const char* kUIURI = "urn:hollowmere:wendlethorn:instrument#ui";
// The state property carrying the knob dictionary, an XML property list held in an atom:String.
inline constexpr const char* kParamsStateURI =
    "urn:hollowmere:wendlethorn:instrument#wendlethornInstrumentParams";
// Factory preset n is "<kPresetURIPrefix><n>" (n = index in the factory list, 0 = "Default").
inline constexpr const char* kPresetURIPrefix = "urn:hollowmere:wendlethorn:instrument:preset:";

inline constexpr const char* kPluginName = "Wendlethorn Instrument";
inline constexpr const char* kPluginComment =
    "A sixteen-voice synthesiser: per note three detunable square oscillators, a saw an octave "
    "down and pink noise through a band-pass filter tuned to the note, an envelope from pad to "
    "pluck and a random stereo offset, then a stereo echo. Eight knobs shape it all.";
// What each knob does, by parameter address (the hosts show it beside the control).
inline constexpr std::array<const char*, instrument::kParameterCount> kKnobComments{
    "Level of the saw sub-oscillator an octave below the note.",
    "Share of pink noise in each voice, rising with the square of the knob.",
    "Largest random stereo offset of a new note, up to 100 ms.",
    "Level and feedback of the stereo echo.",
    "Envelope of new notes: a slow swell held at full level at 0, a short pluck at 1.",
    "Resonance of the band-pass filter tuned to each note (Q 0.5 to 20).",
    "Speed of the spread's rotation, the sub vibrato and the noise tremolo, and how much each "
    "echo channel bleeds into the other.",
    "Spread of the three squares: fixed below the centre, rotating above it; at either end the "
    "deepest sub vibrato and noise tremolo. Also the echo time, 0 to 1 s."};
// The stereo output pair's port group.
inline constexpr const char* kMainOutputGroupURI = "urn:hollowmere:wendlethorn:instrument#out";
inline constexpr const char* kBundleName = "wendlethorn-instrument.lv2";
inline constexpr const char* kPluginTurtle = "wendlethorn-instrument.ttl";
inline constexpr const char* kPresetsTurtle = "presets.ttl";

// Ports: the eight knobs at their parameter addresses, then MIDI in, then the two outputs.
inline constexpr std::uint32_t kKnobPortCount =
    static_cast<std::uint32_t>(instrument::kParameterCount);
inline constexpr std::uint32_t kEventInPort = kKnobPortCount;
inline constexpr std::uint32_t kLeftOutPort = kKnobPortCount + 1;
inline constexpr std::uint32_t kRightOutPort = kKnobPortCount + 2;
inline constexpr std::uint32_t kPortCount = kKnobPortCount + 3;

inline constexpr const char* kEventInSymbol = "event_in";
inline constexpr const char* kLeftOutSymbol = "left_out";
inline constexpr const char* kRightOutSymbol = "right_out";

// Block length when the host states none: the plug-in still renders any length, in pieces.
inline constexpr std::uint32_t kFallbackMaxBlockLength = 4096;

} // namespace wendlethorn::extension
