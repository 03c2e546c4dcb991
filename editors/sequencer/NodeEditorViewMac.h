// The node editor panel: shows the settings the selected nodes share and reports each change.
#pragma once

#include "editors/sequencer/ContinuousSlider.h"
#include "editors/sequencer/FloatingPanel.h"
#include "sequencer/NodeRecord.h"

#include <QComboBox>
#include <QLabel>
#include <QPushButton>

#include <cstdint>
#include <functional>
#include <optional>
#include <span>

namespace wendlethorn::editors {

// Knows nothing of the engine: the owner loads the selection with updateFromNodes() and applies
// each callback to every selected node, then loads the selection again. A value the nodes do
// not share shows as "—". 280 x 290 points. Main thread only.
class NodeEditorViewMac : public FloatingPanel {
    Q_OBJECT

public:
    static constexpr int kWidth = 280;
    static constexpr int kHeight = 290;

    explicit NodeEditorViewMac(QWidget* parent = nullptr);

    // Callbacks, set by the owner.
    std::function<void()> onClose;
    std::function<void(bool)> onBypassSet;
    std::function<void(bool)> onEnabledSet;
    std::function<void(std::int64_t pitchClass)> onNoteNameSet;
    std::function<void(std::int64_t octave)> onOctaveSet;
    std::function<void(std::uint8_t)> onDirectionSet;
    std::function<void(std::uint8_t)> onSpeedSet;
    std::function<void(std::uint8_t)> onSpawnFrequencySet;
    std::function<void(std::uint8_t)> onSpawnDirectionSet;
    std::function<void(std::uint8_t)> onVelocitySet;
    std::function<void(std::uint8_t)> onAbsorbSet;
    std::function<void(std::uint8_t)> onDropSet;

    // Controls.
    QLabel* titleLabel;
    QPushButton* closeButton;
    QLabel* bypassRowLabel;
    QPushButton* bypassButton;
    QLabel* enabledRowLabel;
    QPushButton* enabledButton;
    QLabel* noteRowLabel;
    QComboBox* notePopup;
    QComboBox* octavePopup;
    QLabel* directionRowLabel;
    QComboBox* directionPopup;
    QLabel* speedRowLabel;
    QComboBox* speedPopup;
    QLabel* spawnRowLabel;
    QComboBox* spawnFreqPopup;
    QComboBox* spawnDirPopup;
    QLabel* velocityRowLabel;
    QLabel* velocityValueLabel;
    ContinuousSlider* velocitySlider;
    QLabel* absorbRowLabel;
    QLabel* absorbValueLabel;
    ContinuousSlider* absorbSlider;
    QLabel* dropRowLabel;
    QLabel* dropValueLabel;
    ContinuousSlider* dropSlider;

    // What the selected nodes share (none: empty selection or nodes that differ)
    std::optional<bool> bypassCommon = false;
    std::optional<bool> enabledCommon = false;
    std::optional<std::int64_t> nameCommon = 0;
    std::optional<std::int64_t> octaveCommon = 4;
    std::optional<std::int64_t> directionCommon = 0;
    std::optional<std::int64_t> speedCommon = 0;
    std::optional<std::int64_t> spawnFreqCommon = 0;
    std::optional<std::int64_t> spawnDirCommon = 0;
    std::optional<std::uint8_t> velocityCommon = 100;
    std::optional<std::uint8_t> absorbCommon = 0;
    std::optional<std::uint8_t> dropCommon = 0;
    // The first selected node's values: where a slider stands when the nodes disagree.
    std::uint8_t referenceVelocity = 100;
    std::uint8_t referenceAbsorb = 0;
    std::uint8_t referenceDrop = 0;

    void updateFromNodes(std::span<const sequencer::NodeInfo> nodes);
    void refreshControls();
    void layoutControls() override;

    // Control actions.
    void closeTapped();
    void bypassTapped();
    void enabledTapped();
    void namePopupChanged(int index);
    void octavePopupChanged(int index);
    void directionPopupChanged(int index);
    void speedPopupChanged(int index);
    void spawnFreqPopupChanged(int index);
    void spawnDirPopupChanged(int index);
    void velocityChanged(double value);
    void absorbChanged(double value);
    void dropChanged(double value);
};

} // namespace wendlethorn::editors
