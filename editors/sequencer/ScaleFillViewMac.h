// The scale fill panel: scale, root, octave and climbing direction, applied to all nodes or to
// the selected ones.
#pragma once

#include "editors/sequencer/FloatingPanel.h"

#include <QComboBox>
#include <QLabel>
#include <QPushButton>

#include <cstdint>
#include <functional>

namespace wendlethorn::editors {

// Changes nothing itself: "Apply" and "Apply to Selected" report the four choices (scale index,
// root 0-11, octave -1..9, direction 0-7) and the editor performs the fill. "Apply to Selected"
// starts disabled; the editor enables it while the grid has a selection. 280 x 160 points.
// Main thread only.
class ScaleFillViewMac : public FloatingPanel {
    Q_OBJECT

public:
    static constexpr int kWidth = 280;
    static constexpr int kHeight = 160;

    using ApplyCallback = std::function<void(std::int64_t scale, std::int64_t root,
                                             std::int64_t octave, std::int64_t direction)>;

    explicit ScaleFillViewMac(QWidget* parent = nullptr);

    ApplyCallback onApply;
    ApplyCallback onApplySelected;
    std::function<void()> onClose;

    QLabel* titleLabel;
    QLabel* scaleRowLabel;
    QComboBox* scalePopup;
    QLabel* rootRowLabel;
    QComboBox* rootPopup;
    QComboBox* octavePopup;
    QLabel* directionRowLabel;
    QComboBox* directionPopup;
    QPushButton* closeButton;
    QPushButton* applySelectedButton;
    QPushButton* applyButton;

    void layoutControls() override;

    void applyTapped();
    void applySelectedTapped();
    void closeTapped();

private:
    void report(const ApplyCallback& callback) const;
};

} // namespace wendlethorn::editors
