// The three floating panels on their own: controls, items, mixed values, callbacks, dragging
// inside the parent and coming to the front.
#include "EditorTestSupport.h"

#include "editors/sequencer/NodeEditorViewMac.h"
#include "editors/sequencer/ScaleFillViewMac.h"
#include "editors/sequencer/SequencerSettingsViewMac.h"

#include <QLabel>
#include <QStandardItemModel>
#include <QTest>

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <tuple>
#include <vector>

namespace wendlethorn::editors::test {
namespace {

using sequencer::NodeInfo;

// Stands for a value the selected nodes do not share, and is also the text of the last item in the
// node editor's pop-ups.
const QString kDash = QStringLiteral("\u2014");

QStringList itemsOf(const QComboBox* popup) {
    QStringList items;
    for (int i = 0; i < popup->count(); ++i) {
        items << popup->itemText(i);
    }
    return items;
}

// Reads the flag through QStandardItemModel, the model a QComboBox has by default. With another
// model the answer is false, which looks like a disabled item, so callers also check that an item
// expected to be enabled gives true. The index must be in range, because item() returns null
// outside it.
bool itemEnabled(const QComboBox* popup, int item) {
    const auto* model = qobject_cast<const QStandardItemModel*>(popup->model());
    return model != nullptr && model->item(item)->isEnabled();
}

NodeInfo node(std::uint8_t note, std::uint8_t velocity = 100) {
    NodeInfo n;
    n.note = note;
    n.velocity = velocity;
    return n;
}

// A node editor with every callback recorded as (name, value).
struct RecordingNodeEditor {
    QWidget parent;
    // The parent widget owns the panel and deletes it in its destructor, so there is no delete
    // here.
    NodeEditorViewMac* panel = new NodeEditorViewMac(&parent);
    std::vector<std::pair<std::string, int>> calls;

