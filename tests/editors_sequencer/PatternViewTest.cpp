// The grid view's geometry, hit test, labels, engine sync and mouse input, through real events.
#include "EditorTestSupport.h"

#include "editors/sequencer/EditorColors.h"
#include "editors/sequencer/PatternLayerPainter.h"
#include "editors/sequencer/PatternView.h"

#include <QEvent>
#include <QTest>

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <vector>

namespace wendlethorn::editors::test {
namespace {

// Records every request the view makes.
struct RecordingView {
    PatternView view;
    std::vector<NodeCoord> toggles;
    std::vector<NodeCoord> editRequests;
    int selectionChanges = 0;
    int cellsChanges = 0;

    explicit RecordingView(QSize size = {800, 800}) {
        view.resize(size);
        // The handlers capture this, so the recorder has to stay at one address. Holding a widget,
        // it can't be copied anyway.
        view.onToggle = [this](std::int64_t r, std::int64_t c) { toggles.push_back({r, c}); };
        view.onEnterEditRequest = [this](std::int64_t r, std::int64_t c) {
            editRequests.push_back({r, c});
        };
        // Counts calls and ignores the list, so tests can tell a quiet change from an announced
        // one.
        view.onSelectionChange = [this](const std::vector<NodeCoord>&) { ++selectionChanges; };
        view.onCellsChanged = [this] { ++cellsChanges; };
        view.show();
    }

    // Sends the press and the release with no move between them, so nothing can abandon the press
    // on the way.
    void click(QPoint at) {
        QTest::mousePress(&view, Qt::LeftButton, Qt::NoModifier, at);
        QTest::mouseRelease(&view, Qt::LeftButton, Qt::NoModifier, at);
    }
    QPoint at(std::int64_t row, std::int64_t col) const { return widgetPoint(view, row, col); }
};

// Counts paint events, to see which syncs ask for a redraw.
struct PaintCounter : QObject {
    int paints = 0;
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) {
            ++paints;
        }
        // Returning false passes the event on, so the view still paints while being counted.
        return false;
    }
};

TEST(PatternViewGeometry, A480By360ViewCentresA360PointGridOf45PointPitch) {
    PatternView view;
    view.resize(480, 360);
    const auto g = view.patternGeometry();
    ASSERT_TRUE(g);
    // The side is the shorter edge, 360, and the pitch an eighth of it, 45. The other sizes scale
    // with the pitch: 0.3 gives 13.5, 0.45 gives 20.25 and 0.045 gives 2.025.
    EXPECT_DOUBLE_EQ(g->side, 360);
    EXPECT_DOUBLE_EQ(g->pitch, 45);
    EXPECT_DOUBLE_EQ(g->nodeRadius, 13.5);
    EXPECT_DOUBLE_EQ(g->haloRadius, 20.25);
    EXPECT_DOUBLE_EQ(g->lineWidth, 2.025);
    // The spare width is split evenly: (480 - 360) / 2 = 60 on the left.
    EXPECT_EQ(*view.gridRect(), QRectF(60, 0, 360, 360));
    // Row 7 is at the top and row 0 at the bottom. Column 0 is centred at 60 + 22.5 = 82.5, and
    // row 0 at 7.5 * 45 = 337.5.
    EXPECT_EQ(*view.nodeCenter(7, 0), QPointF(82.5, 22.5));
    EXPECT_EQ(*view.nodeCenter(0, 7), QPointF(397.5, 337.5));
}

TEST(PatternViewGeometry, AViewOfSide40OrLessHasNoGridDrawsNothingAndIgnoresClicks) {
    // The shorter edge is exactly 40, which still counts as too small; 41 below is the first whole
    // size with a grid.
    RecordingView small({300, 40});
    EXPECT_FALSE(small.view.gridRect());
    EXPECT_FALSE(small.view.nodeCenter(0, 0));
    small.click(QPoint(150, 20));
    QTest::mouseClick(&small.view, Qt::RightButton, Qt::NoModifier, QPoint(150, 20));
    EXPECT_TRUE(small.toggles.empty());
    EXPECT_TRUE(small.editRequests.empty());
    const QImage image = renderView(small.view);
    // Zero tolerance asks for the exact background colour, so even a faint trace of a grid would
    // fail.
    EXPECT_TRUE(near(pixelAt(image, QPointF(150, 20)), hostBackgroundColor(), 0));

    PatternView justBigEnough;
    justBigEnough.resize(41, 41);
    EXPECT_TRUE(justBigEnough.gridRect());
}

