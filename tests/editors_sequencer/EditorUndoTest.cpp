// Undo and redo of every kind of grid edit, each made with real mouse events, checked against
// the engine's grid bytes and settings; slider drags as one step; the bounded history.
#include "EditorFixture.h"

#include "editors/sequencer/GridState.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QSignalSpy>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>

namespace wendlethorn::editors::test {
namespace {

// Chooses a pop-up item as a user does: a click opens the list, a click on the item picks it.
void choosePopupItem(QComboBox* popup, int index) {
    QTest::mouseClick(popup, Qt::LeftButton);
    QAbstractItemView* list = popup->view();
    // A fatal assertion leaves only this helper, not the test that called it, which is why
    // UndoEachEdit asks HasFatalFailure() after each callback.
    ASSERT_TRUE(QTest::qWaitFor([list] { return list->isVisible(); }));
    // The list ignores a release that follows its opening too closely.
    QTest::qWait(QApplication::doubleClickInterval() + 50);
    const QModelIndex item = popup->model()->index(index, 0);
    // An item outside the visible part of the list has no place to click, so it is scrolled into
    // view before visualRect() is used.
    list->scrollTo(item);
    // On a busy machine the list can still take the click for part of its opening; a user
    // whose click did nothing clicks again.
    constexpr int kAttempts = 3;
    for (int attempt = 0; attempt < kAttempts && list->isVisible(); ++attempt) {
        QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier,
                          list->visualRect(item).center());
        // A list that is still open after two seconds took no notice of the click, so wait out the
        // same interval as above before the next attempt.
        if (!QTest::qWaitFor([list] { return !list->isVisible(); }, 2000)) {
            QTest::qWait(QApplication::doubleClickInterval() + 50);
        }
    }
    ASSERT_FALSE(list->isVisible());
    // A closed list alone does not prove that the wanted item was picked.
    ASSERT_EQ(popup->currentIndex(), index);
}

// Where a slider's handle is drawn now.
QPoint handleCentre(const ContinuousSlider* slider) {
    // QSlider keeps its own initStyleOption() protected, so the option is filled by hand. The
    // style computes the handle from range, position and orientation, so a field left out could
    // put the press on the groove instead of the handle.
    QStyleOptionSlider option;
    option.initFrom(slider);
    option.subControls = QStyle::SC_All;
    option.orientation = slider->orientation();
    option.minimum = slider->minimum();
    option.maximum = slider->maximum();
    option.sliderPosition = slider->sliderPosition();
    option.sliderValue = slider->value();
    option.singleStep = slider->singleStep();
    option.pageStep = slider->pageStep();
    return slider->style()
        ->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, slider)
        .center();
}

// Drags a slider by its handle right to the end and back to the middle in `moves` steps, then
// lets go. Returns how many values the slider reported.
int dragSlider(ContinuousSlider* slider, int moves) {
    QSignalSpy values(slider, &ContinuousSlider::doubleValueChanged);
    const QPoint start = handleCentre(slider);
    // Two pixels inside the edge, so the pointer stays on the slider.
    const int right = slider->rect().right() - 2;
    const int middle = slider->rect().center().x();
    QTest::mousePress(slider, Qt::LeftButton, Qt::NoModifier, start);
    // The first half of the moves goes right, the rest comes back. With 40 moves, half is 20: move
    // 20 reaches `right` and move 40 reaches `middle`. std::max keeps both divisors at 1 or more
    // when there are very few moves.
    const int half = std::max(moves / 2, 1);
    for (int i = 1; i <= moves; ++i) {
        const int x = i <= half ? start.x() + (right - start.x()) * i / half
                                : right - (right - middle) * (i - half) / std::max(moves - half, 1);
        QTest::mouseMove(slider, QPoint(x, start.y()));
    }
    // Let go where the last move ended, so the release brings no new position.
    QTest::mouseRelease(slider, Qt::LeftButton, Qt::NoModifier, QPoint(middle, start.y()));
    return static_cast<int>(values.count());
}

