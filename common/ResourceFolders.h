// Where the programs, the plug-ins and their editors find their resource folders on disk.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

namespace wendlethorn::common {

// What the search order is built from. Paths are canonical; an empty path is unknown.
struct ResourceSearchPlaces {
    std::filesystem::path executable;         // the running program
    std::filesystem::path module;             // the program or shared object holding this code
    std::filesystem::path buildDir;           // this build's tree
    std::filesystem::path sourceResourceDir;  // the source tree's resources folder
    std::filesystem::path installDataDir;     // the configured prefix's share/wendlethorn
    std::vector<std::filesystem::path> added; // folders given by a host, in the order given
};

// A resource folder holds presets/, images/ and icons/. The one search order, whether the
// folders exist or not, without duplicates:
//  1. "resources" beside the executable;
//  2. the source tree's resources folder, only when the executable or the module lies in this
//     build's tree, so that programs, tests and plug-ins run straight from the build folder and
//     an installed copy never reads the source tree;
//  3. share/wendlethorn beside the executable's bin folder (a moved installation), then the
//     configured install prefix's share/wendlethorn;
//  4. the module's folder when the module is not the executable (an LV2 bundle finds its own
//     folder this way);
//  5. folders added with addResourceFolder, in the order added.
[[nodiscard]] std::vector<std::filesystem::path>
resourceFolders(const ResourceSearchPlaces& places);

// The places of this process: /proc/self/exe, the object holding this code (dladdr), the
// configured folders and the added ones. Any thread but the render thread.
[[nodiscard]] ResourceSearchPlaces currentSearchPlaces();

// resourceFolders(currentSearchPlaces()). Any thread but the render thread.
[[nodiscard]] std::vector<std::filesystem::path> resourceFolders();

// The named subfolder ("presets", "images", …) of the first resource folder that holds one.
[[nodiscard]] std::optional<std::filesystem::path> findResourceSubfolder(std::string_view name);

// The first regular file at `relativePath` ("icons/play.svg") inside a resource folder.
[[nodiscard]] std::optional<std::filesystem::path>
findResourceFile(const std::filesystem::path& relativePath);

// Adds a folder to search after the built-in ones, e.g. a plug-in bundle's folder given by its
// host; adding a folder again changes nothing. Lists built from the resources (the factory
// presets) are built once per process, so call this before their first use. Any thread.
void addResourceFolder(std::filesystem::path folder);

} // namespace wendlethorn::common
