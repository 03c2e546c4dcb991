// Undo and Redo in the program: Ctrl+Z and Ctrl+Shift+Z on the window, the Edit menu's items
// and when they are enabled, preset loads as one step, the knobs and the tempo left alone.
#include "AppTestSupport.h"

#include "editors/instrument/AURotaryControl.h"
#include "editors/sequencer/GridState.h"
#include "host/app/AppDelegate.h"
#include "presets/UserPresetStore.h"
#include "presets/WendlethornFactory.h"

#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QTest>

#include <algorithm>
#include <cmath>
#include <string_view>

namespace wendlethorn::test {
namespace {

using editors::captureGridState;
using editors::GridState;

// Drives undo and redo through the window's shortcuts, the Edit menu and the tempo field, and
// judges most results by comparing snapshots of the grid's state. SetUp() launches the program and
// makes its window active, which the shortcuts need, so the tests can begin with their edits. They
// change the grid by node clicks, settings or preset loads, keep a snapshot after a step, then
// move through the history and expect the matching snapshot back.
class UndoMenu : public AppFixture {
protected:
    void SetUp() override {
        AppFixture::SetUp();
        // A fatal assertion leaves just the function it stands in, so this wrapper is needed to
        // end SetUp() when the launch fails.
        ASSERT_NO_FATAL_FAILURE(launchWired());
        delegate->window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(delegate->window.get()));
        // The first run's help window stays out of the way.
        if (auto& help = delegate->hostVC->helpWindowController; help && help->window()) {
            help->window()->hide();
        }
        // Activated a second time because the help window may have been the active one; the wait
        // keeps a test from sending keys too early.
        delegate->window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(delegate->window.get()));
    }

    host::HostViewController& host() const { return *delegate->hostVC; }
    sequencer::WendlethornSequencerKernel& kernel() const { return *host().audioUnit->kernel; }
    GridState grid() const { return captureGridState(kernel()); }

    // The menu is found by its shown title, but the item by its exact text. Each call searches
    // again, so the enabled state is read from the item as it is now.
    QAction* editItem(const QString& title) const {
        for (QAction* m : delegate->window->menuBar()->actions()) {
            if (shownText(m->text()) == QStringLiteral("Edit")) {
                for (QAction* a : m->menu()->actions()) {
                    if (a->text() == title) {
                        return a;
                    }
                }
            }
        }
        return nullptr;
    }
    bool undoEnabled() const { return editItem(QStringLiteral("Undo"))->isEnabled(); }
    bool redoEnabled() const { return editItem(QStringLiteral("Redo"))->isEnabled(); }

    void clickNode(std::int64_t row, std::int64_t col) { clickGridNode(host(), row, col); }
    // Real key presses on the window, through its shortcuts. The offscreen platform leaves a
    // closed pop-up menu as the active window, which a desktop does not: the main window is
    // made active again first.
    void pressKeys(Qt::KeyboardModifiers modifiers) {
        QMainWindow* window = delegate->window.get();
        if (QApplication::activeWindow() != window) {
            QApplication::setActiveWindow(window);
        }
        // Window shortcuts answer just in the active window. Without this check a lost key press
        // would look like an undo that did nothing.
        ASSERT_EQ(QApplication::activeWindow(), window);
        QTest::keyClick(window, Qt::Key_Z, modifiers);
    }
    void pressUndo() { pressKeys(Qt::ControlModifier); }
    void pressRedo() { pressKeys(Qt::ControlModifier | Qt::ShiftModifier); }
    // The Edit menu opened on the menu bar and an item clicked, as a user does.
    void chooseEdit(const QString& title) {
        QMenuBar* bar = delegate->window->menuBar();
        QAction* edit = nullptr;
        for (QAction* m : bar->actions()) {
            if (shownText(m->text()) == QStringLiteral("Edit")) {
                edit = m;
            }
        }
        ASSERT_NE(edit, nullptr);
        // The Edit title's centre is where the menu is opened, so its action has to be found
        // first.
        chooseWithTheMouse(bar, title, bar->actionGeometry(edit).center());
    }
};