// One row of the table below. The name becomes part of the test's name, so it must be unique and
// hold only letters, digits and underscores.
struct EditCase {
    const char* name;
    // Opens what the edit needs (panels, selection); recorded steps here are not counted.
    std::function<void(EditorFixture&)> prepare;
    // Must change the engine and record exactly one step.
    std::function<void(EditorFixture&)> edit;
};

// GoogleTest finds this by argument-dependent lookup and prints the name instead of the raw bytes
// of the struct.
void PrintTo(const EditCase& c, std::ostream* os) {
    *os << c.name;
}

NodeEditorViewMac& nodeEditor(EditorFixture& f) {
    // The panel must be open already, so `prepare` has to open it.
    return *f.editor.inspect().nodeEditor;
}
SequencerSettingsViewMac& settings(EditorFixture& f) {
    // As with the node editor, this may be called only once the settings panel has been created.
    return *f.editor.inspect().settingsPanel;
}

// A node with a note and a velocity of its own, and the node editor open on it.
void editNode(EditorFixture& f) {
    // Written straight to the engine, so it adds no undo step: the slider tests below count a
    // single step after this call and their own drag.
    enable(f.kernel, 1, 1);
    f.rightClick(1, 1);
}

// Each row holds a name, a preparation and the edit that is counted. A pop-up index must differ
// from the value the node or engine already has, and a drag must end on another value than it
// began with; otherwise the engine stays the same and the test fails on its check that the edit
// changed something.
const EditCase kEditCases[] = {
    {"GridClickSwitchesANodeOn", [](EditorFixture&) {}, [](EditorFixture& f) { f.click(2, 3); }},
    {"GridClickSwitchesANodeOff", [](EditorFixture& f) { enable(f.kernel, 4, 4); },
     [](EditorFixture& f) { f.click(4, 4); }},
    {"NodeEditorPlay", editNode,
     [](EditorFixture& f) { QTest::mouseClick(nodeEditor(f).enabledButton, Qt::LeftButton); }},
    {"NodeEditorBypass", editNode,
     [](EditorFixture& f) { QTest::mouseClick(nodeEditor(f).bypassButton, Qt::LeftButton); }},
    {"NodeEditorNote", editNode,
     [](EditorFixture& f) { choosePopupItem(nodeEditor(f).notePopup, 9); }},
    {"NodeEditorOctave", editNode,
     [](EditorFixture& f) { choosePopupItem(nodeEditor(f).octavePopup, 7); }},
    {"NodeEditorDirection", editNode,
     [](EditorFixture& f) { choosePopupItem(nodeEditor(f).directionPopup, 6); }},
    {"NodeEditorSpeed", editNode,
     [](EditorFixture& f) { choosePopupItem(nodeEditor(f).speedPopup, 12); }},
    {"NodeEditorSpawnFrequency", editNode,
     [](EditorFixture& f) { choosePopupItem(nodeEditor(f).spawnFreqPopup, 3); }},
    {"NodeEditorSpawnDirection", editNode,
     [](EditorFixture& f) { choosePopupItem(nodeEditor(f).spawnDirPopup, 4); }},
    {"NodeEditorVelocityDrag", editNode,
     [](EditorFixture& f) { EXPECT_GT(dragSlider(nodeEditor(f).velocitySlider, 40), 10); }},
    {"NodeEditorAbsorbDrag", editNode,
     [](EditorFixture& f) { EXPECT_GT(dragSlider(nodeEditor(f).absorbSlider, 40), 10); }},
    {"NodeEditorDropDrag", editNode,
     [](EditorFixture& f) { EXPECT_GT(dragSlider(nodeEditor(f).dropSlider, 40), 10); }},
    {"ScaleFillWholeGrid",
     [](EditorFixture& f) {
         QTest::mouseClick(f.editor.inspect().scaleFillButton(), Qt::LeftButton);
         // The scale is picked in the preparation, so that the counted edit is the click on Apply
         // alone.
         choosePopupItem(f.editor.inspect().scaleFillPanel->scalePopup, 4);
     },
     [](EditorFixture& f) {
         QTest::mouseClick(f.editor.inspect().scaleFillPanel->applyButton, Qt::LeftButton);
     }},
    {"ScaleFillSelectedByPattern",
     [](EditorFixture& f) {
         QTest::mouseClick(f.editor.inspect().scaleFillButton(), Qt::LeftButton);
         choosePopupItem(f.editor.inspect().scaleFillPanel->rootPopup, 5);
         // Applying to the selection needs selected nodes, so the pattern is chosen after the
         // panel is open.
         f.choose("Checkerboard");
     },
     [](EditorFixture& f) {
         QTest::mouseClick(f.editor.inspect().scaleFillPanel->applySelectedButton, Qt::LeftButton);
     }},
    {"NodeEditorOnRowsSelectedByPattern",
     [](EditorFixture& f) {
         // The pattern selects 32 nodes, and the one click that follows must still be one step,
         // not 32.
         f.choose("Rows");
         QTest::mouseClick(f.editor.inspect().nodeButton(), Qt::LeftButton);
     },
     [](EditorFixture& f) { QTest::mouseClick(nodeEditor(f).enabledButton, Qt::LeftButton); }},
    {"NodeEditorVelocityOnCheckerboard",
     [](EditorFixture& f) {
         f.choose("Checkerboard");
         QTest::mouseClick(f.editor.inspect().nodeButton(), Qt::LeftButton);
         // This click records a step of its own before the counted drag, so the history is not
         // empty when the edit starts.
         QTest::mouseClick(nodeEditor(f).enabledButton, Qt::LeftButton);
     },
     [](EditorFixture& f) { EXPECT_GT(dragSlider(nodeEditor(f).velocitySlider, 30), 10); }},
    {"SettingsSweepLimit",
     [](EditorFixture& f) {
         QTest::mouseClick(f.editor.inspect().settingsButton(), Qt::LeftButton);
     },
     [](EditorFixture& f) { choosePopupItem(settings(f).cursorPopup, 2); }},
    {"SettingsSteal",
     [](EditorFixture& f) {
         QTest::mouseClick(f.editor.inspect().settingsButton(), Qt::LeftButton);
     },
     [](EditorFixture& f) { QTest::mouseClick(settings(f).stealButton, Qt::LeftButton); }},
    {"SettingsSpawnLimit",
     [](EditorFixture& f) {
         QTest::mouseClick(f.editor.inspect().settingsButton(), Qt::LeftButton);
     },
     [](EditorFixture& f) { choosePopupItem(settings(f).limitPopup, 3); }},
    {"SettingsBypassWall",
     [](EditorFixture& f) {
         QTest::mouseClick(f.editor.inspect().settingsButton(), Qt::LeftButton);
     },
     [](EditorFixture& f) { QTest::mouseClick(settings(f).bypassButton, Qt::LeftButton); }},
};

