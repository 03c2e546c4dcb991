// Build-time generator of the sequencer bundle's Turtle: the manifest, the plug-in description
// and one preset per factory entry (its sequencer half applied to the sequencer plug-in and
// saved as the plug-in saves its state, with the entry's tempo on the tempo port).
//
// Usage: wendlethorn-lv2-sequencer-turtle OUTPUT_DIR PRESETS_DIR DSP_BINARY [UI_BINARY]
#include "extension/InstrumentLV2Description.h"
#include "extension/SequencerLV2Description.h"
#include "extension/SequencerStateCodec.h"
#include "extension/tools/BundleTurtle.h"
#include "extension/tools/TurtleText.h"
#include "presets/WendlethornFactory.h"
#include "sequencer/Scale.h"
#include "sequencer/WendlethornSequencerAudioUnit.h"

#include <algorithm>
#include <iostream>
#include <span>
#include <string>
#include <vector>

namespace {

using namespace wendlethorn;
using namespace wendlethorn::extension;

// Supplies what is particular to the sequencer bundle: its identity, saved-state property, ports
// and presets, which main passes to turtle::generateBundleTurtle for writing. The plug-in has no
// audio ports, so its identity names no output group, and it adds the LV2 worker feature and
// interface to the common lists. sequencerPorts draws on small helpers for the channel and
// enumeration ports. sequencerPresets is called back with the preset directory and passes every
// factory entry through a single sequencer unit to obtain the state text.
const turtle::PluginIdentity kIdentity{kSequencerPluginURI,
                                       kSequencerUIURI,
                                       kSequencerPluginName,
                                       "lv2:MIDIPlugin",
                                       kSequencerPluginComment,
                                       kSequencerPluginTurtle,
                                       kPresetsTurtle,
                                       kSequencerPresetURIPrefix,
                                       std::nullopt,
                                       ", <http://lv2plug.in/ns/ext/worker#schedule>",
                                       ", <http://lv2plug.in/ns/ext/worker#interface>"};

const turtle::StateProperty kState{
    kSequencerStateURI, "Wendlethorn sequencer state",
    "The node grid, the grid-wide settings and the pattern's lock and seed, as an XML property "
    "list."};

// An integer port taking MIDI channels 1-16, 1 by default.
std::vector<std::string> channelProperties() {
    // Shared by the output channel and transpose channel ports, so a change here alters the range
    // and default of both. The values count from 1, as musicians number channels, not from 0 as in
    // a MIDI status byte.
    return {"lv2:default 1", "lv2:minimum 1", "lv2:maximum 16", "lv2:portProperty lv2:integer"};
}

// An enumeration port of the labels in order (values 0, 1, ...), with a default value.
std::vector<std::string> enumerationProperties(std::span<const char* const> labels, int value) {
    // Three labels, for example, give a maximum of 2 and scale points 0, 1 and 2. There must be at
    // least one label, since the size is unsigned and subtracting 1 from 0 would wrap to a huge
    // maximum; the default must be one of the positions.
    std::vector<std::string> properties{"lv2:default " + std::to_string(value), "lv2:minimum 0",
                                        "lv2:maximum " + std::to_string(labels.size() - 1),
                                        "lv2:portProperty lv2:integer, lv2:enumeration"};
    for (std::size_t i = 0; i < labels.size(); ++i) {
        // A label's value is simply its position. Reordering the labels, or inserting one before
        // the end, changes what a value already stored by a host selects.
        properties.push_back("lv2:scalePoint [ rdfs:label " + turtle::literal(labels[i]) +
                             " ; rdf:value " + std::to_string(i) + " ]");
    }
    return properties;
}

// The scale table's names, in pop-up order.
std::span<const char* const> scaleNames() {
    // The vector is static because the returned span only points into it; a plain local would be
    // gone when the caller reads the names. It is filled once, on the first call. The pointers
    // come from each scale's own name string, so the table behind sequencer::scales() must stay
    // alive and unchanged as well.
    static const std::vector<const char*> names = [] {
        std::vector<const char*> out;
        for (const sequencer::Scale& scale : sequencer::scales()) {
            out.push_back(scale.name.c_str());
        }
        return out;
    }();
    return names;
}

std::vector<turtle::Port> sequencerPorts() {
    // Goes on the event input and the notify output, the two ports that carry the editor's
    // messages, as a request to the host for buffers large enough. The MIDI output carries only
    // MIDI events and asks for no size.
    const std::string messageSize = "rsz:minimumSize " + std::to_string(kMessagePortMinimumSize);
    // Each entry gives kind, direction, index, symbol, name, comment and further properties, in
    // the member order of turtle::Port. The index comes from the port constants and not from the
    // place in this list, so moving an entry does not renumber it, but the constants must stay
    // distinct and run from 0 without gaps, as LV2 demands. Hosts save values by symbol, so
    // changing a symbol detaches values saved earlier. Switches are control ports with the range 0
    // to 1 and the toggled property.
    return {
        {turtle::PortKind::control,
         true,
         kPlayPort,
         kPlaySymbol,
         "Play",
         "Runs the pattern on its own clock while the host sends no transport.",
         {"lv2:default 1", "lv2:minimum 0", "lv2:maximum 1", "lv2:portProperty lv2:toggled"}},
        {turtle::PortKind::control,
         true,
         kTempoPort,
         kTempoSymbol,
         "Tempo",
         "Tempo of the pattern's own clock while the host sends no transport.",
         {"lv2:default " + turtle::number(kTempoPortDefault),
          "lv2:minimum " + turtle::number(kTempoPortMinimum),
          "lv2:maximum " + turtle::number(kTempoPortMaximum), "units:unit units:bpm"}},
        {turtle::PortKind::atom,
         true,
         kSequencerEventInPort,
         kSequencerEventInSymbol,
         "Events In",
         "MIDI to pass through, the host's transport position and the editor's changes.",
         {"atom:bufferType atom:Sequence", "atom:supports midi:MidiEvent, time:Position",
          "lv2:designation lv2:control", messageSize}},
        {turtle::PortKind::atom,
         false,
         kMidiOutPort,
         kMidiOutSymbol,
         "MIDI Out",
         "The pattern's notes on the output channel, merged in time with the MIDI passed "
         "through; a retriggered note gets its note-off first.",
         {"atom:bufferType atom:Sequence", "atom:supports midi:MidiEvent"}},
        {turtle::PortKind::atom,
         false,
         kNotifyPort,
         kNotifySymbol,
         "Notify",
         "The play heads and the saved state, for the grid editor; tells the host when an edit "
         "changed the saved state.",
         {"atom:bufferType atom:Sequence", "atom:supports state:StateChanged",
          "lv2:designation lv2:control", messageSize}},
        {turtle::PortKind::control, true, kOutputChannelPort, kOutputChannelSymbol, "MIDI Channel",
         "The MIDI channel of every note the pattern sends.", channelProperties()},
        {turtle::PortKind::control, true, kTransposePort, kTransposeSymbol,
         "Transpose From MIDI Input",
         "The last key played on the transpose channel moves the pattern's notes from middle C: "
         "chromatically, or by degrees of the transpose scale. The grid keeps its notes.",
         enumerationProperties(kTransposeModeLabels, 0)},
        {turtle::PortKind::control, true, kTransposeChannelPort, kTransposeChannelSymbol,
         "Transpose Channel", "The MIDI channel whose keys transpose the pattern.",
         channelProperties()},
        {turtle::PortKind::control, true, kTransposeScalePort, kTransposeScaleSymbol,
         "Transpose Scale",
         "The scale whose degrees the in-scale transposition moves the notes by.",
         enumerationProperties(scaleNames(), 0)},
        {turtle::PortKind::control, true, kTransposeRootPort, kTransposeRootSymbol,
         "Transpose Root", "The root note of the transpose scale.",
         enumerationProperties(kRootLabels, 0)},
        {turtle::PortKind::control,
         true,
         kLockPort,
         kLockSymbol,
         "Lock Pattern",
         "Every start and every jump of the transport plays the pattern from its seed, so that "
         "each play-through is the same.",
         {"lv2:default 0", "lv2:minimum 0", "lv2:maximum 1", "lv2:portProperty lv2:toggled"}},
        {turtle::PortKind::control,
         true,
         kNewSeedPort,
         kNewSeedSymbol,
         "New Seed",
         "Every change of this control picks a new seed for the locked pattern (it then starts "
         "again from the top); the seed is kept in the saved state.",
         {"lv2:default 0", "lv2:minimum 0", "lv2:maximum 1",
          "lv2:portProperty lv2:toggled, <http://lv2plug.in/ns/ext/port-props#trigger>"}},
        {turtle::PortKind::control,
         true,
         kFreeWheelPort,
         kFreeWheelSymbol,
         "Freewheeling",
         "On while the host renders faster than real time: a jump of a locked pattern is then "
         "caught up at once.",
         {"lv2:designation lv2:freeWheeling", "lv2:default 0", "lv2:minimum 0", "lv2:maximum 1",
          "lv2:portProperty lv2:toggled, <http://lv2plug.in/ns/ext/port-props#notOnGUI>"}},
    };
}

// Each factory entry's sequencer half as the plug-in saves it once applied, with its tempo.
std::vector<turtle::Preset> sequencerPresets(const std::filesystem::path& presetsDir) {
    // The same unit takes every entry in turn. On failure the process ends here with status 1, and
    // since generateBundleTurtle loads presets before it writes, no Turtle file is touched.
    auto unit = sequencer::WendlethornSequencerAudioUnit::create();
    if (!unit) {
        std::cerr << "cannot create the sequencer: " << unit.error().description() << "\n";
        std::exit(1);
    }
    std::vector<turtle::Preset> presets;
    // The order of the entries fixes the preset numbers: the first becomes number 0 under
    // kSequencerPresetURIPrefix. Adding an entry anywhere but at the end shifts the URIs of those
    // after it.
    for (const presets::Entry& entry : presets::loadFactoryEntries(presetsDir)) {
        (*unit)->setFullState(entry.sequencerState);
        // Keeps the preset inside the range the tempo port declares from the same constants: a
        // tempo above the maximum is written as the maximum, one below the minimum as the minimum.
        // The cast comes first because std::clamp needs all three arguments to have one type.
        const float tempo =
            std::clamp(static_cast<float>(entry.tempo), kTempoPortMinimum, kTempoPortMaximum);
        // Tempo is the only port value a preset sets; play, channels, transposition and lock ports
        // are not mentioned. The state is read back from the unit after the entry was applied, and
        // if it cannot be encoded it becomes an empty string, for which presetDescriptions writes
        // no state.
        presets.push_back({entry.name,
                           {{kTempoSymbol, tempo}},
                           encodeSequencerState((*unit)->fullState()).value_or("")});
    }
    return presets;
}

} // namespace

int main(int argc, char** argv) {
    // The generator receives only a span over these ports, so the vector must outlive the call
    // below.
    const std::vector<turtle::Port> controlsAndEvents = sequencerPorts();
    // The UI requires urid:map in addition to the idle interface, since atom messages identify
    // their types by mapped numbers. Its single notification subscribes it to the notify port with
    // atom:eventTransfer, which delivers whole atoms where the float protocol would carry one
    // control value. The returned status becomes the exit status of the program, so a build step
    // can detect a failed run.
    return turtle::generateBundleTurtle(
        argc, argv, kIdentity, controlsAndEvents, kState,
        turtle::UIDescription{{"urid:map"}, {{kNotifySymbol, "atom:eventTransfer"}}},
        sequencerPresets);
}
