// The user preset folder over the preset file functions.
#include "presets/UserPresetStore.h"

#include "presets/UserPresetCatalog.h"
#include "presets/UserPresetFiles.h"

#include <iostream>

namespace wendlethorn::presets {

// Static calls that look up the user's preset folder and hand it to the namespace functions, which
// do the file work. The folder is looked up afresh on each call that needs it, and without one the
// answer is none, false or an empty list, and a delete does nothing. Only the listing keeps state
// between calls, in its catalog.
std::optional<std::filesystem::path> UserPresetStore::presetsDirectory() {
    return presets::presetsDirectory();
}

std::string UserPresetStore::presetFileName(std::string_view name) {
    // The qualifier is needed: the bare name would find this member first and call itself without
    // end.
    return presets::presetFileName(name);
}

std::optional<std::filesystem::path> UserPresetStore::fileForName(std::string_view name) {
    const auto folder = presetsDirectory();
    if (!folder) {
        return std::nullopt;
    }
    return presets::userPresetFile(*folder, name);
}

bool UserPresetStore::saveUserPreset(const presets::Entry& entry) {
    const auto folder = presetsDirectory();
    // The folder is tested first, so it is dereferenced only when there is one.
    return folder && presets::saveUserPreset(entry, *folder).ok();
}

std::optional<presets::Entry> UserPresetStore::loadUserPreset(const std::filesystem::path& file) {
    auto entry = presets::loadUserPreset(file);
    if (!entry) {
        return std::nullopt;
    }
    return std::move(entry).value();
}

std::vector<std::string> UserPresetStore::userPresetNames() {
    // One catalog for the process: a file is read again only when it changed, and an unreadable
    // one is reported once.
    static presets::UserPresetCatalog catalog(
        [](const std::filesystem::path& file, const std::string& reason) {
            // The callback captures nothing, so it can live as long as the static catalog that
            // holds it.
            std::cerr << "Left out of the preset menu: " << file.string() << " (" << reason << ")"
                      << std::endl;
        });
    const auto folder = presetsDirectory();
    return folder ? catalog.names(*folder) : std::vector<std::string>{};
}

void UserPresetStore::deleteUserPreset(std::string_view name) {
    if (const auto folder = presetsDirectory()) {
        (void)presets::deleteUserPreset(name, *folder);
    }
}

} // namespace wendlethorn::presets
