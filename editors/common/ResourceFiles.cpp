// Qt paths over the resource folder search order.
#include "editors/common/ResourceFiles.h"

#include "common/ResourceFolders.h"

#include <filesystem>
#include <system_error>

namespace wendlethorn::editors {

namespace fs = std::filesystem;

namespace {

// Going through UTF-16, the encoding QString itself holds, keeps non-ASCII folder names intact
// whatever the locale.
fs::path toPath(const QString& path) {
    return fs::path(path.toStdU16String());
}

QString toQString(const fs::path& path) {
    return QString::fromStdU16String(path.u16string());
}

} // namespace

void ResourceFiles::addFolder(const QString& folder) {
    if (!folder.isEmpty()) {
        common::addResourceFolder(toPath(folder));
    }
}

QStringList ResourceFiles::folders() {
    QStringList result;
    for (const fs::path& folder : common::resourceFolders()) {
        std::error_code ec;
        // With the error code passed in, a folder that is missing or can't be examined counts as
        // no directory and is skipped; the overload without it would throw.
        if (fs::is_directory(folder, ec)) {
            result.append(toQString(folder));
        }
    }
    return result;
}

QString ResourceFiles::findFile(const QString& relativePath) {
    // Appended to a folder, an empty path would name the folder itself, not a file.
    if (relativePath.isEmpty()) {
        return {};
    }
    const auto found = common::findResourceFile(toPath(relativePath));
    return found ? toQString(*found) : QString();
}

} // namespace wendlethorn::editors