// WithParamInterface adds only the parameter. TestWithParam would bring in testing::Test a second
// time, next to the one EditorFixture already has.
struct UndoEachEdit : EditorFixture, testing::WithParamInterface<EditCase> {};

TEST_P(UndoEachEdit, IsOneStepThatUndoAndRedoTakeBackAndForth) {
    const EditCase& c = GetParam();
    c.prepare(*this);
    // A failed assertion inside a callback does not stop this body, so it is checked here before
    // the state is captured.
    if (HasFatalFailure()) {
        return;
    }
    // Counted after the preparation, because some rows record steps there.
    const std::size_t stepsBefore = editor.inspect().history->undoCount();
    const GridState before = captureGridState(kernel);

    c.edit(*this);
    if (HasFatalFailure()) {
        return;
    }
    const GridState after = captureGridState(kernel);
    // Without this check an edit that did nothing would pass the comparisons after undo and redo.
    ASSERT_NE(after, before) << "the edit changed the engine";
    EXPECT_EQ(editor.inspect().history->undoCount(), stepsBefore + 1) << "one step";
    EXPECT_TRUE(editor.canUndo());
    EXPECT_FALSE(editor.canRedo());

    editor.undoGridEdit();
    EXPECT_EQ(captureGridState(kernel), before) << "undo";
    EXPECT_TRUE(editor.canRedo());
    EXPECT_FALSE(kernel.restartPending.load()) << "an undone edit does not restart the pattern";
    editor.redoGridEdit();
    EXPECT_EQ(captureGridState(kernel), after) << "redo";
    EXPECT_FALSE(editor.canRedo());
    // A second undo shows that redo put the step back on the undo side and did not just apply its
    // state.
    editor.undoGridEdit();
    EXPECT_EQ(captureGridState(kernel), before) << "undo after redo";
}

