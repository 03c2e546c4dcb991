// The preset names of a user preset folder, each file read once for as long as it stays the
// same, so that a large or hostile file costs its reading time once and never stops the menu.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace wendlethorn::presets {

// Main thread (or any one thread at a time). Remembers every ".plist" file of the folder by its
// name, size, modification time and file number (a file replaced by a rename is another file,
// however soon after the old one it was written), with its preset name or none when it cannot
// be read.
class UserPresetCatalog {
public:
    // Called once for each unreadable file (again only when the file changes): the file and the
    // reason.
    using Report =
        std::function<void(const std::filesystem::path& file, const std::string& reason)>;

    explicit UserPresetCatalog(Report report = {}) : report_(std::move(report)) {}

    // The stored names of every readable ".plist" file of the folder, sorted as userPresetNames
    // sorts them; files unchanged since the last call are not read again. A missing folder gives
    // none.
    [[nodiscard]] std::vector<std::string> names(const std::filesystem::path& folder);

    // How many times a file has been read and parsed so far.
    [[nodiscard]] std::size_t filesRead() const noexcept { return filesRead_; }

private:
    // What identifies one version of a file.
    struct Version {
        std::int64_t size = -1;
        std::int64_t modifiedSeconds = 0;
        std::int64_t modifiedNanoseconds = 0;
        std::uint64_t inode = 0;
        friend bool operator==(const Version&, const Version&) = default;
    };
    struct Known {
        Version version;
        std::optional<std::string> name; // none: unreadable
    };

    Report report_;
    std::map<std::filesystem::path, Known> files_;
    std::size_t filesRead_ = 0;
};

} // namespace wendlethorn::presets
