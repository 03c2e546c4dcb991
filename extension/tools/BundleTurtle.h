// What every bundle's Turtle says in the same words: the manifest, the plug-in's project data
// (name, licence, maintainer, version, comment, features), its ports, its saved-state property,
// its UI and its presets. A generator states only what its plug-in has of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace wendlethorn::extension::turtle {

// The LV2 version of a project version. LV2 reads an odd minor or micro version, and minor
// version 0, as a development release; every project release is a stable one, so the project's
// major and minor numbers become an even minor version (2 × (100 × major + minor)) and its patch
// number an even micro version (2 × patch). Later project versions give larger LV2 versions
// while the minor number stays below 100.
struct LV2Version {
    int minor = 0;
    int micro = 0;
};
[[nodiscard]] constexpr LV2Version lv2Version(int major, int minor, int patch) {
    return {2 * (100 * major + minor), 2 * patch};
}

// The project's own: its LV2 version, homepage and licence.
[[nodiscard]] LV2Version projectLV2Version();
[[nodiscard]] std::string_view projectHomepage();
[[nodiscard]] std::string_view projectLicense();

// The stereo output pair's group, in the plug-in's own namespace.
struct StereoOutputGroup {
    std::string_view uri;
    std::string_view symbol;
    std::string_view label;
};

// A plug-in as its bundle names it.
struct PluginIdentity {
    std::string_view uri;
    std::string_view uiURI;
    std::string_view name;
    std::string_view pluginClass;     // the LV2 class besides lv2:Plugin, e.g. lv2:MIDIPlugin
    std::string_view comment;         // what the plug-in is, for the host's browser
    std::string_view pluginTurtle;    // file name of the plug-in description
    std::string_view presetsTurtle;   // file name of the presets
    std::string_view presetURIPrefix; // factory preset n is this prefix and n
    std::optional<StereoOutputGroup> mainOutput;
    // Further optional features and extension data, each list beginning ", " (or empty).
    std::string_view moreOptionalFeatures = {};
    std::string_view moreExtensionData = {};
};

enum class PortKind { control, atom, audio };

// One port; properties are further "predicate object" pairs, one an entry.
struct Port {
    PortKind kind = PortKind::control;
    bool input = true;
    std::uint32_t index = 0;
    std::string_view symbol;
    std::string_view name;
    std::string_view comment;
    std::vector<std::string> properties;
};

// A saved-state property of the plug-in: an XML property list in an atom:String.
struct StateProperty {
    std::string_view uri;
    std::string_view label;
    std::string_view comment;
};

// The UI's notifications and what it requires of the host besides the idle interface.
struct UIDescription {
    std::vector<std::string> requiredFeatures; // besides ui:idleInterface
    // One ui:portNotification a symbol, with its protocol.
    std::vector<std::pair<std::string, std::string>> notifications;
};

// A factory preset: its label, its port values by symbol and its saved state (empty: none).
struct Preset {
    std::string label;
    std::vector<std::pair<std::string, float>> portValues;
    std::string state;
};

[[nodiscard]] std::string presetURI(const PluginIdentity& plugin, std::size_t index);

[[nodiscard]] std::string manifest(const PluginIdentity& plugin, std::string_view dspBinary,
                                   std::string_view uiBinary, std::size_t presetCount);
// The plug-in description. withUI: the bundle carries the UI library.
[[nodiscard]] std::string pluginDescription(const PluginIdentity& plugin,
                                            std::span<const Port> ports, const StateProperty& state,
                                            const UIDescription& ui, bool withUI);
[[nodiscard]] std::string presetDescriptions(const PluginIdentity& plugin,
                                             const StateProperty& state,
                                             std::span<const Preset> presets);

// A generator's main: checks the arguments (OUTPUT_DIR PRESETS_DIR DSP_BINARY [UI_BINARY]),
// reads the presets through makePresets(PRESETS_DIR) and writes the three files. The exit
// status.
int generateBundleTurtle(
    int argc, char** argv, const PluginIdentity& plugin, std::span<const Port> ports,
    const StateProperty& state, const UIDescription& ui,
    const std::function<std::vector<Preset>(const std::filesystem::path&)>& makePresets);

} // namespace wendlethorn::extension::turtle
