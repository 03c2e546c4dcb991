// The user's preset folder as the preset menu sees it: one file per preset under the user's
// data folder, "Wendlethorn"/"Presets".
#pragma once

#include "presets/Entry.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wendlethorn::presets {

// Every operation reads or writes the folder afresh, except the listing, which reads only files
// that changed since it last looked. Failures are silent (a missing answer, false, or nothing),
// except a file the listing cannot read: one line on standard error per file. Main thread.
class UserPresetStore {
public:
    // $XDG_DATA_HOME (default ~/.local/share) / "Wendlethorn" / "Presets"; creates nothing.
    // None only when there is no home folder.
    [[nodiscard]] static std::optional<std::filesystem::path> presetsDirectory();

    // The name with every "/", "\" and ":" turned into "-"; "Preset" when that is empty.
    [[nodiscard]] static std::string presetFileName(std::string_view name);

    // presetsDirectory() / (presetFileName(name) + ".plist").
    [[nodiscard]] static std::optional<std::filesystem::path> fileForName(std::string_view name);

    // Writes the entry's file atomically, creating the folder; an old file of that name is
    // replaced only when the new one is complete. True when written.
    [[nodiscard]] static bool saveUserPreset(const presets::Entry& entry);

    // The preset in file, or none for a file that cannot be read or lacks a name or tempo.
    [[nodiscard]] static std::optional<presets::Entry>
    loadUserPreset(const std::filesystem::path& file);

    // The stored names of every readable preset file, sorted case-insensitively; an unreadable
    // file is left out.
    [[nodiscard]] static std::vector<std::string> userPresetNames();

    // Removes the file for name; a missing file or folder is ignored.
    static void deleteUserPreset(std::string_view name);
};

} // namespace wendlethorn::presets