// In an 800-point view the pitch is 100 and the hit radius 45, and node centres are whole pixels.
TEST(PatternViewHitTest, ClicksHitWithinExactlyFortyFivePercentOfAPitch) {
    struct Case {
        QPoint offset;
        bool hits;
    };
    // The edge counts as a hit: (27, 36) is exactly 45 away, as 729 + 1296 = 2025, while (28, 36)
    // is about 45.6 away and misses. The distance is thus measured in a circle and not per axis.
    const std::vector<Case> cases{
        {{0, 0}, true},    {{45, 0}, true},  {{0, -45}, true}, {{27, 36}, true},  {{46, 0}, false},
        {{28, 36}, false}, {{50, 0}, false}, {{0, 50}, false}, {{50, 50}, false}, {{-46, 0}, false},
    };
    for (const Case& c : cases) {
        // A fresh view for each case keeps earlier toggles and presses out of the result.
        RecordingView v;
        const QPoint centre = v.at(4, 3);
        // Column 3 is centred at 3.5 * 100, and row 4, counted from the top, at (7 - 4 + 0.5) *
        // 100.
        ASSERT_EQ(centre, QPoint(350, 350));
        v.click(centre + c.offset);
        SCOPED_TRACE(testing::Message() << "offset " << c.offset.x() << ", " << c.offset.y());
        if (c.hits) {
            ASSERT_EQ(v.toggles.size(), 1u);
            EXPECT_EQ(v.toggles[0], (NodeCoord{4, 3}));
        } else {
            EXPECT_TRUE(v.toggles.empty());
        }
    }
}

TEST(PatternViewHitTest, PointsOutsideTheGridHitNothing) {
    RecordingView v;
    // The grid fills this square view, so both points are inside it but too far from a centre. (5,
    // 5) is about 63.6 from (50, 50), and (795, 400) about 67.3 from the nearest centres.
    v.click(QPoint(5, 5));
    v.click(QPoint(795, 400));
    EXPECT_TRUE(v.toggles.empty());
    EXPECT_EQ(v.view.nodeAt(QPointF(50, 50)), (NodeCoord{7, 0}));
    EXPECT_EQ(v.view.nodeAt(QPointF(750, 750)), (NodeCoord{0, 7}));
}

TEST(PatternViewLabels, UnsetNotesShowTheirRowPitchAndSetNotesTheirOwn) {
    Kernel kernel;
    GridBytes cells = GridBlock(kernel).copy();
    EXPECT_EQ(nodeLabel(cells, 0, 0), "C3");
    // An unset note follows the row alone: row 0 is C3 and row 7 is seven semitones higher, G3,
    // whatever the column.
    EXPECT_EQ(nodeLabel(cells, 7, 5), "G3");
    setByte(kernel, 2, 2, sequencer::kNoteByte, 61);
    // The copy is a snapshot, so it must be taken again after the byte is written.
    cells = GridBlock(kernel).copy();
    EXPECT_EQ(nodeLabel(cells, 2, 2), "C#4");
    EXPECT_EQ(noteLabel(60), "C4");
    // The octave is note / 12 - 1 and the name comes from note % 12. Note 1 gives octave -1 and
    // C#, and 127 gives 10 - 1 = 9 and remainder 7, G.
    EXPECT_EQ(noteLabel(1), "C#-1");
    EXPECT_EQ(noteLabel(127), "G9");
}

