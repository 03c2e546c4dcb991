// Where the program, the test binaries and the LV2 UI find their resource folders.
#pragma once

#include <QString>
#include <QStringList>

namespace wendlethorn {

// A resource folder holds images/, icons/ and presets/. Folders are searched in this order:
// 1. beside the executable (its resources/ subfolder, then the executable's own folder), which
//    is how the programs run straight from the build tree;
// 2. the installed share/wendlethorn (relative to the executable, then the configured prefix);
// 3. folders added by the caller, in the order added (the LV2 UI adds its bundle folder);
// 4. the source tree's resources folder, so tests and uninstalled builds find the artwork.
// Main thread only.
class ResourceFolders {
public:
    // Adds a folder searched after the installed ones; adding the same folder twice is a no-op.
    static void addFolder(const QString& folder);

    // Every candidate folder that exists, in search order, without duplicates.
    [[nodiscard]] static QStringList candidateFolders();

    // The first existing file at `relativePath` inside a candidate folder, or an empty string.
    [[nodiscard]] static QString findFile(const QString& relativePath);
};

} // namespace wendlethorn
