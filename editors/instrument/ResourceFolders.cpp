// Resource folder search order for artwork, icons and presets.
#include "editors/instrument/ResourceFolders.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace wendlethorn {

namespace {

// Builds the folder list anew on each call from the executable's location, the configured
// directories and the folders added at run time, which live in one list for the whole process.
// findFile walks that list and stops at the first match. Paths are normalised both when added and
// when listed, so two spellings of one folder count as the same.
QStringList& addedFolders() {
    static QStringList folders;
    return folders;
}

QString normalised(const QString& folder) {
    const QFileInfo info(folder);
    const QString canonical = info.canonicalFilePath();
    // A folder that does not exist yet has no canonical path; the cleaned absolute path lets it be
    // added anyway.
    return canonical.isEmpty() ? QDir::cleanPath(info.absoluteFilePath()) : canonical;
}

} // namespace

void ResourceFolders::addFolder(const QString& folder) {
    if (folder.isEmpty()) {
        return;
    }
    const QString path = normalised(folder);
    if (!addedFolders().contains(path)) {
        addedFolders().append(path);
    }
}

QStringList ResourceFolders::candidateFolders() {
    QStringList wanted;
    // applicationDirPath needs an application object.
    if (QCoreApplication::instance() != nullptr) {
        const QString appDir = QCoreApplication::applicationDirPath();
        wanted << appDir + QStringLiteral("/resources") << appDir
               << appDir + QStringLiteral("/../share/wendlethorn");
    }
#ifdef WENDLETHORN_INSTALL_DATA_DIR
    wanted << QStringLiteral(WENDLETHORN_INSTALL_DATA_DIR);
#endif
    wanted << addedFolders();
#ifdef WENDLETHORN_RESOURCE_DIR
    wanted << QStringLiteral(WENDLETHORN_RESOURCE_DIR);
#endif

    QStringList folders;
    for (const QString& folder : wanted) {
        if (!QFileInfo(folder).isDir()) {
            continue;
        }
        const QString path = normalised(folder);
        // A repeated folder keeps its earliest place in the order.
        if (!folders.contains(path)) {
            folders.append(path);
        }
    }
    return folders;
}

QString ResourceFolders::findFile(const QString& relativePath) {
    if (relativePath.isEmpty()) {
        return {};
    }
    for (const QString& folder : candidateFolders()) {
        const QString path = folder + QLatin1Char('/') + relativePath;
        if (QFileInfo(path).isFile()) {
            return path;
        }
    }
    return {};
}

} // namespace wendlethorn
