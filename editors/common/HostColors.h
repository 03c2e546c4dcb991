// The teal of the host window and the editors, and the darker teal of floating panels.
#pragma once

#include <QColor>

namespace wendlethorn::editors {

// One colour, made once and shared: the host window's root view, top bar and editor container,
// the instrument editor and the sequencer editor's background.
[[nodiscard]] inline const QColor& hostBackgroundColor() {
    static const QColor color = QColor::fromRgbF(0.082F, 0.427F, 0.455F, 1.0F);
    return color;
}

// The floating panels of the sequencer editor (node editor, scale fill, settings) and the help
// window.
[[nodiscard]] inline const QColor& panelBackgroundColor() {
    static const QColor color = QColor::fromRgbF(0.055F, 0.282F, 0.302F, 1.0F);
    return color;
}

} // namespace wendlethorn::editors