TEST(PatternViewSync, ReportsGridChangesOnceAndRedrawsOnlyWhenSomethingChanged) {
    Kernel kernel;
    RecordingView v;
    connectView(v.view, kernel);
    PaintCounter counter;
    // The counter is declared after the view and so destroyed before it. Qt drops a destroyed
    // filter object by itself.
    v.view.installEventFilter(&counter);
    // Waiting for the window to appear first keeps its opening paints out of the comparisons
    // below.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&v.view));

    v.view.syncFromEngine(false); // first sight of the cleared grid
    EXPECT_EQ(v.cellsChanges, 1);
    // Repaint requests are queued, so the events must be processed before the paint count means
    // anything.
    QCoreApplication::processEvents();
    const int paintsAfterFirstSync = counter.paints;

    v.view.syncFromEngine(false);
    QCoreApplication::processEvents();
    EXPECT_EQ(counter.paints, paintsAfterFirstSync) << "an unchanged, stopped grid is not redrawn";
    EXPECT_EQ(v.cellsChanges, 1);

    enable(kernel, 3, 3);
    v.view.syncFromEngine(false);
    QCoreApplication::processEvents();
    EXPECT_EQ(v.cellsChanges, 2);
    EXPECT_GT(counter.paints, paintsAfterFirstSync);

    const int paintsBeforeSweep = counter.paints;
    publishSweep(kernel, 5, 27, 28, 0.25, 0);
    v.view.syncFromEngine(true);
    QCoreApplication::processEvents();
    EXPECT_EQ(v.cellsChanges, 2) << "sweeps are not grid changes";
    EXPECT_GT(counter.paints, paintsBeforeSweep);
    // The last values are indexed by slot, so slot 5 holds its start node, 27, which is row 3,
    // column 3.
    EXPECT_EQ(v.view.lastNodes()[5], 27);
    EXPECT_EQ(v.view.lastPhases()[5], 0.25);

    // A non-finite value in a block is one change, not a change on every tick.
    kernel.cursorPhaseBuf[6] = std::numeric_limits<double>::quiet_NaN();
    v.view.syncFromEngine(true);
    QCoreApplication::processEvents();
    const int paintsAfterNaN = counter.paints;
    // NaN never equals itself, so a plain comparison would see a change on each sync and redraw
    // forever. The second sync checks that an unchanged NaN counts as equal.
    v.view.syncFromEngine(true);
    QCoreApplication::processEvents();
    EXPECT_EQ(counter.paints, paintsAfterNaN);
}

TEST(PatternViewSync, WithoutEngineBlocksSyncOnlyFollowsThePlayState) {
    RecordingView v;
    v.view.syncFromEngine(true);
    v.view.syncFromEngine(true);
    // With no blocks connected there are no cells to compare, so nothing is reported even though
    // the play state is taken over.
    EXPECT_EQ(v.cellsChanges, 0);
    EXPECT_TRUE(v.view.playing());
    EXPECT_TRUE(v.view.sweepDotCenters().empty());
}

TEST(PatternViewToggleMode, AClickReleasedOnThePressedNodeTogglesIt) {
    RecordingView v;
    v.click(v.at(0, 0));
    v.click(v.at(7, 7));
    ASSERT_EQ(v.toggles.size(), 2u);
    EXPECT_EQ(v.toggles[0], (NodeCoord{0, 0}));
    EXPECT_EQ(v.toggles[1], (NodeCoord{7, 7}));
    EXPECT_TRUE(v.editRequests.empty());
    // The press starts the hold timer, and the release has to stop it, or a quick click would open
    // the editor later.
    EXPECT_FALSE(v.view.longPressTimer().isActive());
}

TEST(PatternViewToggleMode, DraggingOffTheNodeAndBackAbandonsThePress) {
    for (const QPoint away : {QPoint(50, 0), QPoint(100, 0)}) { // between nodes, on a neighbour
        RecordingView v;
        const QPoint home = v.at(3, 3);
        QTest::mousePress(&v.view, Qt::LeftButton, Qt::NoModifier, home);
        // Five points is well inside the hit radius of 45, so small hand movements don't cancel a
        // press.
        QTest::mouseMove(&v.view, home + QPoint(5, 0)); // still on the node
        EXPECT_TRUE(v.view.mouseDownNode());
        QTest::mouseMove(&v.view, home + away);
        EXPECT_FALSE(v.view.mouseDownNode());
        // Coming back doesn't revive the press, since its node was dropped on the way out.
        QTest::mouseMove(&v.view, home);
        // Waiting past the hold time with the button down shows that the timer was dropped along
        // with the press.
        QTest::qWait(PatternView::kLongPressMilliseconds + 150);
        QTest::mouseRelease(&v.view, Qt::LeftButton, Qt::NoModifier, home);
        EXPECT_TRUE(v.toggles.empty());
        EXPECT_TRUE(v.editRequests.empty());
    }
}

