// Build-time generator of the instrument bundle's Turtle: the manifest, the plug-in description
// (ports from the instrument's parameter table) and one preset per factory entry (read from the
// preset files and applied to the instrument plug-in, so a preset holds exactly what selecting
// that factory preset in the plug-in gives).
//
// Usage: wendlethorn-lv2-turtle OUTPUT_DIR PRESETS_DIR DSP_BINARY [UI_BINARY]
#include "extension/InstrumentLV2Description.h"
#include "extension/InstrumentStateCodec.h"
#include "extension/tools/BundleTurtle.h"
#include "extension/tools/TurtleText.h"
#include "instrument/WendlethornInstrumentAudioUnit.h"
#include "presets/WendlethornFactory.h"

#include <iostream>
#include <string>
#include <vector>

namespace {

using namespace wendlethorn;
using namespace wendlethorn::extension;

// Supplies what is particular to the instrument bundle and leaves the writing to
// turtle::generateBundleTurtle. The knob ports, the UI's notifications and the port values of the
// presets all take their symbols from instrument::kParameters, so the three agree as long as they
// keep using that table. main builds the ports up front and passes instrumentPresets as a
// callback, which runs each factory entry through a real instrument unit and reads the result
// back.
const turtle::PluginIdentity kIdentity{
    kPluginURI,
    kUIURI,
    kPluginName,
    "lv2:InstrumentPlugin",
    kPluginComment,
    kPluginTurtle,
    kPresetsTurtle,
    kPresetURIPrefix,
    turtle::StereoOutputGroup{kMainOutputGroupURI, "out", "Output"}};

const turtle::StateProperty kState{kParamsStateURI, "Wendlethorn instrument parameters",
                                   "The eight knob values by identifier, as an XML property list."};

std::vector<turtle::Port> instrumentPorts() {
    std::vector<turtle::Port> ports;
    // A parameter's address serves both as its port index and as its position in kKnobComments.
    // Every address therefore needs a comment entry, and the event and audio port numbers must not
    // overlap the addresses.
    for (const auto& p : instrument::kParameters) {
        ports.push_back({turtle::PortKind::control,
                         true,
                         static_cast<std::uint32_t>(p.address),
                         p.identifier,
                         p.name,
                         kKnobComments[p.address],
                         {"lv2:default " + turtle::number(p.defaultValue),
                          "lv2:minimum " + turtle::number(p.minValue),
                          "lv2:maximum " + turtle::number(p.maxValue)}});
    }
    ports.push_back({turtle::PortKind::atom,
                     true,
                     kEventInPort,
                     kEventInSymbol,
                     "MIDI In",
                     "The notes to play: note-on, note-off, all sound off and all notes off.",
                     {"atom:bufferType atom:Sequence", "atom:supports midi:MidiEvent",
                      "lv2:designation lv2:control"}});
    // Both audio ports join this group. The URI must be the one in kIdentity's mainOutput, because
    // pluginDescription writes the group's definition from there.
    const std::string group = "pg:group " + turtle::iri(kMainOutputGroupURI);
    ports.push_back({turtle::PortKind::audio,
                     false,
                     kLeftOutPort,
                     kLeftOutSymbol,
                     "Left Out",
                     "The left channel of the stereo output.",
                     {group, "lv2:designation pg:left"}});
    ports.push_back({turtle::PortKind::audio,
                     false,
                     kRightOutPort,
                     kRightOutSymbol,
                     "Right Out",
                     "The right channel of the stereo output.",
                     {group, "lv2:designation pg:right"}});
    return ports;
}

// Each factory entry's instrument half as the plug-in holds it once applied.
std::vector<turtle::Preset> instrumentPresets(const std::filesystem::path& presetsDir) {
    // One unit serves all entries in turn, each state being set over the one before. If it cannot
    // be created the process exits with status 1, before generateBundleTurtle has written any
    // file.
    auto unit = instrument::WendlethornInstrumentAudioUnit::create();
    if (!unit) {
        std::cerr << "cannot create the instrument: " << unit.error().description() << "\n";
        std::exit(1);
    }
    std::vector<turtle::Preset> presets;
    for (const presets::Entry& entry : presets::loadFactoryEntries(presetsDir)) {
        (*unit)->setFullState(entry.instrumentState);
        turtle::Preset preset{entry.name, {}, {}};
        for (const auto& parameter : (*unit)->parameterTree()->allParameters()) {
            // Keeps the index into kParameters in range: a parameter in the tree whose address
            // lies beyond the table has no knob port, so it gets no port value.
            if (parameter->address() < instrument::kParameterCount) {
                preset.portValues.emplace_back(
                    instrument::kParameters[parameter->address()].identifier, parameter->value());
            }
        }
        // If encoding yields no value the state becomes an empty string, which presetDescriptions
        // leaves out; the preset then carries its port values only.
        preset.state = encodeInstrumentParams((*unit)->fullState()).value_or("");
        presets.push_back(std::move(preset));
    }
    return presets;
}

} // namespace

int main(int argc, char** argv) {
    // Handed over as a span, which does not own the ports, so the vector has to live until the
    // call returns.
    const std::vector<turtle::Port> knobsAndBusses = instrumentPorts();
    return turtle::generateBundleTurtle(
        argc, argv, kIdentity, knobsAndBusses, kState,
        turtle::UIDescription{{},
                              [] {
                                  std::vector<std::pair<std::string, std::string>> notifications;
                                  // One entry per knob asks the host to tell the UI of that port's
                                  // changes as plain floats. The empty braces before this list
                                  // mean the UI requires nothing beyond the idle interface.
                                  for (const auto& p : instrument::kParameters) {
                                      notifications.emplace_back(p.identifier, "ui:floatProtocol");
                                  }
                                  return notifications;
                              }()},
        instrumentPresets);
}