INSTANTIATE_TEST_SUITE_P(EveryKind, UndoEachEdit, testing::ValuesIn(kEditCases),
                         [](const testing::TestParamInfo<EditCase>& param) {
                             // The default suffix is an index; the case's name makes a failing row
                             // recognisable.
                             return std::string(param.param.name);
                         });

TEST_F(EditorFixture, ASliderDragOfManyMovesIsOneStep) {
    editNode(*this);
    const GridState before = captureGridState(kernel);
    const int values = dragSlider(editor.inspect().nodeEditor->velocitySlider, 60);
    // Fewer values than moves are fine, since neighbouring positions can give the same value. The
    // bound only shows that the drag was not a single jump.
    EXPECT_GE(values, 20) << "the drag went through many values";
    EXPECT_EQ(editor.inspect().history->undoCount(), 1U);
    EXPECT_NE(captureGridState(kernel), before);
    editor.undoGridEdit();
    EXPECT_EQ(captureGridState(kernel), before);
    // One undo empties the history, so the values in between left no steps behind.
    EXPECT_FALSE(editor.canUndo());
    EXPECT_EQ(editor.inspect().nodeEditor->velocityValueLabel->text(), "100")
        << "the open node editor shows the restored node";
}

TEST_F(EditorFixture, AClickHeldOnASliderGrooveIsOneStepHoweverOftenItRepeats) {
    editNode(*this);
    const GridState before = captureGridState(kernel);
    ContinuousSlider* slider = editor.inspect().nodeEditor->absorbSlider;
    QSignalSpy values(slider, &ContinuousSlider::doubleValueChanged);
    // Four pixels from the right end, on the handle's height but away from the handle, so the
    // press moves the slider by steps instead of gripping it.
    const QPoint groove(slider->width() - 4, handleCentre(slider).y());
    QTest::mousePress(slider, Qt::LeftButton, Qt::NoModifier, groove);
    // The slider repeats its step while the button stays down.
    EXPECT_TRUE(QTest::qWaitFor([&values] { return values.count() >= 3; }, 5000));
    QTest::mouseRelease(slider, Qt::LeftButton, Qt::NoModifier, groove);
    ASSERT_NE(captureGridState(kernel), before);
    // The step count must stay 1 whatever the number of reported values, which is printed if it
    // does not.
    EXPECT_EQ(editor.inspect().history->undoCount(), 1U) << values.count() << " values";
    editor.undoGridEdit();
    EXPECT_EQ(captureGridState(kernel), before);
}

TEST_F(EditorFixture, UndoWhileASliderIsHeldEndsTheDragFirst) {
    editNode(*this);
    const GridState before = captureGridState(kernel);
    ContinuousSlider* slider = editor.inspect().nodeEditor->dropSlider;
    const QPoint grip = handleCentre(slider);
    QTest::mousePress(slider, Qt::LeftButton, Qt::NoModifier, grip);
    for (int x = grip.x(); x < slider->width(); x += 8) {
        QTest::mouseMove(slider, QPoint(x, grip.y()));
    }
    // The engine follows the drag while the button is still down, so there is something to undo
    // before the release.
    ASSERT_NE(captureGridState(kernel), before);
    // Undo arrives in the middle of a drag. The open edit has to be closed into a step first, or
    // there would be nothing to take back and the release would record the drag afterwards.
    editor.undoGridEdit();
    EXPECT_EQ(captureGridState(kernel), before);
    QTest::mouseRelease(slider, Qt::LeftButton, Qt::NoModifier,
                        QPoint(slider->width() - 2, grip.y()));
    EXPECT_FALSE(editor.canUndo()) << "the release adds no step of its own";
    // The release must not count as a new edit either, as that would drop the redo step.
    EXPECT_TRUE(editor.canRedo());
}

