// The factory presets.
#include "presets/WendlethornFactory.h"

#include "common/ResourceFolders.h"
#include "presets/PresetFile.h"

#include <algorithm>

namespace wendlethorn::presets {

namespace fs = std::filesystem;

// Builds the factory preset list once and finds entries in it by name. entries() locates the
// resource folder and loadFactoryEntries() puts the default entry first, then what
// readPresetFile() accepts, in the order presetFilesIn() gives. Without a folder the list is the
// default entry alone.
const std::vector<Entry>& WendlethornFactory::entries() {
    // A function-local static is initialised exactly once, even under concurrent first calls.
    static const std::vector<Entry> list = [] {
        const std::optional<fs::path> folder = common::findResourceSubfolder("presets");
        return folder ? loadFactoryEntries(*folder) : std::vector<Entry>{defaultEntry()};
    }();
    return list;
}

std::optional<std::size_t> WendlethornFactory::indexOf(std::string_view name) {
    return findEntry(entries(), name);
}

std::optional<std::size_t> findEntry(const std::vector<Entry>& list, std::string_view name) {
    const auto found = std::find_if(list.begin(), list.end(),
                                    [name](const Entry& entry) { return entry.name == name; });
    if (found == list.end()) {
        return std::nullopt;
    }
    return static_cast<std::size_t>(found - list.begin());
}

Entry defaultEntry() {
    return Entry{"Default", kDefaultTempo, {}, {}};
}

std::vector<fs::path> presetFilesIn(const fs::path& folder) {
    std::vector<fs::path> files;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    // The error_code forms do not throw: a folder that fails to open skips the loop, and an error
    // midway ends it with the files found so far.
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        if (it->path().extension() == ".plist") {
            files.push_back(it->path());
        }
    }
    // std::string compares its chars as unsigned, so UTF-8 names sort by code point.
    std::sort(files.begin(), files.end(), [](const fs::path& a, const fs::path& b) {
        // Directory iteration has no defined order, so the preset numbers depend on this sort.
        return a.filename().native() < b.filename().native();
    });
    return files;
}

std::vector<Entry> loadFactoryEntries(const fs::path& folder) {
    std::vector<Entry> list{defaultEntry()};
    for (const fs::path& file : presetFilesIn(folder)) {
        // A file left out moves the later ones down: if the second of three fails, the third gets
        // number 2.
        if (auto entry = readPresetFile(file, PresetFileRules::Factory)) {
            list.push_back(std::move(entry).value());
        }
    }
    return list;
}

} // namespace wendlethorn::presets
