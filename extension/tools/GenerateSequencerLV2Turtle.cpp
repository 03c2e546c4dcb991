// Build-time generator of the sequencer bundle's Turtle: the manifest, the plug-in description
// and one preset per factory entry (its sequencer half applied to the sequencer plug-in and
// saved as the plug-in saves its state, with the entry's tempo on the tempo port).
//
// Usage: wendlethorn-lv2-sequencer-turtle OUTPUT_DIR PRESETS_DIR DSP_BINARY [UI_BINARY]
#include "extension/InstrumentLV2Description.h"
#include "extension/SequencerLV2Description.h"
#include "extension/SequencerStateCodec.h"
#include "extension/tools/TurtleText.h"
#include "presets/WendlethornFactory.h"
#include "sequencer/WendlethornSequencerAudioUnit.h"

#include <algorithm>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace wendlethorn;
using namespace wendlethorn::extension;
using turtle::iri;
using turtle::literal;
using turtle::number;

std::string presetURI(std::size_t index) {
    return std::string(kSequencerPresetURIPrefix) + std::to_string(index);
}

struct PresetContent {
    std::string label;
    float tempo = kTempoPortDefault;
    std::string state;
};

std::vector<PresetContent> presetContents(const std::filesystem::path& presetsDir) {
    auto unit = sequencer::WendlethornSequencerAudioUnit::create();
    if (!unit) {
        std::cerr << "cannot create the sequencer: " << unit.error().description() << "\n";
        std::exit(1);
    }
    std::vector<PresetContent> contents;
    for (const presets::Entry& entry : presets::loadFactoryEntries(presetsDir)) {
        (*unit)->setFullState(entry.sequencerState);
        PresetContent content{
            entry.name,
            std::clamp(static_cast<float>(entry.tempo), kTempoPortMinimum, kTempoPortMaximum),
            encodeSequencerState((*unit)->fullState()).value_or("")};
        contents.push_back(std::move(content));
    }
    return contents;
}

std::string manifest(const std::string& dspBinary, const std::string& uiBinary,
                     std::size_t presetCount) {
    std::ostringstream out;
    out << turtle::kPrefixes;
    out << iri(kSequencerPluginURI) << "\n    a lv2:Plugin, lv2:MIDIPlugin ;\n"
        << "    lv2:binary " << iri(dspBinary) << " ;\n"
        << "    rdfs:seeAlso " << iri(kSequencerPluginTurtle) << " .\n\n";
    if (!uiBinary.empty()) {
        out << iri(kSequencerUIURI) << "\n    a ui:X11UI ;\n"
            << "    ui:binary " << iri(uiBinary) << " ;\n"
            << "    rdfs:seeAlso " << iri(kSequencerPluginTurtle) << " .\n\n";
    }
    for (std::size_t i = 0; i < presetCount; ++i) {
        out << iri(presetURI(i)) << "\n    a pset:Preset ;\n"
            << "    lv2:appliesTo " << iri(kSequencerPluginURI) << " ;\n"
            << "    rdfs:seeAlso " << iri(kPresetsTurtle) << " .\n\n";
    }
    return out.str();
}

