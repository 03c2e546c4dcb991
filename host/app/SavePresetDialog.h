// The modal "Save Preset" dialog of the preset pull-down.
#pragma once

#include <QString>

#include <optional>

class QWidget;

namespace wendlethorn::host {

// The name as typed when "Save" ends the dialog, none on "Cancel". The dialog offers
// `initialName` selected, so typing replaces it. Main thread.
[[nodiscard]] std::optional<QString> askPresetName(QWidget* parent, const QString& initialName);

} // namespace wendlethorn::host
