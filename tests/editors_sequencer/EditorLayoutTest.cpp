// The editor's layout: grid and strip for any size, the strip's buttons, where the node editor
// opens, and panels kept inside the view.
#include "EditorFixture.h"

#include "editors/sequencer/WendlethornAUViewControllerMac.h"

#include <QTest>

#include <gtest/gtest.h>

#include <cmath>

namespace wendlethorn::editors::test {
namespace {

// Resizes a shown Editor and compares the frames it reports with numbers worked out by hand. The
// first tests build a bare Editor without an engine and check the grid, the strip and its buttons.
// The later ones take the editor and engine from EditorFixture and check where panels open and how
// they are held inside the view; their numbers rest on an editor of 480 by 360 until a test
// resizes it. Button frames are mapped from the strip to the editor before they are compared, with
// a tolerance because widgets sit on whole pixels.
QRectF stripButtonRootFrame(const Editor& editor, std::size_t i) {
    const QToolButton* button = editor.inspect().stripButtons.at(i);
    return QRectF(button->parentWidget()->mapTo(&editor, button->geometry().topLeft()),
                  QSizeF(button->size()));
}

// Compares the four sides, not the sizes. Rounding a frame such as 48.75 or 52.5 to whole pixels
// moves a side by up to half a pixel, and the extra 0.01 absorbs floating-point error.
bool roughlyEqual(const QRectF& a, const QRectF& b, double slack = 0.51) {
    return std::abs(a.left() - b.left()) <= slack && std::abs(a.top() - b.top()) <= slack &&
           std::abs(a.right() - b.right()) <= slack && std::abs(a.bottom() - b.bottom()) <= slack;
}

TEST(EditorLayout, A480By360EditorPutsTheStripLeftOfTheGridWithTheLassoOnTop) {
    Editor editor;
    EXPECT_EQ(editor.sizeHint(), QSize(480, 360));
    editor.resize(480, 360);
    editor.show();
    const EditorInspection seen = editor.inspect();
    EXPECT_TRUE(seen.stripOnLeft);
    // The view takes the content area less one strip width: 10 + 42.5 = 52.5 on the left, and 460
    // - 42.5 = 417.5 wide.
    EXPECT_EQ(editor.patternView()->frame(), QRectF(52.5, 10, 417.5, 340));
    // gridRect() is in the view's own coordinates, so it is moved by the frame's corner to compare
    // in the editor's.
    const QRectF grid =
        editor.patternView()->gridRect()->translated(editor.patternView()->frame().topLeft());
    // The grid is centred in the view: 52.5 + (417.5 - 340) / 2 = 91.25. The strip ends there and
    // starts at 91.25 - 42.5 = 48.75, so it lies partly over the view.
    EXPECT_EQ(grid, QRectF(91.25, 10, 340, 340));
    EXPECT_EQ(seen.auxStripFrame, QRectF(48.75, 10, 42.5, 340));
    // The symbol is 0.55 of a strip cell: 0.55 * 42.5 = 23.375.
    EXPECT_DOUBLE_EQ(seen.symbolPointSize, 23.375);
    // In the strip's y-up coordinates the lasso is the topmost cell, then downwards.
    for (std::size_t i = 0; i < 5; ++i) {
        // Button 0 gets y = 340 - 42.5 = 297.5 and button 4 gets 340 - 212.5 = 127.5.
        const double up = 42.5 * static_cast<double>(i + 1);
        EXPECT_EQ(seen.buttonFrames.at(i), QRectF(0, 340 - up, 42.5, 42.5));
    }
    for (std::size_t i = 0; i < 5; ++i) {
        // The same order in the editor's y-down coordinates: button 0 starts at 10 and button 4 at
        // 180.
        const QRectF expected(48.75, 10 + 42.5 * static_cast<double>(i), 42.5, 42.5);
        EXPECT_TRUE(roughlyEqual(stripButtonRootFrame(editor, i), expected)) << "button " << i + 1;
    }
    // The view itself sits on whole pixels around its exact frame.
    EXPECT_EQ(editor.patternView()->geometry(), QRect(52, 10, 418, 340));
}

TEST(EditorLayout, A432By600EditorPutsTheStripAboveWithTheLassoAtTheRightEnd) {
    Editor editor;
    editor.resize(432, 600);
    editor.show();
    const EditorInspection seen = editor.inspect();
    EXPECT_FALSE(seen.stripOnLeft);
    const QRectF grid =
        editor.patternView()->gridRect()->translated(editor.patternView()->frame().topLeft());
    EXPECT_DOUBLE_EQ(grid.width(), 408);
    // A margin of 12 leaves 408 by 576. The strip is 408 / 8 = 51 high, so the view starts at 12 +
    // 51 = 63 and is 576 - 51 = 525 high.
    EXPECT_EQ(editor.patternView()->frame(), QRectF(12, 63, 408, 525));
    EXPECT_EQ(seen.auxStripFrame, QRectF(12, grid.top() - 51, 408, 51));
    for (std::size_t i = 0; i < 5; ++i) {
        // Cells are counted from the right: button 0 starts at 357 and button 4 at 153.
        const double left = 408 - 51 * static_cast<double>(i + 1);
        EXPECT_EQ(seen.buttonFrames.at(i), QRectF(left, 0, 51, 51));
    }
    EXPECT_TRUE(roughlyEqual(stripButtonRootFrame(editor, 0),
                             QRectF(12 + 408 - 51, grid.top() - 51, 51, 51)));
}

TEST(EditorLayout, WhenBothPlacesGiveTheSameGridTheStripGoesLeft) {
    // A square content gives A = B = 8/9 of its side.
    Editor editor;
    editor.resize(450, 450); // m = 13, content 424 x 424
    editor.show();
    EXPECT_TRUE(editor.inspect().stripOnLeft);
}

TEST(EditorLayout, ASmallEditorAsksForTheMinimumSizeAndATinyOneHidesTheStrip) {
    Editor editor;
    editor.resize(300, 500);
    editor.show();
    // Each side is raised to its minimum separately: 300 becomes 432 while 500 stays.
    EXPECT_EQ(editor.inspect().preferredContentSize, QSize(432, 500));
    editor.resize(500, 200);
    EXPECT_EQ(editor.inspect().preferredContentSize, QSize(500, 324));
    EXPECT_TRUE(editor.inspect().auxStripView->isVisible());
    editor.resize(45, 45);
    EXPECT_FALSE(editor.inspect().auxStripView->isVisible());
    // Visibility is decided again on each resize, so growing back must bring the strip back.
    editor.resize(480, 360);
    EXPECT_TRUE(editor.inspect().auxStripView->isVisible());
}

TEST(EditorLayout, StripButtonsAreNamedForAccessibilityAndHaveNoToolTips) {
    Editor editor;
    editor.resize(480, 360);
    editor.show();
    const QStringList names{"Select nodes by pattern", "Node editor", "Fill notes by scale",
                            "Sequencer settings", "Dismiss all panels"};
    int i = 0;
    for (const QToolButton* button : editor.inspect().stripButtons) {
        // The names follow the button order from the lasso on. With no text and no tool tip, this
        // name is the only wording a button carries.
        EXPECT_EQ(button->accessibleName(), names[i++]);
        EXPECT_TRUE(button->toolTip().isEmpty());
        EXPECT_TRUE(button->text().isEmpty());
        EXPECT_FALSE(button->icon().isNull());
        EXPECT_EQ(button->iconSize(), QSize(23, 23));
    }
}

using EditorWithEngine = EditorFixture;

TEST_F(EditorWithEngine, TheNodeEditorOpensInTheCornerFarthestFromTheNode) {
    // Bottom-right corner with a gap of 16: 480 - 16 - 280 = 184 and 360 - 16 - 290 = 54.
    EXPECT_EQ(editor.nodeEditorOrigin(7, 0), QPointF(184, 54));
    longPress(7, 0); // top-left node
    ASSERT_TRUE(editor.inspect().nodeEditor);
    EXPECT_EQ(editor.inspect().nodeEditor->geometry(), QRect(184, 54, 280, 290));
    // QRect::right() is left + width - 1, hence the extra 1: 480 - 463 - 1 = 16.
    EXPECT_EQ(editor.width() - editor.inspect().nodeEditor->geometry().right() - 1, 16);
    EXPECT_EQ(editor.height() - editor.inspect().nodeEditor->geometry().bottom() - 1, 16);
    EXPECT_EQ(kernel.nodeInfo(7, 0).enabled, false) << "the long press toggled nothing";

    // An editor that is already open would only come to the front, so it has to be closed before
    // the second position can be checked.
    editor.dismissAll();
    rightClick(0, 7); // bottom-right node
    ASSERT_TRUE(editor.inspect().nodeEditor);
    EXPECT_EQ(editor.inspect().nodeEditor->pos(), QPoint(16, 16));
}

TEST_F(EditorWithEngine, CornerTiesGoToTheEarlierCandidateAndSmallViewsClampTheOrigin) {
    // Column 3's centre is the view's midline (x = 240): left and right corners tie.
    EXPECT_EQ(editor.nodeEditorOrigin(7, 3), QPointF(16, 54));
    // Without grid geometry the view's centre counts, all corners tie and the first is clamped.
    editor.resize(45, 45);
    // 45 - 296 is negative on both axes, so the clamp gives 0.
    EXPECT_EQ(editor.nodeEditorOrigin(7, 0), QPointF(0, 0));
    editor.resize(432, 324);
    const QPointF origin = editor.nodeEditorOrigin(7, 0);
    EXPECT_EQ(origin, QPointF(136, 18)); // (W - 296, H - 306)
    EXPECT_GE(origin.y(), 0);
}

TEST_F(EditorWithEngine, PanelsStayInsideTheViewOnLayoutAndWhileDragged) {
    editor.resize(900, 700);
    editor.showSettings();
    editor.showScaleFill();
    editor.openNodeEditor(0, 0, true);
    SequencerSettingsViewMac* settings = editor.inspect().settingsPanel;
    ScaleFillViewMac* fill = editor.inspect().scaleFillPanel;
    NodeEditorViewMac* node = editor.inspect().nodeEditor;
    // These places fit into 900 by 700 (the node editor ends at 780, 690), so it is the shrinking
    // below that moves the panels.
    settings->move(600, 500);
    fill->move(610, 520);
    node->move(500, 400);

    editor.resize(480, 360);
    EXPECT_EQ(settings->pos(), QPoint(480 - 264, 360 - 156));
    EXPECT_EQ(fill->pos(), QPoint(480 - 280, 360 - 160));
    EXPECT_EQ(node->pos(), QPoint(200, 70));

    editor.resize(200, 200); // panels larger than the view stick to its top-left corner
    EXPECT_EQ(node->pos(), QPoint(0, 0));
    // The axes are clamped separately: 264 is wider than the view and gives x = 0, while 156 still
    // fits and gives y = 44.
    EXPECT_EQ(settings->pos(), QPoint(0, 200 - 156));

    editor.resize(480, 360);
    QTest::mousePress(fill, Qt::LeftButton, Qt::NoModifier, QPoint(5, 50));
    // The pointer goes far past the left and bottom edges, so the panel must stop at both.
    QTest::mouseMove(fill, QPoint(-800, 900));
    QTest::mouseRelease(fill, Qt::LeftButton, Qt::NoModifier, QPoint(-800, 900));
    EXPECT_EQ(fill->pos(), QPoint(0, 360 - 160));
}

TEST_F(EditorWithEngine, ShowingAPanelAgainRecentresItAndBringsItToTheFront) {
    editor.showScaleFill();
    editor.showSettings();
    // Centred: (480 - 280) / 2 = 100 and (360 - 160) / 2 = 100. The settings panel, 264 by 156,
    // lands on 108, 102.
    EXPECT_EQ(editor.inspect().scaleFillPanel->pos(), QPoint(100, 100));
    EXPECT_EQ(editor.inspect().settingsPanel->pos(), QPoint(108, 102));
    EXPECT_TRUE(editor.inspect().settingsPanel->isTopmost());
    editor.inspect().scaleFillPanel->move(0, 0);
    QTest::mouseClick(editor.inspect().scaleFillButton(), Qt::LeftButton);
    EXPECT_EQ(editor.inspect().scaleFillPanel->pos(), QPoint(100, 100));
    EXPECT_TRUE(editor.inspect().scaleFillPanel->isTopmost());

    const ScaleFillViewMac* first = editor.inspect().scaleFillPanel;
    editor.inspect().scaleFillPanel->closeTapped();
    EXPECT_TRUE(editor.inspect().scaleFillPanel->isHidden());
    editor.showScaleFill();
    EXPECT_EQ(editor.inspect().scaleFillPanel, first) << "created once, then shown and hidden";
}

} // namespace
} // namespace wendlethorn::editors::test