TEST(PatternViewToggleMode, HoldingANodeAsksForTheEditorOnceAndTheReleaseTogglesNothing) {
    RecordingView v;
    const QPoint home = v.at(6, 1);
    QTest::mousePress(&v.view, Qt::LeftButton, Qt::NoModifier, home);
    QTest::qWait(PatternView::kLongPressMilliseconds / 2);
    EXPECT_TRUE(v.editRequests.empty()) << "not before the hold time";
    // Together with the half wait above, this makes one and a half hold times.
    QTest::qWait(PatternView::kLongPressMilliseconds);
    // Allows up to 250 * 20 ms, or 5 seconds more, and stops as soon as the request arrives.
    for (int i = 0; i < 250 && v.editRequests.empty(); ++i) { // a busy machine may be late
        QTest::qWait(20);
    }
    ASSERT_EQ(v.editRequests.size(), 1u);
    EXPECT_EQ(v.editRequests[0], (NodeCoord{6, 1}));
    // The button stays down for another full hold time, so a timer that repeats would ask a second
    // time.
    QTest::qWait(PatternView::kLongPressMilliseconds + 50);
    QTest::mouseRelease(&v.view, Qt::LeftButton, Qt::NoModifier, home);
    EXPECT_EQ(v.editRequests.size(), 1u);
    EXPECT_TRUE(v.toggles.empty());
}

TEST(PatternViewToggleMode, ARightClickAsksForTheEditorAtOnceAndOnlyOnANode) {
    RecordingView v;
    QTest::mousePress(&v.view, Qt::RightButton, Qt::NoModifier, v.at(2, 5));
    // Checked before the release, so the request must come from the press itself.
    ASSERT_EQ(v.editRequests.size(), 1u);
    EXPECT_EQ(v.editRequests[0], (NodeCoord{2, 5}));
    QTest::mouseRelease(&v.view, Qt::RightButton, Qt::NoModifier, v.at(2, 5));
    // Fifty points off the centre lies halfway to the next node and beyond the hit radius of 45.
    QTest::mouseClick(&v.view, Qt::RightButton, Qt::NoModifier, v.at(2, 5) + QPoint(50, 0));
    EXPECT_EQ(v.editRequests.size(), 1u);
    EXPECT_TRUE(v.toggles.empty());
}

std::vector<NodeCoord> selectionOf(const PatternView& view) {
    return view.selectedNodes();
}

TEST(PatternViewSelectionMode, ADragFlipsEachCrossedNodeOnceAndANewPressStartsAfresh) {
    RecordingView v;
    v.view.editMode = true;
    v.view.setSelection({{5, 5}});
    // Press on (0,0), drag right across (0,1), (0,2), back over (0,1) and (0,0).
    QTest::mousePress(&v.view, Qt::LeftButton, Qt::NoModifier, v.at(0, 0));
    // The way back crosses (0, 1) and (0, 0) again. Without a record of the nodes already flipped
    // in this drag, both would end up unselected.
    for (std::int64_t col : {1, 2, 1, 0}) {
        QTest::mouseMove(&v.view, v.at(0, col));
    }
    // This jumps straight to (5, 5), which was selected beforehand and so flips off. The nodes
    // between the two points aren't touched.
    QTest::mouseMove(&v.view, v.at(5, 5));
    QTest::mouseRelease(&v.view, Qt::LeftButton, Qt::NoModifier, v.at(5, 5));
    EXPECT_EQ(selectionOf(v.view), (std::vector<NodeCoord>{{0, 0}, {0, 1}, {0, 2}}));
    EXPECT_TRUE(v.toggles.empty());

    // A new press may flip (0,1) again; other entries keep their order.
    v.click(v.at(0, 1));
    EXPECT_EQ(selectionOf(v.view), (std::vector<NodeCoord>{{0, 0}, {0, 2}}));
    // The set holds row * 8 + column, so (0, 0) and (0, 2) become 0 and 2. It has to match the
    // ordered list after each change.
    EXPECT_EQ(v.view.selectedSet(), (std::set<std::int64_t>{0, 2}));

    // Holding does not open the editor in selection mode.
    QTest::mousePress(&v.view, Qt::LeftButton, Qt::NoModifier, v.at(4, 4));
    QTest::qWait(PatternView::kLongPressMilliseconds + 150);
    QTest::mouseRelease(&v.view, Qt::LeftButton, Qt::NoModifier, v.at(4, 4));
    EXPECT_TRUE(v.editRequests.empty());
}

