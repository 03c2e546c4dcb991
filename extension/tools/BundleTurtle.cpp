// The Turtle every bundle writes alike.
#include "extension/tools/BundleTurtle.h"

#include "extension/tools/TurtleText.h"
#include "wendlethorn/Version.h"

#include <iostream>
#include <sstream>

namespace wendlethorn::extension::turtle {

namespace {

// Builds the text of an LV2 bundle's three Turtle files and writes them to the output directory.
// generateBundleTurtle drives the run: it loads the presets first, because the manifest needs
// their count, then hands the same identity to manifest, pluginDescription and presetDescriptions.
// The manifest and the preset file name a preset through presetURI by its position in the list, so
// both must see the same list in the same order. Names, labels and comments go through literal and
// URIs through iri, but classes, port properties, feature lists and protocols are inserted as they
// stand and must already be valid Turtle.
const char* portClasses(const Port& port) {
    switch (port.kind) {
    case PortKind::control:
        return port.input ? "lv2:InputPort, lv2:ControlPort" : "lv2:OutputPort, lv2:ControlPort";
    case PortKind::atom:
        return port.input ? "lv2:InputPort, atom:AtomPort" : "lv2:OutputPort, atom:AtomPort";
    case PortKind::audio:
        return port.input ? "lv2:InputPort, lv2:AudioPort" : "lv2:OutputPort, lv2:AudioPort";
    }
    // Reached only when kind holds a value outside the enumeration. With no default label above,
    // compilers can warn when a new PortKind has no case.
    return "lv2:Port";
}

// Writes the port as one bracketed blank node with no separator after it; pluginDescription puts
// the commas between ports and the closing full stop.
void writePort(std::ostream& out, const Port& port) {
    out << "[\n        a " << portClasses(port) << " ;\n";
    // Each property is a whole predicate and object, closed here with a semicolon. The fixed
    // properties come afterwards, so the node ends with rdfs:comment and needs no semicolon there.
    for (const std::string& property : port.properties) {
        out << "        " << property << " ;\n";
    }
    out << "        lv2:index " << port.index << " ;\n"
        << "        lv2:symbol " << literal(port.symbol) << " ;\n"
        << "        lv2:name " << literal(port.name) << " ;\n"
        << "        rdfs:comment " << literal(port.comment) << "\n    ]";
}

} // namespace

LV2Version projectLV2Version() {
    // For example, project version 1.2.3 becomes minor version 2 × (100 + 2) = 204 and micro
    // version 2 × 3 = 6.
    return lv2Version(kVersionMajor, kVersionMinor, kVersionPatch);
}

std::string_view projectHomepage() {
    return kHomepageURL;
}

std::string_view projectLicense() {
    return kLicenseURI;
}

std::string presetURI(const PluginIdentity& plugin, std::size_t index) {
    // The number follows the prefix directly and counts from 0, so the prefix must bring its own
    // separator.
    return std::string(plugin.presetURIPrefix) + std::to_string(index);
}

// Names each resource, its type, its binary and the file that describes it further, which lets a
// host list the bundle without reading the larger files. The Turtle names are relative, as the
// files sit side by side in the output directory.
std::string manifest(const PluginIdentity& plugin, std::string_view dspBinary,
                     std::string_view uiBinary, std::size_t presetCount) {
    std::ostringstream out;
    out << kPrefixes;
    out << iri(plugin.uri) << "\n    a lv2:Plugin, " << plugin.pluginClass << " ;\n"
        << "    lv2:binary " << iri(dspBinary) << " ;\n"
        << "    rdfs:seeAlso " << iri(plugin.pluginTurtle) << " .\n\n";
    // An empty uiBinary means a bundle without a UI. generateBundleTurtle derives withUI from the
    // same string, so the manifest and the plug-in description agree on whether the UI exists.
    if (!uiBinary.empty()) {
        out << iri(plugin.uiURI) << "\n    a ui:X11UI ;\n"
            << "    ui:binary " << iri(uiBinary) << " ;\n"
            << "    rdfs:seeAlso " << iri(plugin.pluginTurtle) << " .\n\n";
    }
    for (std::size_t i = 0; i < presetCount; ++i) {
        out << iri(presetURI(plugin, i)) << "\n    a pset:Preset ;\n"
            << "    lv2:appliesTo " << iri(plugin.uri) << " ;\n"
            << "    rdfs:seeAlso " << iri(plugin.presetsTurtle) << " .\n\n";
    }
    return out.str();
}

// Writes up to four subjects in turn: the plug-in with its ports, its output group, its
// saved-state property and its UI. The plug-in refers to the group and the UI by URI, so each
// optional reference is written under the same condition as the block describing it.
std::string pluginDescription(const PluginIdentity& plugin, std::span<const Port> ports,
                              const StateProperty& state, const UIDescription& ui, bool withUI) {
    const LV2Version version = projectLV2Version();
    std::ostringstream out;
    out << kPrefixes;
    out << iri(plugin.uri) << "\n    a lv2:Plugin, " << plugin.pluginClass << ", doap:Project ;\n"
        << "    doap:name " << literal(plugin.name) << " ;\n"
        << "    rdfs:comment " << literal(plugin.comment) << " ;\n"
        << "    doap:license " << iri(projectLicense()) << " ;\n"
        << "    doap:homepage " << iri(projectHomepage()) << " ;\n"
        << "    doap:maintainer [\n"
        << "        a foaf:Person ;\n"
        << "        foaf:name \"Wendlethorn\" ;\n"
        << "        foaf:homepage " << iri(projectHomepage()) << "\n    ] ;\n"
        << "    lv2:minorVersion " << version.minor << " ;\n"
        << "    lv2:microVersion " << version.micro << " ;\n"
        << "    lv2:requiredFeature urid:map ;\n"
        << "    lv2:optionalFeature lv2:hardRTCapable, lv2:isLive, opts:options"
        << plugin.moreOptionalFeatures << " ;\n"
        << "    opts:supportedOption bufsz:maxBlockLength, bufsz:nominalBlockLength ;\n"
        << "    lv2:extensionData state:interface" << plugin.moreExtensionData << " ;\n";
    if (plugin.mainOutput) {
        out << "    pg:mainOutput " << iri(plugin.mainOutput->uri) << " ;\n";
    }
    if (withUI) {
        out << "    ui:ui " << iri(plugin.uiURI) << " ;\n";
    }
    // The ports form one comma-separated object list after a single predicate. The predicate is
    // written before the loop, so the list needs at least one port to be valid Turtle.
    out << "    lv2:port ";
    for (std::size_t i = 0; i < ports.size(); ++i) {
        if (i > 0) {
            out << " , ";
        }
        writePort(out, ports[i]);
    }
    out << " .\n";

    // The group is a subject of its own, so it can start only after the full stop that ends the
    // plug-in. Its URI is the one given as pg:mainOutput above.
    if (plugin.mainOutput) {
        out << "\n"
            << iri(plugin.mainOutput->uri) << "\n    a pg:StereoGroup, pg:OutputGroup ;\n"
            << "    lv2:symbol " << literal(plugin.mainOutput->symbol) << " ;\n"
            << "    rdfs:label " << literal(plugin.mainOutput->label) << " .\n";
    }

    // The range atom:String matches the plain string literal that presetDescriptions stores under
    // this same URI.
    out << "\n"
        << iri(state.uri) << "\n    a rdf:Property ;\n"
        << "    rdfs:label " << literal(state.label) << " ;\n"
        << "    rdfs:comment " << literal(state.comment) << " ;\n"
        << "    rdfs:range atom:String .\n";

    if (withUI) {
        out << "\n"
            << iri(plugin.uiURI) << "\n    a ui:X11UI ;\n"
            << "    lv2:requiredFeature ui:idleInterface";
        // ui:idleInterface is already in the list, so each further feature starts with a comma,
        // and an empty list leaves valid Turtle.
        for (const std::string& feature : ui.requiredFeatures) {
            out << ", " << feature;
        }
        out << " ;\n"
            << "    lv2:optionalFeature ui:parent, ui:resize ;\n"
            << "    lv2:extensionData ui:idleInterface, ui:resize, ui:showInterface";
        // Each notification first closes the statement before it with a semicolon. The final full
        // stop therefore fits after none, one or several of them.
        for (const auto& [symbol, protocol] : ui.notifications) {
            out << " ;\n    ui:portNotification [\n"
                << "        ui:plugin " << iri(plugin.uri) << " ;\n"
                << "        lv2:symbol " << literal(symbol) << " ;\n"
                << "        ui:protocol " << protocol << "\n    ]";
        }
        out << " .\n";
    }
    return out.str();
}

std::string presetDescriptions(const PluginIdentity& plugin, const StateProperty& state,
                               std::span<const Preset> presets) {
    std::ostringstream out;
    out << kPrefixes;
    // The index must count as it does in manifest, since it alone links a preset's manifest entry
    // to its description here.
    for (std::size_t i = 0; i < presets.size(); ++i) {
        const Preset& preset = presets[i];
        out << iri(presetURI(plugin, i)) << "\n    a pset:Preset ;\n"
            << "    lv2:appliesTo " << iri(plugin.uri) << " ;\n"
            << "    rdfs:label " << literal(preset.label);
        // The first value opens the lv2:port predicate and later ones join it with commas: two
        // values give one predicate with two nodes, and no values write no predicate at all.
        for (std::size_t k = 0; k < preset.portValues.size(); ++k) {
            out << (k == 0 ? " ;\n    lv2:port " : " ,\n        ") << "[ lv2:symbol "
                << literal(preset.portValues[k].first) << " ; pset:value "
                << number(preset.portValues[k].second) << " ]";
        }
        if (!preset.state.empty()) {
            out << " ;\n    state:state [\n        " << iri(state.uri) << " "
                << literal(preset.state) << "\n    ]";
        }
        out << " .\n\n";
    }
    return out.str();
}

int generateBundleTurtle(
    int argc, char** argv, const PluginIdentity& plugin, std::span<const Port> ports,
    const StateProperty& state, const UIDescription& ui,
    const std::function<std::vector<Preset>(const std::filesystem::path&)>& makePresets) {
    // argc counts the program name too, so 4 or 5 here means three or four arguments, the fourth
    // being the UI binary.
    if (argc < 4 || argc > 5) {
        std::cerr << "usage: " << argv[0] << " OUTPUT_DIR PRESETS_DIR DSP_BINARY [UI_BINARY]\n";
        return 2;
    }
    const std::filesystem::path outputDir = argv[1];
    const std::string uiBinary = argc == 5 ? argv[4] : "";
    // The presets are loaded before anything is written. A loader that ends the process on failure
    // thus leaves the output directory untouched.
    const std::vector<Preset> presets = makePresets(argv[2]);
    std::error_code ec;
    // The overload taking an error code does not throw on a file system error. The code is not
    // read; the result of the writes below decides the exit status.
    std::filesystem::create_directories(outputDir, ec);
    // The && chain stops at the first write that fails, and files written before it stay in place.
    // The exit status is then 1, while wrong arguments give 2.
    const bool ok =
        writeFile(outputDir / "manifest.ttl",
                  manifest(plugin, argv[3], uiBinary, presets.size())) &&
        writeFile(outputDir / plugin.pluginTurtle,
                  pluginDescription(plugin, ports, state, ui, !uiBinary.empty())) &&
        writeFile(outputDir / plugin.presetsTurtle, presetDescriptions(plugin, state, presets));
    if (!ok) {
        std::cerr << "cannot write the Turtle files to " << outputDir << "\n";
        return 1;
    }
    return 0;
}

} // namespace wendlethorn::extension::turtle