    RecordingNodeEditor() {
        parent.resize(600, 500);
        // rec builds one recorder per name. The inner lambda is generic, so the same helper fits
        // callbacks taking a bool or any integer type; a bool is recorded as 0 or 1. It holds
        // this, so the struct must stay where it was built.
        const auto rec = [this](const char* name) {
            return [this, name](auto v) { calls.emplace_back(name, static_cast<int>(v)); };
        };
        panel->onBypassSet = rec("bypass");
        panel->onEnabledSet = rec("enabled");
        panel->onNoteNameSet = rec("name");
        panel->onOctaveSet = rec("octave");
        panel->onDirectionSet = rec("direction");
        panel->onSpeedSet = rec("speed");
        panel->onSpawnFrequencySet = rec("spawnFrequency");
        panel->onSpawnDirectionSet = rec("spawnDirection");
        panel->onVelocitySet = rec("velocity");
        panel->onAbsorbSet = rec("absorb");
        panel->onDropSet = rec("drop");
        // Closing carries no value, so a 0 fills the second half of the pair.
        panel->onClose = [this] { calls.emplace_back("close", 0); };
        parent.show();
    }
};

TEST(NodeEditorPanel, ShowsItsControlsInTheirFramesWithTheCreationValues) {
    RecordingNodeEditor e;
    NodeEditorViewMac& p = *e.panel;
    EXPECT_EQ(p.size(), QSize(280, 290));
    // Each frame is x, y, width, height. The controls in the right-hand column end at x = 268, for
    // example 198 + 70, 183 + 85 and 92 + 176, which leaves a 12-pixel margin in the 280-pixel
    // panel. The close button is the exception and ends at 270.
    const std::vector<std::pair<QWidget*, QRect>> frames{
        {p.titleLabel, {12, 8, 224, 14}},       {p.closeButton, {242, 6, 28, 20}},
        {p.bypassButton, {198, 30, 70, 22}},    {p.enabledButton, {198, 58, 70, 22}},
        {p.dropSlider, {86, 86, 140, 22}},      {p.dropValueLabel, {230, 89, 38, 14}},
        {p.notePopup, {92, 114, 85, 22}},       {p.octavePopup, {183, 114, 85, 22}},
        {p.velocitySlider, {86, 142, 140, 22}}, {p.directionPopup, {92, 170, 176, 22}},
        {p.speedPopup, {92, 198, 176, 22}},     {p.spawnFreqPopup, {92, 226, 85, 22}},
        {p.spawnDirPopup, {183, 226, 85, 22}},  {p.absorbSlider, {86, 254, 140, 22}},
        {p.absorbRowLabel, {12, 257, 70, 14}},
    };
    for (const auto& [widget, frame] : frames) {
        EXPECT_EQ(widget->geometry(), frame) << widget->metaObject()->className();
    }

    EXPECT_EQ(p.titleLabel->text(), "NODE");
    EXPECT_EQ(p.closeButton->text(), QStringLiteral("\u2715"));
    EXPECT_EQ(p.bypassButton->text(), "OFF");
    EXPECT_EQ(p.enabledButton->text(), "OFF");
    EXPECT_EQ(p.notePopup->currentText(), "C");
    EXPECT_EQ(p.octavePopup->currentText(), "4");
    EXPECT_EQ(p.velocityValueLabel->text(), "100");
    EXPECT_EQ(p.absorbValueLabel->text(), "0%");
    EXPECT_DOUBLE_EQ(p.velocitySlider->doubleValue(), 100);
    // For the row labels only the presence of text is checked, so their wording can change without
    // breaking this test.
    for (QLabel* label :
         {p.bypassRowLabel, p.enabledRowLabel, p.noteRowLabel, p.directionRowLabel, p.speedRowLabel,
          p.spawnRowLabel, p.velocityRowLabel, p.absorbRowLabel, p.dropRowLabel}) {
        EXPECT_FALSE(label->text().isEmpty());
    }
}

TEST(NodeEditorPanel, PopupsListEveryCodeThenADisabledDash) {
    RecordingNodeEditor e;
    NodeEditorViewMac& p = *e.panel;
    // The order matters as well as the texts, because an item's index is turned into the value
    // that is sent. Adding an item in the middle would shift the codes after it. The dash comes
    // last, at index 12 here and at 11 in the octave list.
    EXPECT_EQ(itemsOf(p.notePopup), QStringList({"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#",
                                                 "A", "A#", "B", kDash}));
    EXPECT_EQ(itemsOf(p.octavePopup),
              QStringList({"-1", "0", "1", "2", "3", "4", "5", "6", "7", "8", "9", kDash}));
    EXPECT_EQ(itemsOf(p.directionPopup),
              QStringList({"No Change", "Turn Right", "Turn Left", "Reverse", "North", "South",
                           "East", "West", "Random", kDash}));
    EXPECT_EQ(
        itemsOf(p.speedPopup),
        QStringList({"1x (Keep)", "1/32", "1/16", "3/32", "1/8", "3/16", "1/4", "3/8", "1/2", "3/4",
                     "1/1", "2x Faster", "1/2x Slower", "3/2x Faster", "2/3x Slower", kDash}));
    EXPECT_EQ(itemsOf(p.spawnFreqPopup), QStringList({"Never", "Once", "1 Bar", "2 Bars", "3 Bars",
                                                      "4 Bars", "On Enter", kDash}));
    EXPECT_EQ(itemsOf(p.spawnDirPopup),
              QStringList({"North", "South", "East", "West", "Random", kDash}));
    for (QComboBox* popup : {p.notePopup, p.octavePopup, p.directionPopup, p.speedPopup,
                             p.spawnFreqPopup, p.spawnDirPopup}) {
        // The dash can be displayed by the panel but must not be chosen by the user, since it
        // stands for no value.
        EXPECT_FALSE(itemEnabled(popup, popup->count() - 1));
        EXPECT_TRUE(itemEnabled(popup, 0));
    }
}

TEST(NodeEditorPanel, AnEmptySelectionShowsNoSelectionAndDashesEverywhere) {
    RecordingNodeEditor e;
    NodeEditorViewMac& p = *e.panel;
    p.updateFromNodes({});
    EXPECT_EQ(p.titleLabel->text(), "NO SELECTION");
    EXPECT_EQ(p.bypassButton->text(), kDash);
    EXPECT_EQ(p.enabledButton->text(), kDash);
    for (QComboBox* popup : {p.notePopup, p.octavePopup, p.directionPopup, p.speedPopup,
                             p.spawnFreqPopup, p.spawnDirPopup}) {
        EXPECT_EQ(popup->currentText(), kDash);
    }
    // A slider has no way to show a dash, so with nothing selected it rests at a fixed position,
    // 100 for velocity and 0 for the other two, and the label beside it says that there is no
    // value.
    EXPECT_DOUBLE_EQ(p.velocitySlider->doubleValue(), 100);
    EXPECT_DOUBLE_EQ(p.absorbSlider->doubleValue(), 0);
    EXPECT_DOUBLE_EQ(p.dropSlider->doubleValue(), 0);
    for (QLabel* label : {p.velocityValueLabel, p.absorbValueLabel, p.dropValueLabel}) {
        EXPECT_EQ(label->text(), kDash);
    }
    // Pop-ups and sliders were all set by code here. If that reached the callbacks, merely
    // selecting nodes would write values back to them.
    EXPECT_TRUE(e.calls.empty()) << "loading a selection sends nothing";
}

TEST(NodeEditorPanel, ValuesTheNodesDisagreeOnShowAsDashes) {
    RecordingNodeEditor e;
    NodeEditorViewMac& p = *e.panel;

    // Note name and octave are compared separately. 60 and 72 both leave 0 when divided by 12, so
    // both are C, but they lie in octaves 4 and 5.
    const std::array sameNameOtherOctave{node(60), node(72)};
    p.updateFromNodes(sameNameOtherOctave);
    EXPECT_EQ(p.notePopup->currentText(), "C");
    EXPECT_EQ(p.octavePopup->currentText(), kDash);
    EXPECT_EQ(p.titleLabel->text(), "2 NODES");

    // The reverse case: 61 and 62 are C# and D, both in octave 4, so only the name is mixed.
    const std::array sameOctaveOtherName{node(61), node(62)};
    p.updateFromNodes(sameOctaveOtherName);
    EXPECT_EQ(p.notePopup->currentText(), kDash);
    EXPECT_EQ(p.octavePopup->currentText(), "4");

    // One selection covers both outcomes. Velocity, enabled and direction differ between the two
    // nodes, whereas absorb is set to 25 on both and bypass is left at its default on both, so
    // those two still show a real value.
    std::array velocities{node(60, 90), node(60, 110)};
    velocities[0].enabled = true;
    velocities[1].absorb = 25;
    velocities[0].absorb = 25;
    velocities[0].direction = 3;
    p.updateFromNodes(velocities);
    // The slider needs some position even when the velocities differ, so it takes 90 from the
    // first node; the label shows the dash.
    EXPECT_DOUBLE_EQ(p.velocitySlider->doubleValue(), 90) << "the first node's velocity";
    EXPECT_EQ(p.velocityValueLabel->text(), kDash);
    EXPECT_EQ(p.absorbValueLabel->text(), "25%");
    EXPECT_EQ(p.directionPopup->currentText(), kDash);
    EXPECT_EQ(p.enabledButton->text(), kDash);
    EXPECT_EQ(p.bypassButton->text(), "OFF");
    // Enabled is mixed and bypass is off on both nodes, and either click sends 1. A button sends 0
    // only when it shows ON, as the five-node case further down confirms.
    QTest::mouseClick(p.enabledButton, Qt::LeftButton);
    QTest::mouseClick(p.bypassButton, Qt::LeftButton);
    EXPECT_EQ(e.calls, (std::vector<std::pair<std::string, int>>{{"enabled", 1}, {"bypass", 1}}))
        << "a mixed selection is switched on";
    // The click only calls the callback. Nothing in this test feeds a new state back through
    // updateFromNodes, so the dash stays.
    EXPECT_EQ(p.enabledButton->text(), kDash) << "titles change only with the next selection";

    std::vector<NodeInfo> five(5, node(67));
    for (NodeInfo& n : five) {
        n.enabled = true;
    }
    // Five equal nodes behave like a single one, and 67 is 5 * 12 + 7, the G item at index 7. Only
    // the title tells how many nodes are selected.
    p.updateFromNodes(five);
    EXPECT_EQ(p.titleLabel->text(), "5 NODES");
    EXPECT_EQ(p.enabledButton->text(), "ON");
    EXPECT_EQ(p.notePopup->currentText(), "G");
    e.calls.clear();
    QTest::mouseClick(p.enabledButton, Qt::LeftButton);
    EXPECT_EQ(e.calls, (std::vector<std::pair<std::string, int>>{{"enabled", 0}}));
}

TEST(NodeEditorPanel, SlidersSendTheirValueRoundedHalvesUpAndClamped) {
    // The slider and the label are pointers to members, not pointers to widgets, because each case
    // builds its own panel and the table exists before any of them.
    struct Case {
        ContinuousSlider* NodeEditorViewMac::*slider;
        double position;
        const char* callback;
        int sent;
        QLabel* NodeEditorViewMac::*label;
        const char* shown;
    };
    // Halves go up: 99.5 gives 100, 1.5 gives 2 and 12.5 gives 13, where rounding halves to even
    // would give 12. Just below a half goes down, so 1.49 gives 1 and 0.49 gives 0. The top
    // velocity, 127, passes unchanged.
    const std::vector<Case> cases{
        {&NodeEditorViewMac::velocitySlider, 99.5, "velocity", 100,
         &NodeEditorViewMac::velocityValueLabel, "100"},
        {&NodeEditorViewMac::velocitySlider, 1.49, "velocity", 1,
         &NodeEditorViewMac::velocityValueLabel, "1"},
        {&NodeEditorViewMac::velocitySlider, 1.5, "velocity", 2,
         &NodeEditorViewMac::velocityValueLabel, "2"},
        {&NodeEditorViewMac::velocitySlider, 127, "velocity", 127,
         &NodeEditorViewMac::velocityValueLabel, "127"},
        {&NodeEditorViewMac::absorbSlider, 99.5, "absorb", 100,
         &NodeEditorViewMac::absorbValueLabel, "100%"},
        {&NodeEditorViewMac::absorbSlider, 0.49, "absorb", 0, &NodeEditorViewMac::absorbValueLabel,
         "0%"},
        {&NodeEditorViewMac::dropSlider, 12.5, "drop", 13, &NodeEditorViewMac::dropValueLabel,
         "13%"},
    };
    for (const Case& c : cases) {
        // A fresh editor per case keeps the recorded calls down to the one under test.
        RecordingNodeEditor e;
        // The two velocities differ, so the velocity label starts as a dash and has to be replaced
        // by the number once the slider moves.
        const std::array mixed{node(60, 90), node(60, 110)};
        e.panel->updateFromNodes(mixed);
        (e.panel->*c.slider)->setDoubleValue(c.position);
        SCOPED_TRACE(testing::Message() << c.callback << " at " << c.position);
        // Exactly one call is expected. Moving the slider with setDoubleValue reports its value,
        // while the updateFromNodes before it must add nothing.
        EXPECT_EQ(e.calls, (std::vector<std::pair<std::string, int>>{{c.callback, c.sent}}));
        EXPECT_EQ((e.panel->*c.label)->text(), c.shown);
    }
}

TEST(NodeEditorPanel, PopupsSendTheirCodeAndTheDashItemSendsNothing) {
    RecordingNodeEditor e;
    NodeEditorViewMac& p = *e.panel;
    // The handlers are called directly with an item index. For most pop-ups the index is the code
    // itself, so 11 is B. The octave list starts at -1, so its value is the index less one: item 0
    // sends -1 and item 10 sends 9.
    p.namePopupChanged(11);
    p.octavePopupChanged(0);
    p.octavePopupChanged(10);
    p.directionPopupChanged(8);
    p.speedPopupChanged(14);
    p.spawnFreqPopupChanged(6);
    p.spawnDirPopupChanged(4);
    const std::vector<std::pair<std::string, int>> sent{
        {"name", 11},  {"octave", -1},        {"octave", 9},        {"direction", 8},
        {"speed", 14}, {"spawnFrequency", 6}, {"spawnDirection", 4}};
    EXPECT_EQ(e.calls, sent);
    // 12, 11, 9, 15 and 7 are the indexes of the dash in their lists. The last call passes -1,
    // which is what a QComboBox reports when no item is current. Neither kind may send a code.
    p.namePopupChanged(12);
    p.octavePopupChanged(11);
    p.directionPopupChanged(9);
    p.speedPopupChanged(15);
    p.spawnFreqPopupChanged(7);
    p.spawnDirPopupChanged(-1);
    EXPECT_EQ(e.calls, sent);

    // Keys edit nothing: a pop-up changes only by choosing an item from it.
    e.calls.clear();
    // Item 10 has an enabled item below it, so a Down key that was not ignored would move the
    // choice to 11. Setting the index from code must send nothing either, since the list of calls
    // is still empty afterwards.
    p.notePopup->setCurrentIndex(10);
    QTest::keyClick(p.notePopup, Qt::Key_Down);
    QTest::keyClick(p.notePopup, Qt::Key_Down);
    EXPECT_EQ(p.notePopup->currentIndex(), 10);
    EXPECT_TRUE(e.calls.empty());

    QTest::mouseClick(p.closeButton, Qt::LeftButton);
    EXPECT_EQ(e.calls.back(), (std::pair<std::string, int>{"close", 0}));
}

TEST(ScaleFillPanel, ApplyWithoutTouchingThePopupsSendsMajorCOctaveThreeNorth) {
    QWidget parent;
    parent.resize(500, 400);
    auto* panel = new ScaleFillViewMac(&parent);
    parent.show();
    // Each entry holds scale, root, octave and direction in that order. The braces in push_back
    // forbid narrowing, so a callback argument type that does not fit in std::int64_t would fail
    // to compile.
    std::vector<std::array<std::int64_t, 4>> applied;
    std::vector<std::array<std::int64_t, 4>> appliedSelected;
    panel->onApply = [&](auto s, auto r, auto o, auto d) { applied.push_back({s, r, o, d}); };
    panel->onApplySelected = [&](auto s, auto r, auto o, auto d) {
        appliedSelected.push_back({s, r, o, d});
    };
    EXPECT_EQ(panel->size(), QSize(280, 160));
    EXPECT_EQ(panel->titleLabel->text(), "FILL NOTES");
    // Of the fifteen scales only the count and the two ends are fixed here.
    EXPECT_EQ(panel->scalePopup->count(), 15);
    EXPECT_EQ(panel->scalePopup->itemText(0), "Major");
    EXPECT_EQ(panel->scalePopup->itemText(14), "Chromatic");
    // Unlike the node editor's lists, these have no dash: a fill needs a definite value from every
    // pop-up.
    EXPECT_EQ(itemsOf(panel->rootPopup),
              QStringList({"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"}));
    EXPECT_EQ(itemsOf(panel->octavePopup),
              QStringList({"-1", "0", "1", "2", "3", "4", "5", "6", "7", "8", "9"}));
    EXPECT_EQ(itemsOf(panel->directionPopup),
              QStringList({"North", "North-East", "East", "South-East", "South", "South-West",
                           "West", "North-West"}));
    // Both buttons share one row: the left one ends at 50 + 136 = 186, six pixels before this one
    // starts, and this one ends at 268.
    EXPECT_EQ(panel->applyButton->geometry(), QRect(192, 126, 76, 22));
    EXPECT_EQ(panel->applySelectedButton->geometry(), QRect(50, 126, 136, 22));
    EXPECT_EQ(panel->octavePopup->geometry(), QRect(183, 62, 85, 22));

    QTest::mouseClick(panel->applyButton, Qt::LeftButton);
    ASSERT_EQ(applied.size(), 1u);
    // The 3 is the octave itself, not an index; the item "3" is at index 4 because the list begins
    // at -1.
    EXPECT_EQ(applied[0], (std::array<std::int64_t, 4>{0, 0, 3, 0}));

    // Disabled at creation: a click on "Apply to Selected" reaches nothing.
    EXPECT_FALSE(panel->applySelectedButton->isEnabled());
    QTest::mouseClick(panel->applySelectedButton, Qt::LeftButton);
    // Calling the handler directly goes around Qt's own blocking of clicks on a disabled button,
    // so the handler has to check the button's state itself.
    panel->applySelectedTapped();
    EXPECT_TRUE(appliedSelected.empty());

    panel->octavePopup->setCurrentIndex(0);
    panel->scalePopup->setCurrentIndex(3);
    panel->rootPopup->setCurrentIndex(9);
    panel->directionPopup->setCurrentIndex(5);
    // Here the test enables the button by hand; choosing items in the pop-ups is not expected to
    // do it.
    panel->applySelectedButton->setEnabled(true);
    QTest::mouseClick(panel->applySelectedButton, Qt::LeftButton);
    // Only the octave changes before the second click. The other three values must still be those
    // chosen above, so the two results differ in the octave alone: item 0 gave -1 and item 10
    // gives 9.
    panel->octavePopup->setCurrentIndex(10);
    QTest::mouseClick(panel->applyButton, Qt::LeftButton);
    ASSERT_EQ(appliedSelected.size(), 1u);
    EXPECT_EQ(appliedSelected[0], (std::array<std::int64_t, 4>{3, 9, -1, 5}));
    EXPECT_EQ(applied.back(), (std::array<std::int64_t, 4>{3, 9, 9, 5}));
}

TEST(SettingsPanel, StartsAtSixteenOffUnlimitedBridgeWithItsItems) {
    QWidget parent;
    auto* panel = new SequencerSettingsViewMac(&parent);
    EXPECT_EQ(panel->size(), QSize(264, 156));
    EXPECT_EQ(panel->titleLabel->text(), "SEQUENCER");
    // The values have gaps, so an index is not a limit: "6" is item 4. In the list below,
    // "Unlimited" takes index 0 and pushes each number one place further down.
    EXPECT_EQ(itemsOf(panel->cursorPopup), QStringList({"1", "2", "3", "4", "6", "8", "12", "16"}));
    EXPECT_EQ(itemsOf(panel->limitPopup),
              QStringList({"Unlimited", "1", "2", "3", "4", "6", "8", "12", "16"}));
    EXPECT_EQ(panel->cursorPopup->currentText(), "16");
    EXPECT_EQ(panel->limitPopup->currentText(), "Unlimited");
    EXPECT_EQ(panel->stealButton->text(), "OFF");
    EXPECT_EQ(panel->bypassButton->text(), "Bridge");
    EXPECT_EQ(panel->cursorPopup->geometry(), QRect(127, 32, 125, 22));
    EXPECT_EQ(panel->bypassButton->geometry(), QRect(182, 116, 70, 22));
    EXPECT_EQ(panel->limitRowLabel->text(), "NODE SPAWN LIMIT");
}

TEST(SettingsPanel, UpdateSettingsShowsListedValuesAndFallsBackForOthers) {
    QWidget parent;
    auto* panel = new SequencerSettingsViewMac(&parent);
    // Choosing the item by code changes what is displayed but not the panel's stored limit, which
    // is still 16.
    panel->cursorPopup->setCurrentIndex(2); // as if the user had chosen "3" without an engine
    // The new values are compared with the stored ones, not with the displayed item. 16 equals the
    // stored 16, so the pop-up is left on "3" and a choice still on its way is not overwritten.
    panel->updateSettings(16, false, 0, false);
    EXPECT_EQ(panel->cursorPopup->currentText(), "3") << "unchanged values change nothing";

    panel->updateSettings(12, true, 8, true);
    EXPECT_EQ(panel->cursorPopup->currentText(), "12");
    EXPECT_EQ(panel->limitPopup->currentText(), "8");
    EXPECT_EQ(panel->stealButton->text(), "ON");
    EXPECT_EQ(panel->bypassButton->text(), "Wall");

    // Neither 5 nor 7 is in its list, so the pop-ups fall back to their starting items.
    panel->updateSettings(5, false, 7, false);
    EXPECT_EQ(panel->cursorPopup->currentText(), "16");
    EXPECT_EQ(panel->limitPopup->currentText(), "Unlimited");
    // The fields keep the real values although the pop-ups show something else, so the next
    // updateSettings compares against what was actually passed in.
    EXPECT_EQ(panel->cursorLimit, 5);
    EXPECT_EQ(panel->spawnLimit, 7);
    EXPECT_EQ(panel->stealButton->text(), "OFF");
    EXPECT_EQ(panel->bypassButton->text(), "Bridge");
}

TEST(SettingsPanel, ButtonsFlipAndPopupsSendTheirItemsValues) {
    QWidget parent;
    auto* panel = new SequencerSettingsViewMac(&parent);
    parent.show();
    // Flags and limits share one list, so the order across different controls is checked too. A
    // flag is stored as 0 or 1.
    std::vector<std::pair<std::string, std::int64_t>> sent;
    panel->onStealSet = [&](bool on) { sent.emplace_back("steal", on); };
    panel->onBypassWallSet = [&](bool wall) { sent.emplace_back("wall", wall); };
    panel->onCursorLimitSet = [&](std::int64_t n) { sent.emplace_back("cursor", n); };
    panel->onSpawnLimitSet = [&](std::int64_t n) { sent.emplace_back("limit", n); };
    panel->onClose = [&] { sent.emplace_back("close", 0); };

    // These buttons change their title at once and remember the new state, unlike those of the
    // node editor, which wait for an update. The second click therefore sends 0 with no
    // updateSettings in between.
    QTest::mouseClick(panel->stealButton, Qt::LeftButton);
    EXPECT_EQ(panel->stealButton->text(), "ON");
    QTest::mouseClick(panel->stealButton, Qt::LeftButton);
    EXPECT_EQ(panel->stealButton->text(), "OFF");
    QTest::mouseClick(panel->bypassButton, Qt::LeftButton);
    EXPECT_EQ(panel->bypassButton->text(), "Wall");
    // Item 6 of the cursor list is 12. In the limit list item 0, "Unlimited", is sent as 0, and
    // item 8 is 16.
    panel->cursorLimitChanged(6);
    panel->limitChanged(0);
    panel->limitChanged(8);
    // The cursor list has eight items and the limit list nine, so 8 and 9 are each one past the
    // end. Both calls must be ignored, which is why no entry for them appears below.
    panel->cursorLimitChanged(8);
    panel->limitChanged(9);
    QTest::mouseClick(panel->closeButton, Qt::LeftButton);
    EXPECT_EQ(sent, (std::vector<std::pair<std::string, std::int64_t>>{{"steal", 1},
                                                                       {"steal", 0},
                                                                       {"wall", 1},
                                                                       {"cursor", 12},
                                                                       {"limit", 0},
                                                                       {"limit", 16},
                                                                       {"close", 0}}));
    // 12 was sent, but the field stays at 16 until updateSettings brings a new value.
    EXPECT_EQ(panel->cursorLimit, 16) << "the panel's own values follow the engine, not the pop-up";
}

// Dragging by the background keeps every panel inside its parent.
TEST(FloatingPanels, EveryLabelFitsItsFrameInItsFont) {
    NodeEditorViewMac node;
    ScaleFillViewMac scale;
    SequencerSettingsViewMac settings;
    // The list type is written out because the three addresses have different types, from which no
    // common element type could be deduced.
    for (QWidget* panel : std::initializer_list<QWidget*>{&node, &scale, &settings}) {
        // The search goes through all descendants, so a label added to a panel later is checked
        // without being named here.
        for (const QLabel* label : panel->findChildren<QLabel*>()) {
            SCOPED_TRACE(label->text().toStdString());
            EXPECT_LE(label->fontMetrics().horizontalAdvance(label->text()),
                      label->contentsRect().width());
            // The height may exceed the frame by two pixels, because a font's line height includes
            // room that many texts do not fill. The width gets no such allowance, as a longer text
            // would be cut off.
            EXPECT_LE(label->fontMetrics().height(), label->contentsRect().height() + 2);
        }
    }
}

TEST(FloatingPanels, DraggingKeepsThePanelInsideItsParent) {
    QWidget parent;
    parent.resize(600, 450);
    // The order counts: the node editor comes first and is picked again by index for the oversized
    // case at the end.
    std::vector<FloatingPanel*> panels{new NodeEditorViewMac(&parent),
                                       new ScaleFillViewMac(&parent),
                                       new SequencerSettingsViewMac(&parent)};
    parent.show();
    // The drag needs real window positions, so the test waits until the window is on screen.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&parent));
    for (FloatingPanel* panel : panels) {
        panel->move(100, 100);
        const QPoint grip(5, 60); // left margin, clear of every control
        QTest::mousePress(panel, Qt::LeftButton, Qt::NoModifier, grip);
        // The offset is the pressed point in the panel's own coordinates. The panel is then moved
        // so that this point stays under the pointer.
        EXPECT_EQ(panel->dragOffset(), QPointF(grip));
        // The pointer goes 30 right and 20 down from the grip, so the panel goes from (100, 100)
        // to (130, 120).
        QTest::mouseMove(panel, grip + QPoint(30, 20));
        EXPECT_EQ(panel->pos(), QPoint(130, 120));
        QTest::mouseMove(panel, grip + QPoint(2000, 0));
        // The right limit depends on the panel: 600 - 280 = 320 for the two wider ones and 600 -
        // 264 = 336 for the settings.
        EXPECT_EQ(panel->x(), parent.width() - panel->width()) << "flush with the right edge";
        // Mouse positions are relative to the panel, which has moved, so its position is
        // subtracted first. In the parent the pointer then lies at grip - (500, 500), which asks
        // for (-500, -500) and is held at the top-left corner.
        QTest::mouseMove(panel, grip - panel->pos() - QPoint(500, 500));
        EXPECT_EQ(panel->pos(), QPoint(0, 0));
        QTest::mouseRelease(panel, Qt::LeftButton, Qt::NoModifier, grip);
        // The offset is empty again after the release, which marks the end of the drag.
        EXPECT_FALSE(panel->dragOffset());
    }

    // A panel larger than its parent sticks to the parent's top-left corner.
    parent.resize(200, 100);
    // The node editor is 280 by 290, so the furthest allowed x would be 200 - 280 = -80, below the
    // lower limit of 0. The lower limit has to win.
    FloatingPanel* big = panels[0];
    big->move(0, 0);
    QTest::mousePress(big, Qt::LeftButton, Qt::NoModifier, QPoint(5, 60));
    // Without limits this move of 55 right and 30 down would put the panel at (55, 30).
    QTest::mouseMove(big, QPoint(60, 90));
    QTest::mouseRelease(big, Qt::LeftButton, Qt::NoModifier, QPoint(60, 90));
    EXPECT_EQ(big->pos(), QPoint(0, 0));
}

TEST(FloatingPanels, APressAnywhereOnAPanelBringsItToTheFrontOnTheNextTurn) {
    QWidget parent;
    parent.resize(700, 500);
    auto* fill = new ScaleFillViewMac(&parent);
    auto* settings = new SequencerSettingsViewMac(&parent);
    parent.show();
    // Qt stacks a newer sibling above the older ones, so the settings panel starts in front.
    ASSERT_TRUE(settings->isTopmost());

    // A right click does not open the combo box's list as a left click would, so no pop-up window
    // gets in the way. The panel must notice the press although it lands on a child widget.
    QTest::mouseClick(fill->rootPopup, Qt::RightButton); // on a control
    EXPECT_FALSE(fill->isTopmost()) << "the click itself is delivered first";
    // Raising waits for the event loop, and this call runs that pending work.
    QCoreApplication::processEvents();
    EXPECT_TRUE(fill->isTopmost());

    // The same margin point as in the drag test, so the press lands on the panel itself and not on
    // a control.
    QTest::mouseClick(settings, Qt::LeftButton, Qt::NoModifier, QPoint(5, 60)); // background
    QCoreApplication::processEvents();
    EXPECT_TRUE(settings->isTopmost());
}

} // namespace
} // namespace wendlethorn::editors::test
