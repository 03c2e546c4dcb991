// The sequencer settings panel: sweep cap, steal, per-node spawn limit and bypass mode.
#pragma once

#include "editors/sequencer/FloatingPanel.h"

#include <QComboBox>
#include <QLabel>
#include <QPushButton>

#include <cstdint>
#include <functional>

namespace wendlethorn::editors {

// Knows nothing of the engine: the owner loads the current values with updateSettings() (when
// showing the panel and on every editor tick while it is visible) and applies each callback.
// 264 x 156 points. Main thread only.
class SequencerSettingsViewMac : public FloatingPanel {
    Q_OBJECT

public:
    static constexpr int kWidth = 264;
    static constexpr int kHeight = 156;

    explicit SequencerSettingsViewMac(QWidget* parent = nullptr);

    std::function<void()> onClose;
    std::function<void(std::int64_t)> onCursorLimitSet;
    std::function<void(bool)> onStealSet;
    std::function<void(std::int64_t)> onSpawnLimitSet;
    std::function<void(bool)> onBypassWallSet;

    QLabel* titleLabel;
    QPushButton* closeButton;
    QLabel* cursorRowLabel;
    QComboBox* cursorPopup;
    QLabel* stealRowLabel;
    QPushButton* stealButton;
    QLabel* limitRowLabel;
    QComboBox* limitPopup;
    QLabel* bypassRowLabel;
    QPushButton* bypassButton;

    // The values last loaded or shown.
    std::int64_t cursorLimit = 16;
    bool steal = false;
    std::int64_t spawnLimit = 0; // 0: unlimited
    bool bypassWall = false;

    // Shows the four values; does nothing when none of them changed.
    void updateSettings(std::int64_t cursor, bool stealOn, std::int64_t limit, bool wall);
    void layoutControls() override;

    void closeTapped();
    void cursorLimitChanged(int index);
    void limitChanged(int index);
    void stealTapped();
    void bypassTapped();
};

} // namespace wendlethorn::editors
