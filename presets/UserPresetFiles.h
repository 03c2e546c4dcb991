// The user's preset files: their folder, file names, and saving, loading, listing, deleting.
// The Qt-free layer under the host's preset menu; every function works on the folder given.
#pragma once

#include "plugin/StateValue.h"
#include "presets/Entry.h"
#include "presets/PresetError.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wendlethorn::presets {

// The program's data folder: $XDG_DATA_HOME when it is set to an absolute path, else
// ~/.local/share (home from $HOME, else the password database), then "Wendlethorn". Creates
// nothing. None only when no home folder can be found. Any thread.
[[nodiscard]] std::optional<std::filesystem::path> userDataDirectory();

// The same rule with the two environment values given (null for unset).
[[nodiscard]] std::optional<std::filesystem::path> userDataDirectoryFor(const char* xdgDataHome,
                                                                        const char* home);

// The user preset folder: userDataDirectory() / "Presets". Creates nothing. None only when no
// home folder can be found. Any thread.
[[nodiscard]] std::optional<std::filesystem::path> presetsDirectory();

// The same rule with the two environment values given (null for unset), for callers and tests
// that must not depend on the process environment.
[[nodiscard]] std::optional<std::filesystem::path> presetsDirectoryFor(const char* xdgDataHome,
                                                                       const char* home);

// The file name (without extension) for a preset name: every "/", "\" and ":" becomes "-";
// an empty result becomes "Preset". A NUL character, which no file name can hold, also
// becomes "-". Names that differ only there share a file.
[[nodiscard]] std::string presetFileName(std::string_view name);

// folder / (presetFileName(name) + ".plist").
[[nodiscard]] std::filesystem::path userPresetFile(const std::filesystem::path& folder,
                                                   std::string_view name);

// A name as typed, with spaces and tabs (not line breaks) removed from both ends.
[[nodiscard]] std::string trimPresetName(std::string_view name);

// Only the top-level entries whose keys begin with "wendlethorn" (case-sensitive): what a
// user preset keeps of a plug-in's full state.
[[nodiscard]] plugin::StateDictionary keepWendlethornKeys(const plugin::StateDictionary& state);

// Writes the entry as an XML property list {"version": 1, "name", "tempo" (real),
// "sequencer", "instrument" (each reduced to its "wendlethorn" keys)} to
// userPresetFile(folder, entry.name), creating the folder and any missing parents, and
// replacing a file of that name atomically. On failure any old file is intact and the error
// is returned. Returns the written file. Main or worker thread.
[[nodiscard]] Result<std::filesystem::path> saveUserPreset(const Entry& entry,
                                                           const std::filesystem::path& folder);

// Reads a user preset file: any property-list encoding, root a dictionary, "name" text and
// "tempo" a finite number required, a missing or non-dictionary "sequencer" or "instrument"
// reads as empty. Main or worker thread.
[[nodiscard]] Result<Entry> loadUserPreset(const std::filesystem::path& file);

// The stored names of every readable ".plist" file of the folder (not the file names), sorted
// case-insensitively by the C library's current collation locale. A missing folder gives none.
// Main or worker thread.
[[nodiscard]] std::vector<std::string> userPresetNames(const std::filesystem::path& folder);

// Orders names as userPresetNames does: case folded by the current locale, then collated by
// it. Names comparing equal keep no particular order.
[[nodiscard]] bool presetNameLess(std::string_view a, std::string_view b);

// Removes userPresetFile(folder, name). True when a file was removed; callers may ignore
// failure. Main or worker thread.
bool deleteUserPreset(std::string_view name, const std::filesystem::path& folder);

} // namespace wendlethorn::presets
