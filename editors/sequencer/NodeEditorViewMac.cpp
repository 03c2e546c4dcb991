// Node editor panel: controls, mixed values and user actions.
#include "editors/sequencer/NodeEditorViewMac.h"

#include "editors/sequencer/PanelTexts.h"

#include <QSignalBlocker>

#include <algorithm>
#include <cmath>

namespace wendlethorn::editors {

namespace {

// Shows the fields of the selected nodes in one panel and reports the user's changes through
// callbacks, without writing to any node itself. updateFromNodes() reduces the selection to one
// optional per field, empty when the nodes differ, and refreshControls() turns these into texts,
// pop-up items and slider positions. In the other direction a control's signal reaches its
// handler, which checks or rounds the value and calls the matching callback. The name lists are
// ordered by code, since a pop-up index is used as the field's value.
const QStringList& directionNames() {
    static const QStringList names{"No Change", "Turn Right", "Turn Left", "Reverse", "North",
                                   "South",     "East",       "West",      "Random"};
    return names;
}

const QStringList& speedNames() {
    static const QStringList names{
        "1x (Keep)", "1/32", "1/16", "3/32",      "1/8",         "3/16",        "1/4",        "3/8",
        "1/2",       "3/4",  "1/1",  "2x Faster", "1/2x Slower", "3/2x Faster", "2/3x Slower"};
    return names;
}

const QStringList& spawnFrequencyNames() {
    static const QStringList names{"Never",  "Once",   "1 Bar",   "2 Bars",
                                   "3 Bars", "4 Bars", "On Enter"};
    return names;
}

const QStringList& spawnDirectionNames() {
    static const QStringList names{"North", "South", "East", "West", "Random"};
    return names;
}

// The mixed mark has to be the last item: makePopup() disables that one and refreshControls()
// finds it at count() - 1.
QStringList withMixedItem(QStringList items) {
    items << kMixedValue;
    return items;
}

// The value every node shares, or none.
template <typename T, typename Field>
std::optional<T> common(std::span<const sequencer::NodeInfo> nodes, Field field) {
    // Needs at least one node, because front() of an empty span is undefined; updateFromNodes()
    // returns early for an empty selection. A single node always yields its own value.
    const T first = field(nodes.front());
    for (const sequencer::NodeInfo& n : nodes) {
        if (field(n) != first) {
            return std::nullopt;
        }
    }
    return first;
}

QString onOffTitle(std::optional<bool> value) {
    if (!value) {
        return kMixedValue;
    }
    return *value ? QStringLiteral("ON") : QStringLiteral("OFF");
}

// The slider value rounded to a whole number (halves away from zero) and clamped.
std::uint8_t roundedSliderValue(double value, const sequencer::NodeFieldRange& range) {
    const double rounded = std::clamp(std::round(value), static_cast<double>(range.lowest),
                                      static_cast<double>(range.highest));
    // The clamp has to come before this cast, since converting a double outside the target's range
    // is undefined.
    return static_cast<std::uint8_t>(rounded);
}

// A slider over a node field's range; the panel owns it.
ContinuousSlider* rangeSlider(const sequencer::NodeFieldRange& range, double value,
                              QWidget* panel) {
    return new ContinuousSlider(static_cast<double>(range.lowest),
                                static_cast<double>(range.highest), value, panel);
}

// An unset std::function throws when called, so a callback the owner has not assigned is skipped
// here.
template <typename T> void call(const std::function<void(T)>& callback, T value) {
    if (callback) {
        callback(value);
    }
}

} // namespace

NodeEditorViewMac::NodeEditorViewMac(QWidget* parent)
    : FloatingPanel(kWidth, kHeight, parent), titleLabel(makeLabel(QStringLiteral("NODE"))),
      closeButton(makeButton(kCloseTitle, false)),
      bypassRowLabel(makeLabel(QStringLiteral("BYPASS"))),
      bypassButton(makeButton(QStringLiteral("OFF"))),
      enabledRowLabel(makeLabel(QStringLiteral("PLAY"))),
      enabledButton(makeButton(QStringLiteral("OFF"))),
      noteRowLabel(makeLabel(QStringLiteral("NOTE"))),
      notePopup(makePopup(withMixedItem(pitchClassNames()), true)),
      octavePopup(makePopup(withMixedItem(octaveNames()), true)),
      directionRowLabel(makeLabel(QStringLiteral("DIRECTION"))),
      directionPopup(makePopup(withMixedItem(directionNames()), true)),
      speedRowLabel(makeLabel(QStringLiteral("SPEED"))),
      speedPopup(makePopup(withMixedItem(speedNames()), true)),
      spawnRowLabel(makeLabel(QStringLiteral("SPAWN"))),
      spawnFreqPopup(makePopup(withMixedItem(spawnFrequencyNames()), true)),
      spawnDirPopup(makePopup(withMixedItem(spawnDirectionNames()), true)),
      velocityRowLabel(makeLabel(QStringLiteral("VELOCITY"))),
      velocityValueLabel(makeLabel(QString(), true)),
      velocitySlider(rangeSlider(sequencer::kVelocityRange, sequencer::kDefaultVelocity, this)),
      absorbRowLabel(makeLabel(QStringLiteral("ABSORB"))),
      absorbValueLabel(makeLabel(QString(), true)),
      absorbSlider(rangeSlider(sequencer::kAbsorbRange, 0, this)),
      dropRowLabel(makeLabel(QStringLiteral("DROP"))), dropValueLabel(makeLabel(QString(), true)),
      dropSlider(rangeSlider(sequencer::kDropRange, 0, this)) {
    connect(closeButton, &QPushButton::clicked, this, &NodeEditorViewMac::closeTapped);
    connect(bypassButton, &QPushButton::clicked, this, &NodeEditorViewMac::bypassTapped);
    connect(enabledButton, &QPushButton::clicked, this, &NodeEditorViewMac::enabledTapped);
    // QComboBox::activated is sent for a choice by the user and not for setCurrentIndex(), so
    // refreshControls() can move the pop-ups without reporting an edit.
    connect(notePopup, &QComboBox::activated, this, &NodeEditorViewMac::namePopupChanged);
    connect(octavePopup, &QComboBox::activated, this, &NodeEditorViewMac::octavePopupChanged);
    connect(directionPopup, &QComboBox::activated, this, &NodeEditorViewMac::directionPopupChanged);
    connect(speedPopup, &QComboBox::activated, this, &NodeEditorViewMac::speedPopupChanged);
    connect(spawnFreqPopup, &QComboBox::activated, this, &NodeEditorViewMac::spawnFreqPopupChanged);
    connect(spawnDirPopup, &QComboBox::activated, this, &NodeEditorViewMac::spawnDirPopupChanged);
    // This signal also follows changes made by code, unlike activated above, which is why
    // refreshControls() blocks the sliders while it sets them.
    connect(velocitySlider, &ContinuousSlider::doubleValueChanged, this,
            &NodeEditorViewMac::velocityChanged);
    connect(absorbSlider, &ContinuousSlider::doubleValueChanged, this,
            &NodeEditorViewMac::absorbChanged);
    connect(dropSlider, &ContinuousSlider::doubleValueChanged, this,
            &NodeEditorViewMac::dropChanged);
    // All controls have to exist by now, as the event filter goes to those found at this moment.
    // The layout is called directly because the resize event is still waiting for the panel to be
    // shown.
    watchControls();
    layoutControls();
    refreshControls();
}

void NodeEditorViewMac::layoutControls() {
    const double w = width();
    // Two pop-ups share the space left by 92 before them, a gap of 6 and a margin of 12, together
    // 110. At a width of 300 each gets 95: the first spans 92 to 187, the second 193 to 288.
    const double half = (w - 110) / 2;
    place(titleLabel, 12, 8, w - 56, 14);
    place(closeButton, w - 38, 6, 28, 20);
    place(bypassRowLabel, 12, 33, 80, 14);
    place(bypassButton, w - 82, 30, 70, 22);
    place(enabledRowLabel, 12, 61, 80, 14);
    place(enabledButton, w - 82, 58, 70, 22);
    // Rows follow each other every 28 points, with a label 3 points below the top of its control.
    // A slider ends at w - 54, 4 points before its value label, which ends at w - 12 like the
    // other controls.
    place(dropRowLabel, 12, 89, 70, 14);
    place(dropSlider, 86, 86, w - 140, 22);
    place(dropValueLabel, w - 50, 89, 38, 14);
    place(noteRowLabel, 12, 117, 80, 14);
    place(notePopup, 92, 114, half, 22);
    place(octavePopup, 98 + half, 114, half, 22);
    place(velocityRowLabel, 12, 145, 70, 14);
    place(velocitySlider, 86, 142, w - 140, 22);
    place(velocityValueLabel, w - 50, 145, 38, 14);
    place(directionRowLabel, 12, 173, 80, 14);
    place(directionPopup, 92, 170, w - 104, 22);
    place(speedRowLabel, 12, 201, 80, 14);
    place(speedPopup, 92, 198, w - 104, 22);
    place(spawnRowLabel, 12, 229, 80, 14);
    place(spawnFreqPopup, 92, 226, half, 22);
    place(spawnDirPopup, 98 + half, 226, half, 22);
    place(absorbRowLabel, 12, 257, 70, 14);
    place(absorbSlider, 86, 254, w - 140, 22);
    place(absorbValueLabel, w - 50, 257, 38, 14);
}

void NodeEditorViewMac::updateFromNodes(std::span<const sequencer::NodeInfo> nodes) {
    using sequencer::NodeInfo;
    // An empty selection must leave before front() is read below. With no common values the
    // buttons and pop-ups show the mixed mark, and the sliders rest at these reference values.
    if (nodes.empty()) {
        referenceVelocity = 100;
        referenceAbsorb = 0;
        referenceDrop = 0;
        bypassCommon = enabledCommon = std::nullopt;
        nameCommon = octaveCommon = directionCommon = speedCommon = std::nullopt;
        spawnFreqCommon = spawnDirCommon = std::nullopt;
        velocityCommon = absorbCommon = dropCommon = std::nullopt;
        titleLabel->setText(QStringLiteral("NO SELECTION"));
        refreshControls();
        return;
    }
    const NodeInfo& first = nodes.front();
    // The first node supplies the slider position for a mixed field. With velocities 90 and 100
    // there is no common value, so the slider stands at 90 while its label shows the mixed mark.
    referenceVelocity = first.velocity;
    referenceAbsorb = first.absorb;
    referenceDrop = first.drop;
    enabledCommon = common<bool>(nodes, [](const NodeInfo& n) { return n.enabled; });
    bypassCommon = common<bool>(nodes, [](const NodeInfo& n) { return n.bypassed; });
    // A note splits into pitch class and octave, which are compared separately: 60 gives 0 and 4,
    // 72 gives 0 and 5. Selecting both shows a common name and a mixed octave.
    nameCommon = common<std::int64_t>(nodes, [](const NodeInfo& n) { return n.note % 12; });
    octaveCommon = common<std::int64_t>(nodes, [](const NodeInfo& n) { return n.note / 12 - 1; });
    directionCommon = common<std::int64_t>(nodes, [](const NodeInfo& n) { return n.direction; });
    speedCommon = common<std::int64_t>(nodes, [](const NodeInfo& n) { return n.speed; });
    spawnFreqCommon =
        common<std::int64_t>(nodes, [](const NodeInfo& n) { return n.spawnFrequency; });
    spawnDirCommon =
        common<std::int64_t>(nodes, [](const NodeInfo& n) { return n.spawnDirection; });
    velocityCommon = common<std::uint8_t>(nodes, [](const NodeInfo& n) { return n.velocity; });
    absorbCommon = common<std::uint8_t>(nodes, [](const NodeInfo& n) { return n.absorb; });
    dropCommon = common<std::uint8_t>(nodes, [](const NodeInfo& n) { return n.drop; });
    titleLabel->setText(nodes.size() == 1 ? QStringLiteral("NODE")
                                          : QString::number(nodes.size()) + " NODES");
    refreshControls();
}

void NodeEditorViewMac::refreshControls() {
    enabledButton->setText(onOffTitle(enabledCommon));
    bypassButton->setText(onOffTitle(bypassCommon));

    // A common value outside a pop-up's codes (which NodeInfo never holds) shows as mixed.
    const auto select = [](QComboBox* popup, std::optional<std::int64_t> value, int offset) {
        // The mixed item's index doubles as the upper limit. Direction 8 selects "Random", the
        // ninth name, while 9 would already be the mixed item.
        const int mixed = popup->count() - 1;
        const std::int64_t item = value ? *value + offset : mixed;
        popup->setCurrentIndex(item >= 0 && item < mixed ? static_cast<int>(item) : mixed);
    };
    select(notePopup, nameCommon, 0);
    // The offset undoes the -1 of the octave formula, as items start at 0: note 0 lies in octave
    // -1 and selects item 0, note 60 in octave 4 selects item 5.
    select(octavePopup, octaveCommon, 1);
    select(directionPopup, directionCommon, 0);
    select(speedPopup, speedCommon, 0);
    select(spawnFreqPopup, spawnFreqCommon, 0);
    select(spawnDirPopup, spawnDirCommon, 0);

    const auto show = [](ContinuousSlider* slider, QLabel* label, std::optional<std::uint8_t> value,
                         std::uint8_t reference, const QString& suffix) {
        // Without the blocker, moving the slider would run its change handler and report an edit.
        // For a mixed selection that would send the first node's value out as if the user had
        // chosen it for the selection.
        const QSignalBlocker quiet(slider);
        slider->setDoubleValue(value ? *value : reference);
        label->setText(value ? QString::number(*value) + suffix : kMixedValue);
    };
    show(velocitySlider, velocityValueLabel, velocityCommon, referenceVelocity, QString());
    show(absorbSlider, absorbValueLabel, absorbCommon, referenceAbsorb, QStringLiteral("%"));
    show(dropSlider, dropValueLabel, dropCommon, referenceDrop, QStringLiteral("%"));
}

void NodeEditorViewMac::closeTapped() {
    // The panel does not hide itself; closing is left to the owner's callback.
    if (onClose) {
        onClose();
    }
}

void NodeEditorViewMac::bypassTapped() {
    // A mixed selection is switched on.
    call(onBypassSet, !(bypassCommon == true));
}

void NodeEditorViewMac::enabledTapped() {
    // An empty optional compares unequal to true, so OFF and mixed both ask for ON, and only a
    // selection that is ON throughout asks for OFF. The title does not change here but at the next
    // refresh.
    call(onEnabledSet, !(enabledCommon == true));
}

void NodeEditorViewMac::namePopupChanged(int index) {
    // An index outside the field's codes is dropped without a callback. The other pop-up handlers
    // apply the same rule with their own ranges.
    if (sequencer::kPitchClassRange.contains(index)) {
        call<std::int64_t>(onNoteNameSet, index);
    }
}

void NodeEditorViewMac::octavePopupChanged(int index) {
    // The index counts from 0 and the octave from the range's lowest value, so that value is added
    // both for the check and for the callback.
    if (sequencer::kOctaveRange.contains(index + sequencer::kOctaveRange.lowest)) {
        call<std::int64_t>(onOctaveSet, index + sequencer::kOctaveRange.lowest);
    }
}

void NodeEditorViewMac::directionPopupChanged(int index) {
    if (sequencer::kDirectionRange.contains(index)) {
        // The range check comes first because the cast to eight bits would wrap a larger index or
        // a negative one into another code.
        call(onDirectionSet, static_cast<std::uint8_t>(index));
    }
}

void NodeEditorViewMac::speedPopupChanged(int index) {
    if (sequencer::kSpeedRange.contains(index)) {
        call(onSpeedSet, static_cast<std::uint8_t>(index));
    }
}

void NodeEditorViewMac::spawnFreqPopupChanged(int index) {
    if (sequencer::kSpawnFrequencyRange.contains(index)) {
        call(onSpawnFrequencySet, static_cast<std::uint8_t>(index));
    }
}

void NodeEditorViewMac::spawnDirPopupChanged(int index) {
    if (sequencer::kSpawnDirectionRange.contains(index)) {
        call(onSpawnDirectionSet, static_cast<std::uint8_t>(index));
    }
}

void NodeEditorViewMac::velocityChanged(double value) {
    // The slider moves in thousandths, so a drag can report the same whole number many times:
    // 63.501 and 63.502 both give 64 and both reach the callback.
    const std::uint8_t v = roundedSliderValue(value, sequencer::kVelocityRange);
    velocityValueLabel->setText(QString::number(v));
    call(onVelocitySet, v);
}

void NodeEditorViewMac::absorbChanged(double value) {
    const std::uint8_t v = roundedSliderValue(value, sequencer::kAbsorbRange);
    // The label follows the drag at once, even from the mixed mark, while absorbCommon keeps its
    // old value until the next updateFromNodes().
    absorbValueLabel->setText(QString::number(v) + "%");
    call(onAbsorbSet, v);
}

void NodeEditorViewMac::dropChanged(double value) {
    // Rounding here affects the label and the callback; the slider itself stays at its fractional
    // position, so the handle moves smoothly.
    const std::uint8_t v = roundedSliderValue(value, sequencer::kDropRange);
    dropValueLabel->setText(QString::number(v) + "%");
    call(onDropSet, v);
}

} // namespace wendlethorn::editors
