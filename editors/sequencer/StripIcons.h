// The five icons of the editor's button strip.
#pragma once

#include <QIcon>
#include <QString>

namespace wendlethorn::editors {

enum class StripIcon { lasso, sliders, musicNote, gear, xmarkCircle };

// The SVG file drawn for the icon in the resource folders' icons/, or an empty string when none
// of its names is there. Main thread.
[[nodiscard]] QString stripIconFile(StripIcon icon);

// The icon in white at `pixelSize` points for a screen of `devicePixelRatio`: the SVG file
// when there is one, else a simple drawing of the same role. Main thread.
[[nodiscard]] QIcon stripIcon(StripIcon icon, int pixelSize, double devicePixelRatio);

} // namespace wendlethorn::editors
