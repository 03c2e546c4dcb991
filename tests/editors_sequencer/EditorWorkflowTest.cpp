// The editor driving the engine: toggling, the input modes, select-by-pattern, the node editor,
// scale fill and settings panels, the tick, the factory role, and an editor without an engine.
#include "EditorFixture.h"

#include "editors/sequencer/WendlethornAUViewControllerMac.h"
#include "plugin/AudioComponentDescription.h"

#include <QAbstractSlider>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QPaintEvent>
#include <QRegion>
#include <QScreen>
#include <QTest>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <algorithm>
#include <span>

namespace wendlethorn::editors::test {
namespace {

// Drives a shown editor with mouse events, menu choices, direct panel calls and ticks, then
// compares the engine's nodes and settings, the grid view's selection and mode, and the texts on
// the panels. EditorFixture supplies a connected editor and engine; the last two tests build a
// bare Editor to cover a missing engine and the making of one. Panel edits reach the engine at
// once, while changes made in the engine reach the panels and the view through tick(). The repaint
// tests also need the event loop to run after a tick, because paints are only queued by then.
TEST_F(EditorFixture, ClicksOnTheGridToggleNodesInTheEngine) {
    click(3, 5);
    // The first byte of the node's record: 512 grid bytes over 64 nodes give 8 bytes each.
    EXPECT_EQ(kernel.gridByte(sequencer::nodeIndex(3, 5) * 8), 1);
    // The node's note was never set; it comes from the row, 48 + 3 = 51.
    EXPECT_EQ(kernel.nodeRecord(3, 5).note(), 51);
    EXPECT_EQ(kernel.nodeRecord(3, 5).velocity(), 100);
    click(3, 5);
    EXPECT_FALSE(kernel.nodeRecord(3, 5).enabled());
    bypass(kernel, 2, 2);
    click(2, 2);
    EXPECT_FALSE(kernel.nodeRecord(2, 2).enabled()) << "the engine ignores bypassed nodes";
    EXPECT_FALSE(view().editMode);
}

TEST_F(EditorFixture, TheSelectMenuOffersModifySelectionThenTheElevenPatterns) {
    QTest::mouseClick(editor.inspect().selectButton(), Qt::LeftButton);
    QMenu* menu = editor.inspect().selectMenu;
    ASSERT_NE(menu, nullptr);
    const QList<QAction*> actions = menu->actions();
    // The checkable entry, a separator and the eleven patterns.
    ASSERT_EQ(actions.size(), 13);
    EXPECT_EQ(actions[0]->text(), "Click Modifies Selection");
    EXPECT_TRUE(actions[0]->isCheckable());
    EXPECT_TRUE(actions[0]->isChecked());
    EXPECT_TRUE(actions[1]->isSeparator());
    const QStringList titles{"All",   "Unselected", "Active",      "Bypassed",
                             "Speed", "Direction",  "Spawn",       "Absorb",
                             "Rows",  "Columns",    "Checkerboard"};
    for (int i = 0; i < titles.size(); ++i) {
        EXPECT_EQ(actions[i + 2]->text(), titles[i]);
        // Each action carries the pattern's number as data, so the pattern does not depend on the
        // two entries above it in the menu. "Rows" sits at position 10 and carries 8.
        EXPECT_EQ(actions[i + 2]->data().toInt(), i);
        EXPECT_TRUE(actions[i + 2]->shortcut().isEmpty());
    }
    // An open pop-up would receive the next mouse events in place of the grid.
    menu->close();

    choose("Click Modifies Selection");
    EXPECT_FALSE(view().modifySelection);
    QTest::mouseClick(editor.inspect().selectButton(), Qt::LeftButton);
    // Opened again, the menu must show the view's current setting, not the mark it had the first
    // time.
    EXPECT_FALSE(editor.inspect().selectMenu->actions()[0]->isChecked());
    editor.inspect().selectMenu->close();

    // The next press in selection mode replaces the selection.
    choose("Rows");
    click(0, 0);
    // With the setting off, one press drops the 32 nodes of the pattern and keeps only the pressed
    // one.
    EXPECT_EQ(selection(), (std::vector<NodeCoord>{{0, 0}}));
}

TEST_F(EditorFixture, EachPatternTakesItsNodesInRowOrder) {
    bypass(kernel, 2, 2);
    bypass(kernel, 5, 6);
    enable(kernel, 1, 1);
    // Node (2, 2) is both on and bypassed, so it has to appear under "Active" and under
    // "Bypassed".
    enable(kernel, 2, 2);
    const NodeCoord speedNode{3, 3};
    kernel.setSpeed(4, std::span(&speedNode, 1));
    const NodeCoord directionNode{4, 4};
    kernel.setDirection(2, std::span(&directionNode, 1));
    const NodeCoord spawnNode{6, 6};
    kernel.setSpawnFrequency(5, std::span(&spawnNode, 1));
    const NodeCoord absorbNode{7, 7};
    kernel.setAbsorb(50, std::span(&absorbNode, 1));

    // Filters allNodes(), so the expected nodes come in row order and the comparison covers the
    // order as well.
    const auto where = [](auto rule) {
        std::vector<NodeCoord> nodes;
        for (const NodeCoord& n : allNodes()) {
            if (rule(n)) {
                nodes.push_back(n);
            }
        }
        return nodes;
    };
    struct Case {
        const char* title;
        std::vector<NodeCoord> nodes;
    };
    // "Unselected" is left out because its result depends on the selection before it; it has its
    // own test below.
    const std::vector<Case> cases{
        {"All", allNodes()},
        {"Active", {{1, 1}, {2, 2}}},
        {"Bypassed", {{2, 2}, {5, 6}}},
        {"Speed", {{3, 3}}},
        {"Direction", {{4, 4}}},
        {"Spawn", where([](const NodeCoord& n) {
             // The nodes of column 0 spawn without being set up here; (6, 6) is the one added
             // above.
             return n.col == 0 || n == NodeCoord{6, 6};
         })},
        {"Absorb", {{7, 7}}},
        {"Rows", where([](const NodeCoord& n) { return n.row % 2 == 1; })},
        {"Columns", where([](const NodeCoord& n) { return n.col % 2 == 1; })},
        {"Checkerboard", where([](const NodeCoord& n) { return (n.row + n.col) % 2 == 1; })},
    };
    for (const Case& c : cases) {
        choose(c.title);
        // Each choice replaces the selection of the one before, so the cases do not build on each
        // other.
        EXPECT_EQ(selection(), c.nodes) << c.title;
        EXPECT_TRUE(view().editMode) << c.title;
        EXPECT_FALSE(editor.inspect().nodeEditor) << "select-by-pattern opens no panel";
    }
    choose("Checkerboard");
    EXPECT_EQ(selection().size(), 32u);
    // The sum of row and column must be odd, so the first match in row order is (0, 1) and not (0,
    // 0).
    EXPECT_EQ(selection().front(), (NodeCoord{0, 1}));
}

TEST_F(EditorFixture, UnselectedTwiceSelectsAllThenNothingAndReturnsToToggleMode) {
    choose("Unselected");
    // Nothing is selected at first, so the complement is the whole grid, and the complement of
    // that is empty.
    EXPECT_EQ(selection().size(), 64u);
    EXPECT_TRUE(view().editMode);
    choose("Unselected");
    EXPECT_TRUE(selection().empty());
    EXPECT_FALSE(view().editMode);
    // An empty result with the scale fill panel visible keeps selection mode.
    editor.showScaleFill();
    choose("Speed");
    // No node has a speed set, so "Speed" finds nothing. Without the panel this would lead back to
    // toggle mode, as it did above.
    EXPECT_TRUE(view().editMode);
    EXPECT_TRUE(selection().empty());
}

TEST_F(EditorFixture, HoldingANodeOpensTheEditorOnItAndTheSelectionFollows) {
    const QPoint home = at(2, 6);
    QTest::mousePress(&view(), Qt::LeftButton, Qt::NoModifier, home);
    // The button is held 100 ms longer than the limit, and qWait() runs the event loop, so the
    // long-press timer fires before the release.
    QTest::qWait(PatternView::kLongPressMilliseconds + 100);
    QTest::mouseRelease(&view(), Qt::LeftButton, Qt::NoModifier, home);
    ASSERT_TRUE(editor.inspect().nodeEditor);
    EXPECT_TRUE(view().editMode);
    EXPECT_EQ(selection(), (std::vector<NodeCoord>{{2, 6}}));
    EXPECT_EQ(editor.inspect().nodeEditor->titleLabel->text(), "NODE");
    // Note 50 is split into 50 % 12 = 2, which is D, and 50 / 12 - 1 = 3 for the octave.
    EXPECT_EQ(editor.inspect().nodeEditor->notePopup->currentText(), "D");
    EXPECT_EQ(editor.inspect().nodeEditor->octavePopup->currentText(), "3") << "note 50 = D3";
    EXPECT_FALSE(kernel.nodeRecord(2, 6).enabled());

    // Clicks now build the selection and the editor shows it.
    click(2, 7);
    EXPECT_EQ(selection(), (std::vector<NodeCoord>{{2, 6}, {2, 7}}));
    EXPECT_EQ(editor.inspect().nodeEditor->titleLabel->text(), "2 NODES");
    // In selection mode a click reaches only the selection, so the node stays off.
    EXPECT_FALSE(kernel.nodeRecord(2, 7).enabled());

    // Opening again only brings it to the front.
    NodeEditorViewMac* first = editor.inspect().nodeEditor;
    rightClick(0, 0);
    EXPECT_EQ(editor.inspect().nodeEditor, first);
    // A right click replaces the selection, where the plain click above added to it.
    EXPECT_EQ(selection(), (std::vector<NodeCoord>{{0, 0}}));
}

TEST_F(EditorFixture, NodeEditorChangesReachEverySelectedNode) {
    choose("Rows");
    QTest::mouseClick(editor.inspect().nodeButton(), Qt::LeftButton);
    NodeEditorViewMac* panel = editor.inspect().nodeEditor;
    ASSERT_TRUE(panel);
    EXPECT_EQ(panel->titleLabel->text(), "32 NODES");
    // The place depends on the first selected node, which is (1, 0) for the odd rows.
    EXPECT_EQ(panel->pos(), editor.nodeEditorOrigin(1, 0).toPoint());

    QTest::mouseClick(panel->enabledButton, Qt::LeftButton);
    // The engine keeps whole velocities: 63.5 is stored as 64.
    panel->velocitySlider->setDoubleValue(63.5);
    panel->directionPopupChanged(6);
    // Index 0 stands for octave -1, so index 6 is octave 5. The two pop-ups change separate parts
    // of the note: (5 + 1) * 12 + 9 = 81, whatever note each row had before.
    panel->octavePopupChanged(6); // octave 5
    panel->namePopupChanged(9);   // A
    panel->dropSlider->setDoubleValue(40);
    for (const NodeCoord& n : allNodes()) {
        const sequencer::NodeInfo info = kernel.nodeInfo(n.row, n.col);
        if (n.row % 2 == 1) {
            EXPECT_TRUE(info.enabled);
            EXPECT_EQ(info.velocity, 64);
            EXPECT_EQ(info.direction, 6);
            EXPECT_EQ(info.note, 81);
            EXPECT_EQ(info.drop, 40);
        } else {
            // The even rows were not selected and must keep their defaults.
            EXPECT_FALSE(info.enabled);
            EXPECT_EQ(info.direction, 0);
        }
    }
    EXPECT_EQ(panel->enabledButton->text(), "ON") << "the panel shows the re-read selection";
    EXPECT_EQ(panel->notePopup->currentText(), "A");
    EXPECT_EQ(panel->velocityValueLabel->text(), "64");

    // A change made elsewhere reaches the open editor at the next tick.
    const NodeCoord one{1, 0};
    kernel.setEnabled(false, std::span(&one, 1));
    editor.tick();
    // 31 nodes are on and one is off, so the button shows the mark for mixed values.
    EXPECT_EQ(panel->enabledButton->text(), QStringLiteral("\u2014"));
}

TEST_F(EditorFixture, TheSlidersButtonWithNothingSelectedOpensACentredEmptyEditor) {
    QTest::mouseClick(editor.inspect().nodeButton(), Qt::LeftButton);
    ASSERT_TRUE(editor.inspect().nodeEditor);
    // With no node to keep clear of, the panel is centred: (480 - 280) / 2 = 100 and (360 - 290) /
    // 2 = 35.
    EXPECT_EQ(editor.inspect().nodeEditor->pos(), QPoint(100, 35));
    EXPECT_TRUE(view().editMode);
    EXPECT_EQ(editor.inspect().nodeEditor->titleLabel->text(), "NO SELECTION");
    QTest::mouseClick(editor.inspect().nodeEditor->enabledButton, Qt::LeftButton);
    // Compared with the whole state of a new engine, so a write to any stored setting would show.
    EXPECT_EQ(kernel.stateDictionary(), Kernel().stateDictionary()) << "nothing to change";
}

TEST_F(EditorFixture, InputModesFollowThePanelsThatWorkOnASelection) {
    // Node editor closed with nothing else open: back to toggle mode, selection emptied.
    rightClick(4, 4);
    closeNodeEditor();
    EXPECT_FALSE(editor.inspect().nodeEditor);
    EXPECT_FALSE(view().editMode);
    EXPECT_TRUE(selection().empty());

    // Node editor closed while the scale fill panel is visible: the selection stays.
    rightClick(4, 4);
    click(4, 5);
    editor.showScaleFill();
    // The button follows the selection, which already held two nodes when the panel was shown.
    EXPECT_TRUE(editor.inspect().scaleFillPanel->applySelectedButton->isEnabled());
    closeNodeEditor();
    // The scale fill panel can still apply to the selection, so closing one of the two panels must
    // not empty it.
    EXPECT_TRUE(view().editMode);
    EXPECT_EQ(selection(), (std::vector<NodeCoord>{{4, 4}, {4, 5}}));
    // Then closing the scale fill panel empties it.
    QTest::mouseClick(editor.inspect().scaleFillPanel->closeButton, Qt::LeftButton);
    EXPECT_TRUE(editor.inspect().scaleFillPanel->isHidden());
    EXPECT_FALSE(view().editMode);
    EXPECT_TRUE(selection().empty());
    EXPECT_FALSE(editor.inspect().scaleFillPanel->applySelectedButton->isEnabled());

    // Closing the settings panel never changes the mode.
    rightClick(1, 1);
    editor.showSettings();
    // The settings panel has nothing to do with selected nodes, so closing it while the node
    // editor is open leaves the mode and the selection alone.
    QTest::mouseClick(editor.inspect().settingsPanel->closeButton, Qt::LeftButton);
    EXPECT_TRUE(editor.inspect().settingsPanel->isHidden());
    EXPECT_TRUE(view().editMode);
    EXPECT_EQ(selection(), (std::vector<NodeCoord>{{1, 1}}));

    // The x button closes everything and returns to toggle mode.
    editor.showScaleFill();
    editor.showSettings();
    QTest::mouseClick(editor.inspect().dismissButton(), Qt::LeftButton);
    EXPECT_FALSE(editor.inspect().nodeEditor);
    EXPECT_TRUE(editor.inspect().scaleFillPanel->isHidden());
    EXPECT_TRUE(editor.inspect().settingsPanel->isHidden());
    EXPECT_FALSE(view().editMode);
    EXPECT_TRUE(selection().empty());
    // The scale fill panel is hidden but still exists, so its button must follow the emptied
    // selection too.
    EXPECT_FALSE(editor.inspect().scaleFillPanel->applySelectedButton->isEnabled());
    click(1, 1);
    EXPECT_TRUE(kernel.nodeRecord(1, 1).enabled()) << "clicks toggle again";
}

TEST_F(EditorFixture, ScaleFillAppliesToTheWholeGridOrToTheSelection) {
    editor.showScaleFill();
    ScaleFillViewMac* panel = editor.inspect().scaleFillPanel;
    EXPECT_FALSE(panel->applySelectedButton->isEnabled());
    EXPECT_FALSE(view().editMode) << "showing the panel does not change the mode";
    QTest::mouseClick(panel->applyButton, Qt::LeftButton);
    // One step of the C major scale per row, from 48 at row 0 to the octave at row 7. The column
    // plays no part.
    const int major[8] = {48, 50, 52, 53, 55, 57, 59, 60};
    for (const NodeCoord& n : allNodes()) {
        EXPECT_EQ(kernel.nodeRecord(n.row, n.col).note(), major[n.row]);
    }

    // Select two nodes, then fill only them with a C major arpeggio climbing East.
    choose("Unselected"); // all 64
    choose("Unselected"); // none, but the panel keeps selection mode
    click(0, 3);
    click(7, 5);
    EXPECT_TRUE(panel->applySelectedButton->isEnabled());
    // The indexes go with the comment above: 4 is the major arpeggio and 2 is East. They only set
    // up the next Apply.
    panel->scalePopup->setCurrentIndex(4);
    panel->directionPopup->setCurrentIndex(2);
    QTest::mouseClick(panel->applySelectedButton, Qt::LeftButton);
    // The arpeggio runs 48, 52, 55, 60, 64, 67, with one step per column when it climbs East.
    // Column 3 gives 60 and column 5 gives 67, although the nodes are in different rows.
    EXPECT_EQ(kernel.nodeRecord(0, 3).note(), 60);
    EXPECT_EQ(kernel.nodeRecord(7, 5).note(), 67);
    // Row 0 still has the first note of the scale that filled the whole grid before.
    EXPECT_EQ(kernel.nodeRecord(0, 4).note(), 48) << "unselected nodes keep their notes";
}

TEST_F(EditorFixture, SettingsPanelWritesTheEngineClampedAndFollowsItOnTheTick) {
    editor.showSettings();
    SequencerSettingsViewMac* panel = editor.inspect().settingsPanel;
    // Takes the index of a pop-up item, not the limit itself: item 6 stands for 12.
    panel->cursorLimitChanged(6);
    EXPECT_EQ(kernel.cursorLimit.load(), 12);
    QTest::mouseClick(panel->stealButton, Qt::LeftButton);
    EXPECT_TRUE(kernel.spawnSteal.load());
    // Takes the value itself. The limit is held within 1 to 16, so 0 becomes 1 and 20 becomes 16.
    panel->onCursorLimitSet(0);
    EXPECT_EQ(kernel.cursorLimit.load(), 1);
    panel->onCursorLimitSet(20);
    EXPECT_EQ(kernel.cursorLimit.load(), 16);
    panel->onSpawnLimitSet(-5);
    EXPECT_EQ(kernel.spawnLimit.load(), 0);

    // A state restore elsewhere shows within one tick.
    kernel.setCursorLimit(3);
    kernel.setSpawnLimit(4);
    editor.tick();
    EXPECT_EQ(panel->cursorPopup->currentText(), "3");
    EXPECT_EQ(panel->limitPopup->currentText(), "4");

    // The wall setting redraws the grid's lines within one tick.
    bypass(kernel, 4, 1);
    (void)editor.grab();
    // Read after a grab, which paints and so builds any layer still due. The difference below then
    // counts only what the wall setting causes.
    const auto builds = view().layerRebuildCount();
    QTest::mouseClick(panel->bypassButton, Qt::LeftButton);
    EXPECT_TRUE(kernel.bypassWall.load());
    // The click changes the engine alone; the view takes the setting over on the tick.
    EXPECT_FALSE(view().bypassWalls);
    editor.tick();
    EXPECT_TRUE(view().bypassWalls);
    (void)editor.grab();
    // Exactly one more: the lines are rebuilt for the new setting, and only once.
    EXPECT_EQ(view().layerRebuildCount(), builds + 1);
}

TEST_F(EditorFixture, TheTickRunsFastWhilePlayingAndSlowWhileStopped) {
    ASSERT_NE(editor.inspect().tickTimer, nullptr);
    // The timer starts at the fast rate, and the first tick slows it down once it finds the engine
    // stopped.
    EXPECT_DOUBLE_EQ(editor.inspect().tickInterval, 1.0 / 60.0);
    editor.tick();
    EXPECT_DOUBLE_EQ(editor.inspect().tickInterval, 0.1);
    EXPECT_EQ(editor.inspect().tickTimer->interval(), 100);
    publishSweep(kernel, 0, 3, 4, 0.5, 0, true);
    editor.tick();
    EXPECT_DOUBLE_EQ(editor.inspect().tickInterval, 1.0 / 60.0);
    EXPECT_TRUE(view().playing());
    EXPECT_EQ(view().sweepDotCenters().size(), 1u);
    // The timer drives the sync by itself.
    publishSweep(kernel, 0, 3, 4, 0.75, 0, true);
    // Wait for the timer however busy the machine is (up to 5 s).
    for (int i = 0; i < 250 && view().lastPhases()[0] != 0.75; ++i) {
        // qWait() lets the timer fire, which a sleep that blocks the thread would not. The loop
        // ends as soon as the phase arrives.
        QTest::qWait(20);
    }
    EXPECT_EQ(view().lastPhases()[0], 0.75);
    editor.hide();
    // A hidden editor has nothing to draw, so its timer must stop.
    EXPECT_FALSE(editor.inspect().tickTimer->isActive());
}

// Every byte of the grid and the four grid-wide settings, to compare before and after.
std::vector<std::int64_t> engineContents(const Kernel& kernel) {
    std::vector<std::int64_t> all;
    // 64 nodes of 8 bytes each.
    for (std::int64_t i = 0; i < 512; ++i) {
        all.push_back(kernel.gridByte(i));
    }
    all.push_back(kernel.cursorLimit.load());
    all.push_back(kernel.spawnLimit.load());
    all.push_back(kernel.spawnSteal.load() ? 1 : 0);
    all.push_back(kernel.bypassWall.load() ? 1 : 0);
    return all;
}

TEST_F(EditorFixture, WheelAndKeysOverPanelControlsChangeNoNode) {
    enable(kernel, 2, 2);
    enable(kernel, 5, 5);
    setByte(kernel, 5, 5, sequencer::kNoteByte,
            70); // another note: the pop-ups show the mixed mark
    rightClick(2, 2);
    ASSERT_TRUE(editor.inspect().nodeEditor);
    // Set directly on the view, so the panels stand on two nodes whose notes differ.
    view().setSelection({{2, 2}, {5, 5}});
    QTest::mouseClick(editor.inspect().scaleFillButton(), Qt::LeftButton);
    QTest::mouseClick(editor.inspect().settingsButton(), Qt::LeftButton);
    ASSERT_TRUE(editor.inspect().scaleFillPanel);
    ASSERT_TRUE(editor.inspect().settingsPanel);

    std::vector<QWidget*> controls;
    // The list type is spelled out because the three panels have different classes and no common
    // type could be deduced from the braces.
    for (QWidget* panel : std::initializer_list<QWidget*>{editor.inspect().nodeEditor,
                                                          editor.inspect().scaleFillPanel,
                                                          editor.inspect().settingsPanel}) {
        // The controls are searched for rather than named, so one added to a panel later is tested
        // too.
        for (QComboBox* popup : panel->findChildren<QComboBox*>()) {
            controls.push_back(popup);
        }
        for (QAbstractSlider* slider : panel->findChildren<QAbstractSlider*>()) {
            controls.push_back(slider);
        }
    }
    // If the search found nothing, the loop below would pass without testing anything.
    ASSERT_GE(controls.size(), 12U);

    const std::vector<std::int64_t> before = engineContents(kernel);
    const auto shownValue = [](QWidget* control) {
        if (auto* popup = qobject_cast<QComboBox*>(control)) {
            return popup->currentIndex();
        }
        // The list holds only pop-ups and sliders, so what is not a combo box is a slider and the
        // cast cannot give null.
        return qobject_cast<QAbstractSlider*>(control)->value();
    };
    const auto expectUnchanged = [&](QWidget* control, int shown, const std::string& what) {
        // Both sides are checked: a control could move without writing to the engine, or write
        // without showing it.
        EXPECT_EQ(engineContents(kernel), before) << what;
        EXPECT_EQ(shownValue(control), shown) << what;
    };
    for (QWidget* control : controls) {
        SCOPED_TRACE(control->metaObject()->className());
        const int shown = shownValue(control);
        const QPointF centre = QRectF(control->rect()).center();
        // Each event on its own: a wheel turned one way and back could hide an edit.
        for (const int delta : {120, -120, 360, -360}) {
            // A delta of 120 is one notch of a common wheel, so 360 turns three notches at once.
            QWheelEvent wheel(centre, control->mapToGlobal(centre), QPoint(), QPoint(0, delta),
                              Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
            QApplication::sendEvent(control, &wheel);
            expectUnchanged(control, shown, "wheel " + std::to_string(delta));
        }
        for (const Qt::Key key : {Qt::Key_Up, Qt::Key_Down, Qt::Key_Left, Qt::Key_Right,
                                  Qt::Key_PageUp, Qt::Key_PageDown, Qt::Key_Home, Qt::Key_End}) {
            // keyClick() hands the key to the control whether or not it has focus, so the control
            // itself has to ignore it.
            QTest::keyClick(control, key);
            expectUnchanged(control, shown, "key " + std::to_string(key));
        }
    }

    // A slider dragged with the mouse still edits, and keeps no keyboard focus afterwards.
    QAbstractSlider* velocity = editor.inspect().nodeEditor->velocitySlider;
    const QRect groove = velocity->rect();
    QTest::mousePress(velocity, Qt::LeftButton, Qt::NoModifier, groove.center());
    QTest::mouseMove(velocity, QPoint(groove.right() - 2, groove.center().y()));
    QTest::mouseRelease(velocity, Qt::LeftButton, Qt::NoModifier,
                        QPoint(groove.right() - 2, groove.center().y()));
    const std::vector<std::int64_t> dragged = engineContents(kernel);
    // Shows that the controls still work, so the unchanged values above do not come from panels
    // that ignore everything.
    EXPECT_NE(dragged, before);
    EXPECT_FALSE(velocity->hasFocus());
    // Home would take a slider to its minimum, which the engine's contents would show.
    QTest::keyClick(velocity, Qt::Key_Home);
    EXPECT_EQ(engineContents(kernel), dragged);
}

// Records the paint events a widget receives.
struct PaintRecorder : QObject {
    std::vector<QRegion> regions;
    bool eventFilter(QObject* /*watched*/, QEvent* event) override {
        if (event->type() == QEvent::Paint) {
            regions.push_back(static_cast<QPaintEvent*>(event)->region());
        }
        // Returning false passes the event on, so the widget still paints as usual while it is
        // being recorded.
        return false;
    }
};

// The view's pixels on screen as the paints so far left them, not a new draw.
QImage onScreen(const PatternView& view) {
    // grabWindow() counts from the window's corner, so the view's own corner is mapped there
    // first.
    const QPoint corner = view.mapTo(view.window(), QPoint(0, 0));
    return view.screen()
        ->grabWindow(view.window()->winId(), corner.x(), corner.y(), view.width(), view.height())
        .toImage();
}

// The repaints the sweep of slot 0 causes when it goes from one published place to the next.
struct SweepStep {
    double node;
    double edge;
    double phase;
};

// The grid's repainted area as one region, and the number of paint events for the grid and for the
// editor behind it.
struct Repaints {
    QRegion grid;
    int gridPaints = 0;
    int editorPaints = 0;
};

Repaints repaintsFor(EditorFixture& f, const SweepStep& from, const SweepStep& to) {
    publishSweep(f.kernel, 0, from.node, from.edge, from.phase, 0, true);
    f.editor.tick();
    // Paints the starting place before the filters are installed, so only the move to the second
    // place is recorded.
    QCoreApplication::processEvents();
    PaintRecorder grid;
    PaintRecorder behind;
    f.view().installEventFilter(&grid);
    f.editor.installEventFilter(&behind);
    publishSweep(f.kernel, 0, to.node, to.edge, to.phase, 0, true);
    f.editor.tick();
    // tick() only asks for repaints; the paint events arrive when the event loop runs.
    QCoreApplication::processEvents();
    // The recorders are locals, so they are taken off before they go out of scope.
    f.view().removeEventFilter(&grid);
    f.editor.removeEventFilter(&behind);
    Repaints repaints;
    for (const QRegion& r : grid.regions) {
        repaints.grid += r;
    }
    repaints.gridPaints = static_cast<int>(grid.regions.size());
    repaints.editorPaints = static_cast<int>(behind.regions.size());
    return repaints;
}

QPoint widgetPixel(const PatternView& view, const QPointF& viewPoint) {
    // From the view's drawing coordinates to a whole pixel of the widget, the unit in which paint
    // regions are given.
    return (viewPoint + view.viewOrigin()).toPoint();
}

TEST_F(EditorFixture, AMovingSweepRepaintsOnlyItsDotsOldAndNewPlaceAndNothingBehindTheGrid) {
    // A sweep's node and edge are given as row * 8 + column: 27 is (3, 3) and 28 is (3, 4). The
    // phase is the part of the way between them that the dot has covered.
    enable(kernel, 3, 3);
    const Repaints repaints =
        repaintsFor(*this, {3 * 8 + 3, 3 * 8 + 4, 0.25}, {3 * 8 + 3, 3 * 8 + 4, 0.5});
    ASSERT_GT(repaints.gridPaints, 0);
    const QRegion& painted = repaints.grid;
    const QPointF from = *view().nodeCenter(3, 3);
    const QPointF to = *view().nodeCenter(3, 4);
    EXPECT_TRUE(painted.contains(widgetPixel(view(), from + (to - from) * 0.25)));
    EXPECT_TRUE(painted.contains(widgetPixel(view(), from + (to - from) * 0.5)));
    EXPECT_FALSE(painted.contains(widgetPixel(view(), from)))
        << "the halo stayed on its node and is not repainted";
    std::int64_t area = 0;
    // The rectangles of a QRegion do not overlap, so their areas can simply be added.
    for (const QRect& r : painted) {
        area += static_cast<std::int64_t>(r.width()) * r.height();
    }
    // Less than one hundredth of the view: 418 * 340 / 100 is 1421 pixels. A repaint of the whole
    // row would be far over it.
    EXPECT_LT(area, view().width() * view().height() / 100);
    EXPECT_EQ(repaints.editorPaints, 0) << "the editor behind the grid was repainted";
}

TEST_F(EditorFixture, ASweepStillOnTheSamePixelsCostsNoPaint) {
    enable(kernel, 3, 3);
    // A phase step far below a pixel: the published values change, the picture does not.
    const Repaints repaints =
        repaintsFor(*this, {3 * 8 + 3, 3 * 8 + 4, 0.5}, {3 * 8 + 3, 3 * 8 + 4, 0.5 + 1e-6});
    // Nodes lie 42.5 pixels apart, so a step of 1e-6 moves the dot by about 0.00004 pixels.
    EXPECT_EQ(repaints.gridPaints, 0);
    EXPECT_EQ(repaints.editorPaints, 0);
    // The new phase was taken over all the same; only the paint was saved.
    EXPECT_EQ(view().lastPhases()[0], 0.5 + 1e-6);
}

TEST_F(EditorFixture, AHaloJumpingToTheNextNodeRepaintsBothNodes) {
    const QRegion painted =
        repaintsFor(*this, {3 * 8 + 3, 3 * 8 + 4, 0.99}, {3 * 8 + 4, 3 * 8 + 5, 0}).grid;
    EXPECT_TRUE(painted.contains(widgetPixel(view(), *view().nodeCenter(3, 3))));
    EXPECT_TRUE(painted.contains(widgetPixel(view(), *view().nodeCenter(3, 4))));
    // Two nodes further on nothing changed, so a repaint of the whole row would fail here.
    EXPECT_FALSE(painted.contains(widgetPixel(view(), *view().nodeCenter(3, 6))));
}

// Many frames of partial repaints leave on screen exactly what one whole draw shows: every
// sprite's old place is cleared and its new place complete, whatever the sweeps did.
TEST_F(EditorFixture, PartialRepaintsLeaveTheSamePixelsAsAWholeDraw) {
    enable(kernel, 3, 3);
    enable(kernel, 5, 2);
    // A selected node in selection mode adds its own marking to the picture that the partial
    // repaints must keep intact.
    view().editMode = true;
    view().selectOnly(4, 4);
    const auto paintedAfter = [&](int frame) {
        for (std::int64_t slot = 0; slot < 6; ++slot) {
            // Each slot stays on a node for ten frames and then moves to the next. The factor 11
            // spreads the six slots over different rows and columns.
            const std::int64_t node = (slot * 11 + frame / 10) % 64;
            // The end of the sweep lies 1, 8 or 15 nodes further, by slot: slot 0 goes from 0 to
            // 1, slot 1 from 11 to 19 and slot 2 from 22 to 37. This mixes dots that move along a
            // row, along a column and across.
            const std::int64_t edge = (node + 1 + slot % 3 * 7) % 64;
            // Now and then a slot is marked as wrapping, first slot 0 in frame 0 and again in
            // frame 17.
            const double wrap = (frame + slot) % 17 == 0 ? 1 : 0;
            publishSweep(kernel, slot, static_cast<double>(node), static_cast<double>(edge),
                         (frame % 10) / 10.0 + slot * 0.013, wrap, true);
        }
        editor.tick();
        QCoreApplication::processEvents();
        // The second pass handles events that were queued while the first one ran.
        QCoreApplication::processEvents();
    };
    for (int frame = 0; frame < 60; ++frame) {
        paintedAfter(frame);
        // Compares at frames 6, 13, 20 and so on, so the frames in between can pile up leftovers
        // from partial repaints.
        if (frame % 7 != 6) {
            continue;
        }
        // The grid's square: the strip's buttons lie over the view beside it.
        const QRect grid = view().gridRect()->translated(view().viewOrigin()).toAlignedRect();
        const QImage shown = onScreen(view()).copy(grid);
        // grab() draws the view anew. Both images are brought to one format, as the comparison is
        // meant for the pixels and not for how they are stored.
        const QImage whole = view().grab().toImage().convertToFormat(shown.format()).copy(grid);
        EXPECT_TRUE(shown == whole) << "frame " << frame;
    }
}

TEST(EditorWithoutEngine, DrawsAnUnconnectedGridAndChangesNothing) {
    Editor editor;
    editor.resize(480, 360);
    editor.show();
    editor.tick();
    // A stopped engine would have slowed the timer to 0.1 s; without an engine the interval is not
    // touched.
    EXPECT_DOUBLE_EQ(editor.inspect().tickInterval, 1.0 / 60.0) << "the tick does nothing";
    PatternView& view = *editor.patternView();
    QTest::mouseClick(&view, Qt::RightButton, Qt::NoModifier, widgetPoint(view, 2, 2));
    // Without an engine there is no node to show, so neither the right click nor the strip's
    // button opens the panel.
    EXPECT_FALSE(editor.inspect().nodeEditor);
    QTest::mouseClick(editor.inspect().nodeButton(), Qt::LeftButton);
    EXPECT_FALSE(editor.inspect().nodeEditor);
    editor.applySelectPattern(SelectPattern::all);
    EXPECT_FALSE(view.editMode);
    editor.showSettings();
    // The panel can be opened all the same and shows a default in place of an engine's value.
    EXPECT_EQ(editor.inspect().settingsPanel->cursorPopup->currentText(), "16");
    // This call and the click on Apply below have no engine to write to and must simply do
    // nothing.
    editor.inspect().settingsPanel->cursorLimitChanged(2);
    editor.showScaleFill();
    QTest::mouseClick(editor.inspect().scaleFillPanel->applyButton, Qt::LeftButton);
    // Makes the editor and its panels paint once while the grid has no engine blocks to read.
    const QImage image = editor.grab().toImage();
    EXPECT_FALSE(image.isNull());
}

TEST(EditorFactory, CreatesTheSequencerPlugInAndEditsItsEngine) {
    Editor editor;
    editor.resize(480, 360);
    editor.show();
    auto made =
        editor.createAudioUnitWithComponentDescription(sequencer::kSequencerComponentDescription);
    ASSERT_TRUE(made.ok());
    // A successful result could still hold a null pointer, so the pointer is checked before it is
    // used.
    ASSERT_TRUE(made.value());
    EXPECT_EQ(editor.audioUnit(), made.value());
    EXPECT_EQ(editor.kernel(), made.value()->kernel.get());
    PatternView& view = *editor.patternView();
    QTest::mouseClick(&view, Qt::LeftButton, Qt::NoModifier, widgetPoint(view, 6, 2));
    // The click reaches the engine before the event loop has run, so editing does not wait for the
    // grid to be connected.
    EXPECT_TRUE(made.value()->nodeInfo(6, 2).enabled);
    QCoreApplication::processEvents(); // the queued reconnection
    EXPECT_TRUE(view.cells.has_value());

    // The maker's error comes back unchanged and leaves the editor as it was.
    editor.audioUnitMaker = [](const plugin::AudioComponentDescription&)
        -> plugin::Result<std::shared_ptr<sequencer::WendlethornSequencerAudioUnit>> {
        return plugin::Error{plugin::ErrorCode::formatNotSupported, "no such format"};
    };
    auto failed = editor.createAudioUnitWithComponentDescription({});
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error(),
              (plugin::Error{plugin::ErrorCode::formatNotSupported, "no such format"}));
    // A failed attempt must leave the plug-in made before in place.
    EXPECT_EQ(editor.audioUnit(), made.value());

    editor.setAudioUnit(nullptr);
    EXPECT_EQ(editor.kernel(), nullptr);
    // No events are processed before this check: the grid has to let go within the call, because
    // the engine may be destroyed right after it.
    EXPECT_FALSE(view.cells.has_value()) << "the grid no longer reads a plug-in it lost";
}

} // namespace
} // namespace wendlethorn::editors::test
