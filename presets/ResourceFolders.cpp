// Where the program's resource folders are found on disk.
#include "presets/ResourceFolders.h"

#include <dlfcn.h>

#include <algorithm>
#include <iterator>
#include <mutex>

namespace wendlethorn::presets {

namespace fs = std::filesystem;

namespace {

// Builds an ordered list of candidate folders from the running executable's path, build-time
// constants, the module holding this code and the folders registered at run time, then searches it
// for a named subfolder. The list is rebuilt at every call, so a folder added later is seen by the
// next search. The registered folders are the only shared state, and addedMutex guards both
// reading and adding them.
std::mutex addedMutex;
// Built on first use, so a call made during another file's static initialisation finds it ready.
// Hold addedMutex for as long as the reference is used.
std::vector<fs::path>& addedFolders() {
    static std::vector<fs::path> folders;
    return folders;
}

// A path whose tail does not exist is still accepted. A failure becomes an empty path, which
// isInside counts as inside nothing.
fs::path canonicalOrEmpty(const fs::path& p) {
    std::error_code ec;
    fs::path result = fs::weakly_canonical(p, ec);
    return ec ? fs::path() : result;
}

fs::path executablePath() {
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::path() : canonicalOrEmpty(exe);
}

// The file of the executable or shared object that holds this function.
fs::path modulePath() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<const void*>(&modulePath), &info) == 0 || !info.dli_fname)
        return {};
    return canonicalOrEmpty(info.dli_fname);
}

// Compares whole path elements, not characters: /a/build2/x is not inside /a/build.
bool isInside(const fs::path& file, const fs::path& folder) {
    if (file.empty() || folder.empty())
        return false;
    // A trailing separator shows up as a last, empty element of the folder's path.
    const auto folderEnd =
        std::mismatch(folder.begin(), folder.end(), file.begin(), file.end()).first;
    return folderEnd == folder.end() ||
           (folderEnd->empty() && std::next(folderEnd) == folder.end());
}

} // namespace

std::vector<fs::path> resourceFolders() {
    std::vector<fs::path> folders;
    const fs::path exe = executablePath();
    if (!exe.empty()) {
        folders.push_back(exe.parent_path() / "resources");
        if (isInside(exe, canonicalOrEmpty(WENDLETHORN_BUILD_DIR)))
            folders.emplace_back(WENDLETHORN_SOURCE_RESOURCE_DIR);
        folders.push_back(exe.parent_path().parent_path() / "share" / "wendlethorn");
    }
    folders.emplace_back(WENDLETHORN_INSTALL_DATA_DIR);
    const fs::path module = modulePath();
    if (!module.empty() && module != exe)
        folders.push_back(module.parent_path());
    const std::lock_guard lock(addedMutex);
    const auto& added = addedFolders();
    folders.insert(folders.end(), added.begin(), added.end());
    return folders;
}

std::optional<fs::path> findResourceSubfolder(std::string_view name) {
    for (const fs::path& folder : resourceFolders()) {
        // With an error code, a missing or unreadable folder is passed over instead of throwing.
        std::error_code ec;
        fs::path candidate = folder / name;
        if (fs::is_directory(candidate, ec))
            return candidate;
    }
    return std::nullopt;
}

void addResourceFolder(fs::path folder) {
    const std::lock_guard lock(addedMutex);
    addedFolders().push_back(std::move(folder));
}

} // namespace wendlethorn::presets
