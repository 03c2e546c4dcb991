// The LV2 identity of the sequencer: URIs, file names and port layout, shared by the plug-in,
// the Turtle generator and the tests.
#pragma once

#include "sequencer/Tempo.h"

#include <cstdint>

namespace wendlethorn::extension {

inline constexpr const char* kSequencerPluginURI = "urn:hollowmere:wendlethorn:sequencer";
inline constexpr const char* kSequencerUIURI = "urn:hollowmere:wendlethorn:sequencer#ui";
// The state property carrying the grid and the grid-wide settings, an XML property list held in
// an atom:String.
inline constexpr const char* kSequencerStateURI =
    "urn:hollowmere:wendlethorn:sequencer#wendlethornSequencerState";
// Factory preset n is "<kSequencerPresetURIPrefix><n>" (n = index in the factory list).
inline constexpr const char* kSequencerPresetURIPrefix =
    "urn:hollowmere:wendlethorn:sequencer:preset:";

inline constexpr const char* kSequencerPluginName = "Wendlethorn Sequencer";
inline constexpr const char* kSequencerPluginComment =
    "A generative MIDI sequencer: play heads sweep an 8 x 8 grid of nodes and play the note of "
    "every switched-on node they reach; nodes turn, reverse, speed up, slow down, absorb or "
    "launch play heads. It follows the host's transport and tempo.";
inline constexpr const char* kSequencerBundleName = "wendlethorn-sequencer.lv2";
inline constexpr const char* kSequencerPluginTurtle = "wendlethorn-sequencer.ttl";

// Ports: the two controls, the event input (MIDI, host position and the UI's messages), the
// MIDI output, the notify output (the DSP's messages to the UI), then the MIDI output's channel
// and the transposition from the event input's keys (mode, the keys' channel, the scale and
// its root for the in-scale mode), then the lock and the control whose every change picks a new
// seed, then the host's freewheeling flag (a bounce faster than real time).
inline constexpr std::uint32_t kPlayPort = 0;
inline constexpr std::uint32_t kTempoPort = 1;
inline constexpr std::uint32_t kSequencerEventInPort = 2;
inline constexpr std::uint32_t kMidiOutPort = 3;
inline constexpr std::uint32_t kNotifyPort = 4;
inline constexpr std::uint32_t kOutputChannelPort = 5;
inline constexpr std::uint32_t kTransposePort = 6;
inline constexpr std::uint32_t kTransposeChannelPort = 7;
inline constexpr std::uint32_t kTransposeScalePort = 8;
inline constexpr std::uint32_t kTransposeRootPort = 9;
inline constexpr std::uint32_t kLockPort = 10;
inline constexpr std::uint32_t kNewSeedPort = 11;
inline constexpr std::uint32_t kFreeWheelPort = 12;
inline constexpr std::uint32_t kSequencerPortCount = 13;

inline constexpr const char* kPlaySymbol = "play";
inline constexpr const char* kTempoSymbol = "tempo";
inline constexpr const char* kSequencerEventInSymbol = "event_in";
inline constexpr const char* kMidiOutSymbol = "midi_out";
inline constexpr const char* kNotifySymbol = "notify";
inline constexpr const char* kOutputChannelSymbol = "output_channel";
inline constexpr const char* kTransposeSymbol = "transpose";
inline constexpr const char* kTransposeChannelSymbol = "transpose_channel";
inline constexpr const char* kTransposeScaleSymbol = "transpose_scale";
inline constexpr const char* kTransposeRootSymbol = "transpose_root";
// The transpose port's values: 0 off, 1 chromatic, 2 in scale (sequencer::TransposeMode).
inline constexpr const char* kTransposeModeLabels[] = {"Off", "Chromatic", "In Scale"};
inline constexpr const char* kRootLabels[] = {"C",  "C#", "D",  "D#", "E",  "F",
                                              "F#", "G",  "G#", "A",  "A#", "B"};
inline constexpr const char* kLockSymbol = "lock";
inline constexpr const char* kNewSeedSymbol = "new_seed";
inline constexpr const char* kFreeWheelSymbol = "freewheel";
// The smallest atom buffer the event input and the notify output work with, in bytes.
inline constexpr std::uint32_t kMessagePortMinimumSize = 8192;
// Most snapshots the DSP sends its UI per second.
inline constexpr double kSnapshotsPerSecond = 60.0;

// The tempo port's range and default, in beats per minute (the desktop program's tempo range).
inline constexpr auto kTempoPortMinimum = static_cast<float>(sequencer::kMinimumTempo);
inline constexpr auto kTempoPortMaximum = static_cast<float>(sequencer::kMaximumTempo);
inline constexpr float kTempoPortDefault = 120.0F;

} // namespace wendlethorn::extension
