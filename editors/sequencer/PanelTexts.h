// Texts shared by the editor's panels.
#pragma once

#include <QString>
#include <QStringList>

namespace wendlethorn::editors {

// Shown where selected nodes disagree on a value.
inline const QString kMixedValue = QStringLiteral("\u2014");
// The close button's title.
inline const QString kCloseTitle = QStringLiteral("\u2715");

[[nodiscard]] inline QStringList pitchClassNames() {
    return {QStringLiteral("C"),  QStringLiteral("C#"), QStringLiteral("D"),  QStringLiteral("D#"),
            QStringLiteral("E"),  QStringLiteral("F"),  QStringLiteral("F#"), QStringLiteral("G"),
            QStringLiteral("G#"), QStringLiteral("A"),  QStringLiteral("A#"), QStringLiteral("B")};
}

// "-1" to "9".
[[nodiscard]] inline QStringList octaveNames() {
    QStringList names;
    for (int octave = -1; octave <= 9; ++octave) {
        names << QString::number(octave);
    }
    return names;
}

} // namespace wendlethorn::editors