TEST_F(EditorFixture, AHundredAndFiftyClicksKeepTheNewestHundredSteps) {
    // states[n] is the grid after n clicks. With 150 clicks and 100 steps kept, undo ends at
    // states[150 - 100] = states[50].
    std::vector<GridState> states{captureGridState(kernel)};
    for (int i = 0; i < 150; ++i) {
        // Every node on, then the first ones off again.
        click((i % 64) / 8, i % 8);
        states.push_back(captureGridState(kernel));
    }
    EXPECT_EQ(editor.inspect().history->undoCount(), 100U);
    for (int i = 0; i < 100; ++i) {
        editor.undoGridEdit();
    }
    EXPECT_EQ(captureGridState(kernel), states[50]);
    EXPECT_FALSE(editor.canUndo());
    editor.undoGridEdit();
    EXPECT_EQ(captureGridState(kernel), states[50]) << "nothing older to go back to";
    // Redo goes through the same 100 steps forward, up to the state after the last click.
    for (int i = 0; i < 100; ++i) {
        editor.redoGridEdit();
    }
    EXPECT_EQ(captureGridState(kernel), states[150]);
}

TEST_F(EditorFixture, ANewEditAfterUndoDropsRedoButAnEditThatChangesNothingDoesNot) {
    // Set in the engine directly, so it is not part of the history counted below.
    bypass(kernel, 6, 6);
    click(0, 0);
    click(0, 1);
    editor.undoGridEdit();
    ASSERT_TRUE(editor.canRedo());
    click(6, 6); // a bypassed node: the click changes nothing
    EXPECT_TRUE(editor.canRedo());
    // Only the click on (0, 0) is left on the undo side; the one on (0, 1) waits for redo.
    EXPECT_EQ(editor.inspect().history->undoCount(), 1U);
    click(0, 2);
    EXPECT_FALSE(editor.canRedo());
    // The steps are now (0, 0) and (0, 2); the undone (0, 1) is gone.
    EXPECT_EQ(editor.inspect().history->undoCount(), 2U);
}

TEST_F(EditorFixture, UndoingAnEditThatRestartedThePatternRestartsItAgain) {
    click(3, 3);
    const GridState before = captureGridState(kernel);
    // Brackets a change made outside the editor's own controls, so that it becomes one step. The
    // `true` passed to endGridEdit() below marks it as an edit that restarts the pattern.
    editor.beginGridEdit();
    plugin::StateDictionary preset;
    preset.set(sequencer::kCursorLimitKey, std::int64_t{5});
    kernel.applyState(&preset);
    editor.endGridEdit(true);
    // Cleared by hand, so that a flag seen below can only come from undo or redo.
    kernel.restartPending.store(false);
    ASSERT_EQ(kernel.cursorLimit.load(), 5);

    editor.undoGridEdit();
    EXPECT_EQ(captureGridState(kernel), before);
    // exchange() reads and clears the flag at once, so each following check starts from false.
    EXPECT_TRUE(kernel.restartPending.exchange(false));
    editor.redoGridEdit();
    EXPECT_EQ(kernel.cursorLimit.load(), 5);
    EXPECT_TRUE(kernel.restartPending.exchange(false));
    editor.undoGridEdit();
    EXPECT_TRUE(kernel.restartPending.exchange(false));
    editor.undoGridEdit(); // the click
    // The click was no restarting edit, so the mark belongs to the single step and not to the
    // whole history.
    EXPECT_FALSE(kernel.restartPending.load());
    EXPECT_FALSE(kernel.nodeRecord(3, 3).enabled());
}

TEST_F(EditorFixture, HistoryChangesAreSignalledAndAnotherEngineStartsAFreshHistory) {
    QSignalSpy changes(&editor, &Editor::historyChanged);
    click(1, 2);
    EXPECT_EQ(changes.count(), 1);
    editor.undoGridEdit();
    EXPECT_EQ(changes.count(), 2);
    Kernel other;
    // The old steps hold states of the first engine, so they must not be offered for this one.
    editor.setKernel(&other);
    EXPECT_FALSE(editor.canUndo());
    EXPECT_FALSE(editor.canRedo());
    // Changing the engine sends one signal, even though both directions are emptied.
    EXPECT_EQ(changes.count(), 3);
    editor.setKernel(&kernel); // the fixture's engine outlives the editor's use of it
}

} // namespace
} // namespace wendlethorn::editors::test
