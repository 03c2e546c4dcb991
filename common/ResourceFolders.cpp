// The resource folder search order and this process's places in it.
#include "common/ResourceFolders.h"

#include <dlfcn.h>

#include <algorithm>
#include <iterator>
#include <mutex>

namespace wendlethorn::common {

namespace fs = std::filesystem;

namespace {

// Builds an ordered list of candidate folders and looks resources up in it. currentSearchPlaces
// gathers the process's own paths, the configured ones and a copy of the added folders;
// resourceFolders turns them into the list, and the two find functions return the first hit. The
// list is rebuilt for each lookup, so a folder added later is seen by the next one. The added
// folders are shared between threads and are touched only with addedMutex held.
std::mutex addedMutex;
// A function-local static is built on first use, so folders can be added even while other static
// objects are still being initialised.
std::vector<fs::path>& addedFolders() {
    static std::vector<fs::path> folders;
    return folders;
}

// weakly_canonical accepts a path whose last parts do not exist yet. A failure becomes the empty
// path, which the search treats as unknown.
fs::path canonicalOrEmpty(const fs::path& p) {
    if (p.empty()) {
        return {};
    }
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
    // dladdr returns 0 on failure. The address of this very function makes it report the object
    // this code was linked into, even inside a host's process.
    if (dladdr(reinterpret_cast<const void*>(&modulePath), &info) == 0 ||
        info.dli_fname == nullptr) {
        return {};
    }
    return canonicalOrEmpty(info.dli_fname);
}

// Compares whole path elements, so /a/build2/x is not inside /a/build. A folder counts as inside
// itself. Both paths should be canonical, since symbolic links and dots are not resolved here.
bool isInside(const fs::path& file, const fs::path& folder) {
    if (file.empty() || folder.empty()) {
        return false;
    }
    // A trailing separator shows up as a last, empty element of the folder's path.
    const auto folderEnd =
        std::mismatch(folder.begin(), folder.end(), file.begin(), file.end()).first;
    return folderEnd == folder.end() ||
           (folderEnd->empty() && std::next(folderEnd) == folder.end());
}

// The first occurrence keeps its place, so a duplicate found later never lowers a folder's
// priority.
void appendOnce(std::vector<fs::path>& folders, const fs::path& folder) {
    if (!folder.empty() && std::find(folders.begin(), folders.end(), folder) == folders.end()) {
        folders.push_back(folder);
    }
}

} // namespace

std::vector<fs::path> resourceFolders(const ResourceSearchPlaces& places) {
    std::vector<fs::path> folders;
    const fs::path& exe = places.executable;
    if (!exe.empty()) {
        appendOnce(folders, exe.parent_path() / "resources");
    }
    if (isInside(exe, places.buildDir) || isInside(places.module, places.buildDir)) {
        appendOnce(folders, places.sourceResourceDir);
    }
    if (!exe.empty()) {
        // /opt/w/bin/tool gives /opt/w/share/wendlethorn.
        appendOnce(folders, exe.parent_path().parent_path() / "share" / "wendlethorn");
    }
    appendOnce(folders, places.installDataDir);
    // Both paths went through the same canonical form in currentSearchPlaces, so a plain
    // inequality tells a plug-in from a program.
    if (!places.module.empty() && places.module != exe) {
        appendOnce(folders, places.module.parent_path());
    }
    for (const fs::path& folder : places.added) {
        appendOnce(folders, folder);
    }
    return folders;
}

ResourceSearchPlaces currentSearchPlaces() {
    ResourceSearchPlaces places;
    places.executable = executablePath();
    places.module = modulePath();
    places.buildDir = canonicalOrEmpty(WENDLETHORN_BUILD_DIR);
    places.sourceResourceDir = WENDLETHORN_SOURCE_RESOURCE_DIR;
    places.installDataDir = WENDLETHORN_INSTALL_DATA_DIR;
    const std::lock_guard lock(addedMutex);
    places.added = addedFolders();
    return places;
}

std::vector<fs::path> resourceFolders() {
    return resourceFolders(currentSearchPlaces());
}

std::optional<fs::path> findResourceSubfolder(std::string_view name) {
    for (const fs::path& folder : resourceFolders()) {
        // The error code overload makes an unreadable folder count as a miss instead of throwing,
        // and the search goes on.
        std::error_code ec;
        fs::path candidate = folder / name;
        if (fs::is_directory(candidate, ec)) {
            return candidate;
        }
    }
    return std::nullopt;
}

std::optional<fs::path> findResourceFile(const fs::path& relativePath) {
    // Joining an absolute path would discard the folder and look outside the list.
    if (relativePath.empty() || relativePath.is_absolute()) {
        return std::nullopt;
    }
    for (const fs::path& folder : resourceFolders()) {
        std::error_code ec;
        fs::path candidate = folder / relativePath;
        if (fs::is_regular_file(candidate, ec)) {
            return candidate;
        }
    }
    return std::nullopt;
}

void addResourceFolder(fs::path folder) {
    if (folder.empty()) {
        return;
    }
    // Resolved before the lock is taken, so no other thread waits on the disk, and in canonical
    // form so that two spellings of one folder compare equal below.
    folder = canonicalOrEmpty(folder.lexically_normal());
    if (folder.empty()) {
        return;
    }
    const std::lock_guard lock(addedMutex);
    auto& added = addedFolders();
    if (std::find(added.begin(), added.end(), folder) == added.end()) {
        added.push_back(std::move(folder));
    }
}

} // namespace wendlethorn::common
