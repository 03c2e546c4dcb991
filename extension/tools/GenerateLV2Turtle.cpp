// Build-time generator of the LV2 bundle's Turtle: the manifest, the plug-in description (ports
// from the instrument's parameter table) and one preset per factory entry (read from the preset
// files and applied to the instrument plug-in, so a preset holds exactly what selecting that
// factory preset in the plug-in gives).
//
// Usage: wendlethorn-lv2-turtle OUTPUT_DIR PRESETS_DIR DSP_BINARY [UI_BINARY]
#include "extension/InstrumentLV2Description.h"
#include "extension/InstrumentStateCodec.h"
#include "extension/tools/TurtleText.h"
#include "instrument/WendlethornInstrumentAudioUnit.h"
#include "presets/WendlethornFactory.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace wendlethorn;
using namespace wendlethorn::extension;

using turtle::iri;
using turtle::kPrefixes;
using turtle::literal;
using turtle::number;
using turtle::writeFile;

std::string presetURI(std::size_t index) {
    return std::string(kPresetURIPrefix) + std::to_string(index);
}

// The knob values and the state an entry's instrument half sets in the plug-in.
struct PresetContent {
    std::string label;
    std::vector<float> knobs;
    std::string params;
};

std::vector<PresetContent> presetContents(const std::filesystem::path& presetsDir) {
    auto unit = instrument::WendlethornInstrumentAudioUnit::create();
    if (!unit) {
        std::cerr << "cannot create the instrument: " << unit.error().description() << "\n";
        std::exit(1);
    }
    std::vector<PresetContent> contents;
    for (const presets::Entry& entry : presets::loadFactoryEntries(presetsDir)) {
        (*unit)->setFullState(entry.instrumentState);
        PresetContent content{entry.name, {}, {}};
        for (const auto& parameter : (*unit)->parameterTree()->allParameters())
            content.knobs.push_back(parameter->value());
        content.params = encodeInstrumentParams((*unit)->fullState()).value_or("");
        contents.push_back(std::move(content));
    }
    return contents;
}

std::string manifest(const std::string& dspBinary, const std::string& uiBinary,
                     std::size_t presetCount) {
    std::ostringstream out;
    out << kPrefixes;
    out << iri(kPluginURI) << "\n    a lv2:Plugin, lv2:InstrumentPlugin ;\n"
        << "    lv2:binary " << iri(dspBinary) << " ;\n"
        << "    rdfs:seeAlso " << iri(kPluginTurtle) << " .\n\n";
    if (!uiBinary.empty())
        out << iri(kUIURI) << "\n    a ui:X11UI ;\n"
            << "    ui:binary " << iri(uiBinary) << " ;\n"
            << "    rdfs:seeAlso " << iri(kPluginTurtle) << " .\n\n";
    for (std::size_t i = 0; i < presetCount; ++i)
        out << iri(presetURI(i)) << "\n    a pset:Preset ;\n"
            << "    lv2:appliesTo " << iri(kPluginURI) << " ;\n"
            << "    rdfs:seeAlso " << iri(kPresetsTurtle) << " .\n\n";
    return out.str();
}

