// The editors' view of the resource folders: Qt paths over the one search order.
#pragma once

#include <QString>
#include <QStringList>

namespace wendlethorn::editors {

// Thin Qt adapter over common::resourceFolders() (see common/ResourceFolders.h for the
// order). Main thread only.
class ResourceFiles {
public:
    // Adds a folder searched after the built-in ones (an LV2 UI adds its bundle folder);
    // adding the same folder twice changes nothing.
    static void addFolder(const QString& folder);

    // The resource folders that exist, in search order.
    [[nodiscard]] static QStringList folders();

    // The first existing file at `relativePath` ("icons/play.svg") inside a resource folder,
    // or an empty string.
    [[nodiscard]] static QString findFile(const QString& relativePath);
};

} // namespace wendlethorn::editors
