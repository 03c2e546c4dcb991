// The user preset folder's names, cached per file.
#include "presets/UserPresetCatalog.h"

#include "presets/UserPresetFiles.h"

#include <sys/stat.h>

#include <algorithm>
#include <system_error>

namespace wendlethorn::presets {

namespace fs = std::filesystem;

// Lists the preset names of a folder while parsing only files that are new or whose size,
// modification time or inode changed since the last call. Each call builds a new map from the
// directory, taking names over from files_ where the version matches and calling loadUserPreset
// otherwise, and then puts that map in place of files_.
std::vector<std::string> UserPresetCatalog::names(const fs::path& folder) {
    std::map<fs::path, Known> seen;
    std::vector<std::string> found;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const fs::path& file = it->path();
        if (file.extension() != ".plist") {
            continue;
        }
        Known now;
        struct stat status {};
        if (::stat(file.c_str(), &status) == 0) {
            now.version = Version{status.st_size, status.st_mtim.tv_sec, status.st_mtim.tv_nsec,
                                  status.st_ino};
        }
        const auto known = files_.find(file);
        // An unreadable file matches here too: its missing name is carried over, so it is neither
        // parsed nor reported again until it changes.
        if (known != files_.end() && known->second.version == now.version) {
            now.name = known->second.name;
        } else {
            ++filesRead_;
            auto entry = loadUserPreset(file);
            if (entry) {
                now.name = std::move(entry).value().name;
            } else if (report_) {
                report_(file, entry.error().message);
            }
        }
        if (now.name) {
            found.push_back(*now.name);
        }
        // Moves from now, so this must come after its name was copied into found.
        seen.emplace(file, std::move(now));
    }
    // Files gone from the folder are forgotten, so that one put back is read afresh.
    files_ = std::move(seen);
    std::sort(found.begin(), found.end(),
              [](const std::string& a, const std::string& b) { return presetNameLess(a, b); });
    return found;
}

} // namespace wendlethorn::presets