TEST_F(UndoMenu, CtrlZAndCtrlShiftZOnTheWindowUndoAndRedoGridClicks) {
    EXPECT_FALSE(undoEnabled()) << "nothing to undo in a fresh window";
    EXPECT_FALSE(redoEnabled());
    // The three snapshots form the expected history, start, one, two: undo walks it from right to
    // left and redo from left to right.
    const GridState start = grid();
    clickNode(2, 5);
    const GridState one = grid();
    clickNode(6, 1);
    const GridState two = grid();
    ASSERT_NE(one, start);
    ASSERT_NE(two, one);
    EXPECT_TRUE(undoEnabled());
    EXPECT_FALSE(redoEnabled());

    pressUndo();
    EXPECT_EQ(grid(), one);
    EXPECT_TRUE(redoEnabled());
    pressUndo();
    EXPECT_EQ(grid(), start);
    EXPECT_FALSE(undoEnabled());
    // One undo more than there are steps has to leave the grid as it is.
    pressUndo();
    EXPECT_EQ(grid(), start);

    pressRedo();
    EXPECT_EQ(grid(), one);
    pressRedo();
    EXPECT_EQ(grid(), two);
    EXPECT_FALSE(redoEnabled());
    EXPECT_TRUE(undoEnabled());
}

TEST_F(UndoMenu, TheEditMenuItemsUndoAndRedoASettingsChange) {
    QTest::mouseClick(host().auViewController->inspect().settingsButton(), Qt::LeftButton);
    editors::SequencerSettingsViewMac* panel = host().auViewController->inspect().settingsPanel;
    ASSERT_NE(panel, nullptr);
    const GridState before = grid();
    // The button's text changes with the setting, so the old text is kept to show that undo also
    // refreshes the open panel.
    const QString title = panel->bypassButton->text();
    QTest::mouseClick(panel->bypassButton, Qt::LeftButton);
    ASSERT_TRUE(kernel().bypassWall.load());
    ASSERT_NE(panel->bypassButton->text(), title);

    chooseEdit(QStringLiteral("Undo"));
    EXPECT_EQ(grid(), before);
    EXPECT_FALSE(panel->bypassWall) << "the open panel shows the restored setting";
    EXPECT_EQ(panel->bypassButton->text(), title);
    chooseEdit(QStringLiteral("Redo"));
    EXPECT_TRUE(kernel().bypassWall.load());
    EXPECT_TRUE(panel->bypassWall);
}

TEST_F(UndoMenu, KnobTurnsAreNotInTheHistory) {
    clickNode(3, 3);
    const GridState edited = grid();
    editors::AURotaryControl* knob = host().instrumentVC->allKnobs[2];
    const float before = knob->value();
    const QPoint home = knob->rect().center();
    QTest::mousePress(knob, Qt::LeftButton, Qt::NoModifier, home);
    for (int i = 1; i <= 8; ++i) {
        // Drags upwards in steps of 6 pixels, from -6 to -48, so the last move ends at the point
        // where the button is released.
        QTest::mouseMove(knob, home + QPoint(0, -6 * i));
    }
    QTest::mouseRelease(knob, Qt::LeftButton, Qt::NoModifier, home + QPoint(0, -48));
    const float turned = knob->value();
    ASSERT_NE(turned, before) << "the drag turned the knob";
    EXPECT_EQ(grid(), edited);

    pressUndo();
    // The knob was turned after the click, so a single undo reaching the node shows that the turn
    // took no step of its own.
    EXPECT_FALSE(kernel().nodeRecord(3, 3).enabled()) << "the grid click is undone";
    EXPECT_EQ(knob->value(), turned) << "the knob stays where it was turned";
    // Knob 2 belongs to the parameter with address 2; the parameter is checked too, so the knob
    // can't merely look unchanged.
    EXPECT_EQ(host().instrumentUnit->parameterTree()->parameterWithAddress(2)->value(), turned);
    EXPECT_FALSE(undoEnabled()) << "the knob left no step behind";
}