std::string pluginDescription(bool withUI) {
    std::ostringstream out;
    out << kPrefixes;
    out << iri(kPluginURI) << "\n    a lv2:Plugin, lv2:InstrumentPlugin, doap:Project ;\n"
        << "    doap:name " << literal(kPluginName) << " ;\n"
        << "    doap:maintainer [ foaf:name \"Hollowmere\" ] ;\n"
        << "    lv2:minorVersion 0 ;\n    lv2:microVersion 0 ;\n"
        << "    lv2:requiredFeature urid:map ;\n"
        << "    lv2:optionalFeature lv2:hardRTCapable, opts:options ;\n"
        << "    opts:supportedOption bufsz:maxBlockLength, bufsz:nominalBlockLength ;\n"
        << "    lv2:extensionData state:interface ;\n";
    if (withUI)
        out << "    ui:ui " << iri(kUIURI) << " ;\n";
    out << "    lv2:port";
    for (const auto& p : instrument::kParameters) {
        out << (p.address == 0 ? " " : " ,\n        ") << "[\n"
            << "        a lv2:InputPort, lv2:ControlPort ;\n"
            << "        lv2:index " << p.address << " ;\n"
            << "        lv2:symbol " << literal(p.identifier) << " ;\n"
            << "        lv2:name " << literal(p.name) << " ;\n"
            << "        lv2:default " << number(p.defaultValue) << " ;\n"
            << "        lv2:minimum " << number(p.minValue) << " ;\n"
            << "        lv2:maximum " << number(p.maxValue) << "\n    ]";
    }
    out << " , [\n"
        << "        a lv2:InputPort, atom:AtomPort ;\n"
        << "        atom:bufferType atom:Sequence ;\n"
        << "        atom:supports midi:MidiEvent ;\n"
        << "        lv2:designation lv2:control ;\n"
        << "        lv2:index " << kEventInPort << " ;\n"
        << "        lv2:symbol " << literal(kEventInSymbol) << " ;\n"
        << "        lv2:name \"MIDI In\"\n    ]";
    const std::pair<std::uint32_t, const char*> outputs[] = {{kLeftOutPort, kLeftOutSymbol},
                                                             {kRightOutPort, kRightOutSymbol}};
    for (const auto& [index, symbol] : outputs)
        out << " , [\n"
            << "        a lv2:OutputPort, lv2:AudioPort ;\n"
            << "        lv2:index " << index << " ;\n"
            << "        lv2:symbol " << literal(symbol) << " ;\n"
            << "        lv2:name " << literal(index == kLeftOutPort ? "Left Out" : "Right Out")
            << "\n    ]";
    out << " .\n";

    // The saved-state property: the knob dictionary as an XML property list.
    out << "\n"
        << iri(kParamsStateURI) << "\n    a rdf:Property ;\n"
        << "    rdfs:label \"Wendlethorn instrument parameters\" ;\n"
        << "    rdfs:comment \"The eight knob values by identifier, as an XML property list.\" ;\n"
        << "    rdfs:range atom:String .\n";

    if (withUI) {
        out << "\n"
            << iri(kUIURI) << "\n    a ui:X11UI ;\n"
            << "    lv2:requiredFeature ui:idleInterface ;\n"
            << "    lv2:optionalFeature ui:parent, ui:resize ;\n"
            << "    lv2:extensionData ui:idleInterface, ui:resize";
        for (const auto& p : instrument::kParameters)
            out << " ;\n    ui:portNotification [\n"
                << "        ui:plugin " << iri(kPluginURI) << " ;\n"
                << "        lv2:symbol " << literal(p.identifier) << " ;\n"
                << "        ui:protocol ui:floatProtocol\n    ]";
        out << " .\n";
    }
    return out.str();
}

std::string presetDescriptions(const std::vector<PresetContent>& contents) {
    std::ostringstream out;
    out << kPrefixes;
    for (std::size_t i = 0; i < contents.size(); ++i) {
        const PresetContent& c = contents[i];
        out << iri(presetURI(i)) << "\n    a pset:Preset ;\n"
            << "    lv2:appliesTo " << iri(kPluginURI) << " ;\n"
            << "    rdfs:label " << literal(c.label) << " ;\n"
            << "    lv2:port";
        for (std::size_t k = 0; k < c.knobs.size(); ++k)
            out << (k == 0 ? " " : " ,\n        ") << "[ lv2:symbol "
                << literal(instrument::kParameters[k].identifier) << " ; pset:value "
                << number(c.knobs[k]) << " ]";
        if (!c.params.empty())
            out << " ;\n    state:state [\n        " << iri(kParamsStateURI) << " "
                << literal(c.params) << "\n    ]";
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
    const std::filesystem::path outputDir = argv[1];
    const std::string uiBinary = argc == 5 ? argv[4] : "";
    const auto contents = presetContents(argv[2]);
    std::error_code ec;
    std::filesystem::create_directories(outputDir, ec);
    const bool ok =
        writeFile(outputDir / "manifest.ttl", manifest(argv[3], uiBinary, contents.size())) &&
        writeFile(outputDir / kPluginTurtle, pluginDescription(!uiBinary.empty())) &&
        writeFile(outputDir / kPresetsTurtle, presetDescriptions(contents));
    if (!ok) {
        std::cerr << "cannot write the Turtle files to " << outputDir << "\n";
        return 1;
    }
    return 0;
}
