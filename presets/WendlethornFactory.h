// The factory presets: "Default" followed by the preset files shipped in the resources.
#pragma once

#include "presets/Entry.h"

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

namespace wendlethorn::presets {

class WendlethornFactory {
public:
    // "Default" (tempo 120, empty states) followed by one entry per readable preset file of
    // the first resource folder holding a "presets" subfolder (see ResourceFolders.h), in
    // file-name order. A preset's number in either plug-in is its index here. Built once per
    // process on first use; concurrent first uses from any threads build it once; read-only
    // afterwards. Never empty. Not on the render thread the first time (it reads files).
    [[nodiscard]] static const std::vector<Entry>& entries();
    // The number of the first entry of entries() with this name; none when no entry has it.
    [[nodiscard]] static std::optional<std::size_t> indexOf(std::string_view name);
};

// The index of the first entry of a list with this name; none when no entry has it.
[[nodiscard]] std::optional<std::size_t> findEntry(const std::vector<Entry>& list,
                                                   std::string_view name);

// The entry every factory list starts with.
[[nodiscard]] Entry defaultEntry();

// The files of a folder whose extension is exactly ".plist", sorted by file name in Unicode
// code-point order (so "01…" < "B…" < "a…"). A missing or unreadable folder gives none.
[[nodiscard]] std::vector<std::filesystem::path> presetFilesIn(const std::filesystem::path& folder);

// Builds a factory list from the given "presets" folder: "Default", then every file of
// presetFilesIn(folder) read by the factory rules, silently leaving out files that cannot be
// read or parsed, whose root is not a dictionary or that have no text "name". Equal names all
// stay. Main or worker thread.
[[nodiscard]] std::vector<Entry> loadFactoryEntries(const std::filesystem::path& folder);

} // namespace wendlethorn::presets
