// Where the program's resource folders (presets, images, icons) are found on disk.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

namespace wendlethorn::presets {

// The resource folders to search, in order, whether they exist or not:
//  1. "resources" beside the running executable;
//  2. the source tree's resources folder, only when the executable lies in this build's tree,
//     so that every program and test runs straight from the build folder;
//  3. share/wendlethorn beside the executable's bin folder (a moved installation), then the
//     configured install prefix's share/wendlethorn;
//  4. the folder of the shared object holding this code when that is not the executable
//     (an LV2 bundle finds its own folder this way);
//  5. folders added with addResourceFolder, in the order added.
// Any thread but the render thread.
[[nodiscard]] std::vector<std::filesystem::path> resourceFolders();

// The named subfolder ("presets", "images", …) of the first resource folder that holds one.
[[nodiscard]] std::optional<std::filesystem::path> findResourceSubfolder(std::string_view name);

// Adds a folder to search after the built-in ones, e.g. a plug-in bundle's folder given by its
// host. Lists built from the resources (the factory presets) are built once per process, so
// call this before their first use. Any thread.
void addResourceFolder(std::filesystem::path folder);

} // namespace wendlethorn::presets