TEST_F(UndoMenu, APresetLoadIsOneStepThatKeepsTempoAndKnobsWhenUndone) {
    const auto& factory = presets::WendlethornFactory::entries();
    const auto it = std::find_if(factory.begin(), factory.end(),
                                 [](const auto& e) { return e.name == "Pluck Cascade"; });
    ASSERT_NE(it, factory.end());
    // A user preset: the grid as it is after two clicks and a settings change.
    clickNode(0, 4);
    clickNode(5, 2);
    kernel().setCursorLimit(7);
    // The name has to be queued before Save… is chosen, since the prompt is answered while that
    // call is still running.
    promptAnswers.push_back(QStringLiteral("Mine"));
    ASSERT_TRUE(chooseWithTheMouse(host().presetButton, QStringLiteral("Save\u2026")));
    const GridState mine = grid();

    struct Load {
        const char* what;
        QString item;
    };
    const Load loads[] = {{"factory preset", QString::fromStdString(it->name)},
                          {"user preset", QStringLiteral("Mine")}};
    for (const Load& load : loads) {
        SCOPED_TRACE(load.what);
        // Moves the grid away from what was there, giving the load something to replace and the
        // undo a distinct state to return to.
        clickNode(7, 7);
        const GridState before = grid();
        // Counted after the node click, so the difference below belongs to the load alone, however
        // many nodes and settings it changes.
        const std::size_t steps = host().auViewController->inspect().history->undoCount();
        ASSERT_TRUE(chooseWithTheMouse(host().presetButton, load.item));
        const GridState loaded = grid();
        ASSERT_NE(loaded, before);
        EXPECT_EQ(host().auViewController->inspect().history->undoCount(), steps + 1) << "one step";
        // Tempo and knobs are read after the load and before the undo: undo brings back the grid
        // but must leave these at the values they have now.
        const double tempo = host().tempoBPM;
        std::vector<float> knobs;
        for (editors::AURotaryControl* k : host().instrumentVC->allKnobs) {
            knobs.push_back(k->value());
        }

        pressUndo();
        EXPECT_EQ(grid(), before) << "the grid before the load";
        EXPECT_EQ(host().tempoBPM, tempo) << "the tempo is not in the history";
        for (std::size_t k = 0; k < knobs.size(); ++k) {
            EXPECT_EQ(host().instrumentVC->allKnobs[k]->value(), knobs[k]) << "knob " << k;
        }
        pressRedo();
        EXPECT_EQ(grid(), loaded);
    }
    // The last pass ends by redoing the load of "Mine", so the grid has to equal the one that was
    // saved.
    EXPECT_EQ(grid(), mine);
}

TEST_F(UndoMenu, CtrlZInTheTempoFieldUndoesTypingNotTheGrid) {
    // Puts a step in the grid's history, so a Ctrl+Z that went past the text field would show as a
    // changed grid.
    clickNode(4, 4);
    const GridState edited = grid();
    QLineEdit* field = host().tempoField;
    field->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([field] { return field->hasFocus(); }));
    // End puts the cursor behind the last digit, so Backspace turns "120" into "12" and the field
    // has typing of its own to undo.
    QTest::keyClick(field, Qt::Key_End);
    QTest::keyClick(field, Qt::Key_Backspace);
    ASSERT_EQ(field->text(), QStringLiteral("12"));
    QTest::keyClick(field, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(field->text(), QStringLiteral("120"));
    EXPECT_EQ(grid(), edited);
    EXPECT_TRUE(undoEnabled());
}

TEST_F(UndoMenu, UndoingPresetLoadsBringsBackThePresetButtonsTitle) {
    ASSERT_TRUE(chooseWithTheMouse(host().presetButton, QStringLiteral("Clockwork")));
    clickNode(3, 3);
    ASSERT_TRUE(chooseWithTheMouse(host().presetButton, QStringLiteral("Swarm")));
    ASSERT_EQ(host().presetButton->text(), QStringLiteral("Swarm"));
    // The history holds three steps: Clockwork, the node click, Swarm. The first undo removes
    // Swarm, the second just the click, so the title stays Clockwork, and the third removes
    // Clockwork.
    pressUndo();
    EXPECT_EQ(host().presetButton->text(), QStringLiteral("Clockwork"));
    pressUndo();
    EXPECT_EQ(host().presetButton->text(), QStringLiteral("Clockwork")) << "a node edit";
    pressUndo();
    // Before the first load no preset was chosen, so the button goes back to its neutral title.
    EXPECT_EQ(host().presetButton->text(), QStringLiteral("Presets"));
    pressRedo();
    // The title follows redo as well: the first step redone is the load of Clockwork.
    EXPECT_EQ(host().presetButton->text(), QStringLiteral("Clockwork"));
}

} // namespace
} // namespace wendlethorn::test
