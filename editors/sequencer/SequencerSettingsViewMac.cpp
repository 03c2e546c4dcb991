// Sequencer settings panel controls and actions.
#include "editors/sequencer/SequencerSettingsViewMac.h"

#include "editors/sequencer/PanelTexts.h"

#include <array>

namespace wendlethorn::editors {

namespace {

// Shows four sequencer settings and reports the user's changes through callbacks. The two limits
// are picked from fixed value tables that also produce the popup titles, so a popup index is
// always an index into its table. Settings flow in through updateSettings, which refreshes the
// controls without calling back, and flow out through the change and tap handlers. The two buttons
// flip the panel's own copy before reporting, while the limits are only reported.
constexpr std::array<std::int64_t, 8> kCursorValues{1, 2, 3, 4, 6, 8, 12, 16};
// The 0 entry is the one itemTitles shows as "Unlimited".
constexpr std::array<std::int64_t, 9> kLimitValues{0, 1, 2, 3, 4, 6, 8, 12, 16};
// Fallbacks are positions in the tables, not values, so they must be adjusted when a table
// changes.
constexpr int kCursorFallbackItem = 7; // "16"
constexpr int kLimitFallbackItem = 0;  // "Unlimited"

// A value missing from the table gives the fallback position: a cursor limit of 5 yields item 7,
// which reads "16".
template <std::size_t N>
int itemFor(const std::array<std::int64_t, N>& values, std::int64_t value, int fallback) {
    for (std::size_t i = 0; i < N; ++i) {
        if (values[i] == value) {
            return static_cast<int>(i);
        }
    }
    return fallback;
}

template <std::size_t N> QStringList itemTitles(const std::array<std::int64_t, N>& values) {
    QStringList titles;
    for (std::int64_t v : values) {
        titles << (v == 0 ? QStringLiteral("Unlimited") : QString::number(v));
    }
    return titles;
}

QString stealTitle(bool on) {
    return on ? QStringLiteral("ON") : QStringLiteral("OFF");
}
QString bypassTitle(bool wall) {
    return wall ? QStringLiteral("Wall") : QStringLiteral("Bridge");
}

} // namespace

SequencerSettingsViewMac::SequencerSettingsViewMac(QWidget* parent)
    : FloatingPanel(kWidth, kHeight, parent), titleLabel(makeLabel(QStringLiteral("SEQUENCER"))),
      closeButton(makeButton(kCloseTitle, false)),
      cursorRowLabel(makeLabel(QStringLiteral("CURSOR LIMIT"))),
      cursorPopup(makePopup(itemTitles(kCursorValues))),
      stealRowLabel(makeLabel(QStringLiteral("STEAL"))), stealButton(makeButton(stealTitle(false))),
      limitRowLabel(makeLabel(QStringLiteral("NODE SPAWN LIMIT"))),
      limitPopup(makePopup(itemTitles(kLimitValues))),
      bypassRowLabel(makeLabel(QStringLiteral("BYPASS"))),
      bypassButton(makeButton(bypassTitle(false))) {
    cursorPopup->setCurrentIndex(kCursorFallbackItem);
    limitPopup->setCurrentIndex(kLimitFallbackItem);
    connect(closeButton, &QPushButton::clicked, this, &SequencerSettingsViewMac::closeTapped);
    // QComboBox emits activated only when the user picks an item, so setCurrentIndex in
    // updateSettings does not come back as an edit.
    connect(cursorPopup, &QComboBox::activated, this,
            &SequencerSettingsViewMac::cursorLimitChanged);
    connect(limitPopup, &QComboBox::activated, this, &SequencerSettingsViewMac::limitChanged);
    connect(stealButton, &QPushButton::clicked, this, &SequencerSettingsViewMac::stealTapped);
    connect(bypassButton, &QPushButton::clicked, this, &SequencerSettingsViewMac::bypassTapped);
    watchControls();
    layoutControls();
}

// Rows are 28 apart, and each label sits 3 below the top of its control. Popups and buttons both
// end 12 short of the right edge, whatever the width.
void SequencerSettingsViewMac::layoutControls() {
    const double w = width();
    place(titleLabel, 12, 8, w - 56, 14);
    place(closeButton, w - 38, 6, 28, 20);
    place(cursorRowLabel, 12, 35, 115, 14);
    place(cursorPopup, 127, 32, w - 139, 22);
    place(stealRowLabel, 12, 63, 115, 14);
    place(stealButton, w - 82, 60, 70, 22);
    place(limitRowLabel, 12, 91, 115, 14);
    place(limitPopup, 127, 88, w - 139, 22);
    place(bypassRowLabel, 12, 119, 115, 14);
    place(bypassButton, w - 82, 116, 70, 22);
}

void SequencerSettingsViewMac::updateSettings(std::int64_t cursor, bool stealOn, std::int64_t limit,
                                              bool wall) {
    // Unchanged settings leave the controls alone, so repeated calls with the same values cost
    // little.
    if (cursor == cursorLimit && stealOn == steal && limit == spawnLimit && wall == bypassWall) {
        return;
    }
    // The fields keep the exact values passed in, even when a popup has to show its fallback item.
    cursorLimit = cursor;
    steal = stealOn;
    spawnLimit = limit;
    bypassWall = wall;
    cursorPopup->setCurrentIndex(itemFor(kCursorValues, cursor, kCursorFallbackItem));
    limitPopup->setCurrentIndex(itemFor(kLimitValues, limit, kLimitFallbackItem));
    stealButton->setText(stealTitle(steal));
    bypassButton->setText(bypassTitle(bypassWall));
}

void SequencerSettingsViewMac::closeTapped() {
    if (onClose) {
        onClose();
    }
}

// The index is checked before the lookup because a combo box uses -1 for no item. The cursorLimit
// field stays as it is until updateSettings brings the new value.
void SequencerSettingsViewMac::cursorLimitChanged(int index) {
    if (index >= 0 && index < static_cast<int>(kCursorValues.size()) && onCursorLimitSet) {
        onCursorLimitSet(kCursorValues[static_cast<std::size_t>(index)]);
    }
}

void SequencerSettingsViewMac::limitChanged(int index) {
    if (index >= 0 && index < static_cast<int>(kLimitValues.size()) && onSpawnLimitSet) {
        onSpawnLimitSet(kLimitValues[static_cast<std::size_t>(index)]);
    }
}

// State and title change before the callback, so an updateSettings call made from it with the new
// value already matches this field.
void SequencerSettingsViewMac::stealTapped() {
    steal = !steal;
    stealButton->setText(stealTitle(steal));
    if (onStealSet) {
        onStealSet(steal);
    }
}

// Works like stealTapped: true means "Wall" and false "Bridge", and the title changes even with no
// callback set.
void SequencerSettingsViewMac::bypassTapped() {
    bypassWall = !bypassWall;
    bypassButton->setText(bypassTitle(bypassWall));
    if (onBypassWallSet) {
        onBypassWallSet(bypassWall);
    }
}

} // namespace wendlethorn::editors
