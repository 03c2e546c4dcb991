// The LV2 identity of the instrument: URIs, file names and port layout, shared by the plug-in,
// its UI, the Turtle generator and the tests.
#pragma once

#include "instrument/InstrumentParameters.h"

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