std::string pluginDescription(bool withUI) {
    std::ostringstream out;
    out << turtle::kPrefixes;
    out << iri(kSequencerPluginURI) << "\n    a lv2:Plugin, lv2:MIDIPlugin, doap:Project ;\n"
        << "    doap:name " << literal(kSequencerPluginName) << " ;\n"
        << "    doap:maintainer [ foaf:name \"Hollowmere\" ] ;\n"
        << "    lv2:minorVersion 0 ;\n    lv2:microVersion 0 ;\n"
        << "    lv2:requiredFeature urid:map ;\n"
        << "    lv2:optionalFeature lv2:hardRTCapable, opts:options ;\n"
        << "    opts:supportedOption bufsz:maxBlockLength, bufsz:nominalBlockLength ;\n"
        << "    lv2:extensionData state:interface ;\n";
    if (withUI) {
        out << "    ui:ui " << iri(kSequencerUIURI) << " ;\n";
    }
    out << "    lv2:port [\n"
        << "        a lv2:InputPort, lv2:ControlPort ;\n"
        << "        lv2:index " << kPlayPort << " ;\n"
        << "        lv2:symbol " << literal(kPlaySymbol) << " ;\n"
        << "        lv2:name \"Play\" ;\n"
        << "        lv2:default 1 ;\n        lv2:minimum 0 ;\n        lv2:maximum 1 ;\n"
        << "        lv2:portProperty lv2:toggled\n    ] , [\n"
        << "        a lv2:InputPort, lv2:ControlPort ;\n"
        << "        lv2:index " << kTempoPort << " ;\n"
        << "        lv2:symbol " << literal(kTempoSymbol) << " ;\n"
        << "        lv2:name \"Tempo\" ;\n"
        << "        lv2:default " << number(kTempoPortDefault) << " ;\n"
        << "        lv2:minimum " << number(kTempoPortMinimum) << " ;\n"
        << "        lv2:maximum " << number(kTempoPortMaximum) << " ;\n"
        << "        units:unit units:bpm\n    ] , [\n"
        << "        a lv2:InputPort, atom:AtomPort ;\n"
        << "        atom:bufferType atom:Sequence ;\n"
        << "        atom:supports midi:MidiEvent, time:Position ;\n"
        << "        lv2:designation lv2:control ;\n"
        << "        lv2:index " << kSequencerEventInPort << " ;\n"
        << "        lv2:symbol " << literal(kSequencerEventInSymbol) << " ;\n"
        << "        lv2:name \"Events In\" ;\n"
        << "        rsz:minimumSize " << kMessagePortMinimumSize << "\n    ] , [\n"
        << "        a lv2:OutputPort, atom:AtomPort ;\n"
        << "        atom:bufferType atom:Sequence ;\n"
        << "        atom:supports midi:MidiEvent ;\n"
        << "        lv2:index " << kMidiOutPort << " ;\n"
        << "        lv2:symbol " << literal(kMidiOutSymbol) << " ;\n"
        << "        lv2:name \"MIDI Out\"\n    ] , [\n"
        << "        a lv2:OutputPort, atom:AtomPort ;\n"
        << "        atom:bufferType atom:Sequence ;\n"
        << "        lv2:designation lv2:control ;\n"
        << "        lv2:index " << kNotifyPort << " ;\n"
        << "        lv2:symbol " << literal(kNotifySymbol) << " ;\n"
        << "        lv2:name \"Notify\" ;\n"
        << "        rsz:minimumSize " << kMessagePortMinimumSize << "\n    ] .\n";

    out << "\n"
        << iri(kSequencerStateURI) << "\n    a rdf:Property ;\n"
        << "    rdfs:label \"Wendlethorn sequencer state\" ;\n"
        << "    rdfs:comment \"The node grid and the grid-wide settings, as an XML property "
           "list.\" ;\n"
        << "    rdfs:range atom:String .\n";

    if (withUI) {
        out << "\n"
            << iri(kSequencerUIURI) << "\n    a ui:X11UI ;\n"
            << "    lv2:requiredFeature ui:idleInterface, urid:map ;\n"
            << "    lv2:optionalFeature ui:parent, ui:resize ;\n"
            << "    lv2:extensionData ui:idleInterface, ui:resize, ui:showInterface ;\n"
            << "    ui:portNotification [\n"
            << "        ui:plugin " << iri(kSequencerPluginURI) << " ;\n"
            << "        lv2:symbol " << literal(kNotifySymbol) << " ;\n"
            << "        ui:protocol atom:eventTransfer\n    ] .\n";
    }
    return out.str();
}

std::string presetDescriptions(const std::vector<PresetContent>& contents) {
    std::ostringstream out;
    out << turtle::kPrefixes;
    for (std::size_t i = 0; i < contents.size(); ++i) {
        const PresetContent& c = contents[i];
        out << iri(presetURI(i)) << "\n    a pset:Preset ;\n"
            << "    lv2:appliesTo " << iri(kSequencerPluginURI) << " ;\n"
            << "    rdfs:label " << literal(c.label) << " ;\n"
            << "    lv2:port [ lv2:symbol " << literal(kTempoSymbol) << " ; pset:value "
            << number(c.tempo) << " ]";
        if (!c.state.empty()) {
            out << " ;\n    state:state [\n        " << iri(kSequencerStateURI) << " "
                << literal(c.state) << "\n    ]";
        }
        out << " .\n\n";
    }
    return out.str();
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 4 || argc > 5) {
        std::cerr << "usage: " << argv[0] << " OUTPUT_DIR PRESETS_DIR DSP_BINARY [UI_BINARY]\n";
        return 2;
    }
    const std::string uiBinary = argc == 5 ? argv[4] : "";
    const std::filesystem::path outputDir = argv[1];
    const auto contents = presetContents(argv[2]);
    std::error_code ec;
    std::filesystem::create_directories(outputDir, ec);
    const bool ok = turtle::writeFile(outputDir / "manifest.ttl",
                                      manifest(argv[3], uiBinary, contents.size())) &&
                    turtle::writeFile(outputDir / kSequencerPluginTurtle,
                                      pluginDescription(!uiBinary.empty())) &&
                    turtle::writeFile(outputDir / kPresetsTurtle, presetDescriptions(contents));
    if (!ok) {
        std::cerr << "cannot write the Turtle files to " << outputDir << "\n";
        return 1;
    }
    return 0;
}