TEST(PatternViewSelectionMode, WithoutModifySelectionAPressSelectsOneNodeAndADragOnlyAdds) {
    RecordingView v;
    v.view.editMode = true;
    v.view.modifySelection = false;
    v.view.setSelection({{5, 5}, {6, 6}});
    QTest::mousePress(&v.view, Qt::LeftButton, Qt::NoModifier, v.at(1, 1));
    // The press throws out the earlier selection, both (5, 5) and (6, 6), before adding its own
    // node.
    EXPECT_EQ(selectionOf(v.view), (std::vector<NodeCoord>{{1, 1}}));
    // Taken after the press so that the check below counts the drag's notifications alone: one
    // each for (1, 2) and (1, 3).
    const int changesAfterPress = v.selectionChanges;
    for (std::int64_t col : {2, 3, 2, 1}) {
        QTest::mouseMove(&v.view, v.at(1, col));
    }
    QTest::mouseRelease(&v.view, Qt::LeftButton, Qt::NoModifier, v.at(1, 1));
    EXPECT_EQ(selectionOf(v.view), (std::vector<NodeCoord>{{1, 1}, {1, 2}, {1, 3}}));
    EXPECT_EQ(v.selectionChanges, changesAfterPress + 2) << "re-crossing selected nodes is quiet";

    // Moving without a press selects nothing.
    QTest::mouseMove(&v.view, v.at(4, 4));
    EXPECT_EQ(v.view.selectedNodes().size(), 3u);

    // A right click replaces the selection with one node.
    QTest::mouseClick(&v.view, Qt::RightButton, Qt::NoModifier, v.at(7, 0));
    EXPECT_EQ(selectionOf(v.view), (std::vector<NodeCoord>{{7, 0}}));
    // In selection mode the right button selects instead of asking for the editor.
    EXPECT_TRUE(v.editRequests.empty());
}

TEST(PatternViewSelection, SetSelectionKeepsTheListFreeOfDuplicatesAndAlwaysNotifies) {
    RecordingView v;
    v.view.setSelection({{1, 1}, {2, 2}, {1, 1}});
    // The first occurrence keeps its place and the later duplicate is dropped.
    EXPECT_EQ(selectionOf(v.view), (std::vector<NodeCoord>{{1, 1}, {2, 2}}));
    EXPECT_EQ(v.view.selectedSet(), (std::set<std::int64_t>{9, 18}));
    v.view.setSelection({});
    v.view.selectOnly(3, 3);
    v.view.selectOnly(3, 3);
    // Two calls to setSelection and two to selectOnly make four. The repeated selectOnly(3, 3)
    // notifies again although nothing changed.
    EXPECT_EQ(v.selectionChanges, 4);
    v.view.clearSelectionSilently();
    EXPECT_TRUE(v.view.selectedNodes().empty());
    EXPECT_TRUE(v.view.selectedSet().empty());
    // The silent clear empties both the list and the set but leaves the count at four.
    EXPECT_EQ(v.selectionChanges, 4);
}

} // namespace
} // namespace wendlethorn::editors::test
