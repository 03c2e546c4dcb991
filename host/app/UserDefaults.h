// The program's own settings store: the help flag, the studio switches and the export folder.
#pragma once

#include <QSettings>
#include <QString>

namespace wendlethorn::host {

// The store every part of the program reads and writes, whatever the application's names.
[[nodiscard]] inline QSettings userDefaults() {
    return QSettings(QStringLiteral("Hollowmere"), QStringLiteral("Wendlethorn"));
}

} // namespace wendlethorn::host
