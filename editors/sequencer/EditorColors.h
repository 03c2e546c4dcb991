// The colours of the sequencer editor: node fills and the selection (the background and the
// panels are the host teals).
#pragma once

#include "editors/common/HostColors.h"

#include <QColor>

namespace wendlethorn::editors {

// The editor's background and the fill of an inactive node are the host teal.
[[nodiscard]] inline QColor inactiveNodeColor() {
    return hostBackgroundColor();
}
[[nodiscard]] inline QColor activeNodeColor() {
    return QColor::fromRgbF(0.771f, 0.857f, 0.864f, 1.0f);
}
[[nodiscard]] inline QColor selectionColor() {
    return QColor::fromRgbF(1.0f, 0.72f, 0.0f, 1.0f);
}

[[nodiscard]] inline QColor withAlpha(QColor colour, double alpha) {
    colour.setAlphaF(static_cast<float>(alpha));
    return colour;
}

} // namespace wendlethorn::editors
