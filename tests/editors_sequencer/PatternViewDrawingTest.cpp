// The grid view's picture, checked on pixels: node fills, selection rings, bridge and wall
// lines, bypassed nodes, play halos and sweep dots, and the layer cache.
#include "EditorTestSupport.h"

#include "editors/sequencer/EditorColors.h"
#include "editors/sequencer/PatternView.h"

#include <QTest>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <utility>

namespace wendlethorn::editors::test {
namespace {

// An 800-point view: pitch 100, node radius 30, line width 4.5, halo radius 45.
struct DrawnGrid : testing::Test {
    // Members are destroyed in reverse order, so the view goes first and the kernel it was
    // connected to outlives it.
    Kernel kernel;
    PatternView view;

    DrawnGrid() {
        view.resize(800, 800);
        connectView(view, kernel);
    }
    // The centre comes back as an optional that is empty when the view has no grid, so this is
    // valid only while the view stays larger than that limit.
    QPointF centre(std::int64_t row, std::int64_t col) const { return *view.nodeCenter(row, col); }
    // Between a node's disc and its halo edge, away from the lattice lines.
    QPointF ringPoint(std::int64_t row, std::int64_t col, double radius) const {
        // 0.7071 is about 1/√2, so the offset has length radius and points down and right. Radius
        // 30 gives roughly (21.2, 21.2), well clear of the horizontal and vertical lines through
        // the centre.
        return centre(row, col) + QPointF(radius, radius) * 0.7071;
    }
    QImage draw(bool playing = false) {
        // The sync takes in the play state and the published sweeps before painting. Tests that
        // call renderView directly repaint with what the last sync left.
        view.syncFromEngine(playing);
        return renderView(view);
    }
};

const QColor kWhite(255, 255, 255);
// White at alpha 0.22 over the background.
QColor haloOverBackground() {
    const QColor bg = hostBackgroundColor();
    // Blends one channel: a background value of 0 gives round(56.1) = 56, and 255 stays 255.
    const auto mix = [](int c) { return static_cast<int>(std::lround(0.22 * 255 + 0.78 * c)); };
    return QColor(mix(bg.red()), mix(bg.green()), mix(bg.blue()));
}

TEST_F(DrawnGrid, EnabledNodesShowTheActiveFillAndOthersTheInactiveFillWithAWhiteOutline) {
    enable(kernel, 2, 2);
    const QImage image = draw();
    EXPECT_TRUE(near(pixelAt(image, centre(2, 2)), activeNodeColor()));
    EXPECT_TRUE(near(pixelAt(image, centre(2, 3)), inactiveNodeColor()));
    // The outline, at the disc's edge on a diagonal (off the lattice lines).
    EXPECT_TRUE(near(pixelAt(image, ringPoint(2, 3, 30)), kWhite, 40));
    // Outside the disc and off the lines: the background.
    EXPECT_TRUE(near(pixelAt(image, ringPoint(2, 2, 40)), hostBackgroundColor()));
}

TEST_F(DrawnGrid, SelectedNodesShowARingInTheSelectionColourOnlyInSelectionMode) {
    // The selection is set while edit mode is still off, so the first picture shows that a held
    // selection alone draws no ring.
    view.setSelection({{4, 4}});
    const QImage toggleMode = draw();
    EXPECT_TRUE(near(pixelAt(toggleMode, ringPoint(4, 4, 45)), hostBackgroundColor()));

    // The mode is a plain field read when painting, so a new render is enough to bring up the
    // ring.
    view.editMode = true;
    const QImage selectionMode = renderView(view);
    const QColor stroke = pixelAt(selectionMode, ringPoint(4, 4, 45));
    EXPECT_TRUE(near(stroke, selectionColor(), 14)) << stroke.name().toStdString();
    // Inside the ring: the selection colour at alpha 0.35 over the background.
    const QColor bg = hostBackgroundColor();
    const QColor sel = selectionColor();
    const auto mix = [](int s, int b) {
        return static_cast<int>(std::lround(0.35 * s + 0.65 * b));
    };
    const QColor fill(mix(sel.red(), bg.red()), mix(sel.green(), bg.green()),
                      mix(sel.blue(), bg.blue()));
    // Radius 37 falls between the disc's edge at 30 and the ring's stroke at 45, where the
    // translucent fill lies straight on the background.
    EXPECT_TRUE(near(pixelAt(selectionMode, ringPoint(4, 4, 37)), fill));
    // The node's own disc lies over the ring.
    EXPECT_TRUE(near(pixelAt(selectionMode, centre(4, 4)), inactiveNodeColor()));
}

TEST_F(DrawnGrid, BridgesJoinAcrossBypassedNodesAndWallsBreakTheLine) {
    // Row 4 keeps only columns 0 and 3.
    for (std::int64_t col : {1, 2, 4, 5, 6, 7}) {
        bypass(kernel, 4, col);
    }
    // Both neighbours are bypassed, so a line at this point, (200, 350), can come only from a
    // bridge between columns 0 and 3.
    const QPointF betweenOneAndTwo = (centre(4, 1) + centre(4, 2)) / 2;
    // Column 3 is the last node left in the row, so this point has a remaining node on its left
    // but none on its right to join to.
    const QPointF betweenFiveAndSix = (centre(4, 5) + centre(4, 6)) / 2;
    const QPointF betweenRows = (centre(5, 6) + centre(6, 6)) / 2; // an untouched column line

    const QImage bridges = draw();
    EXPECT_TRUE(near(pixelAt(bridges, betweenOneAndTwo), kWhite, 20));
    EXPECT_TRUE(near(pixelAt(bridges, betweenFiveAndSix), hostBackgroundColor()))
        << "no line runs beyond the outermost node";
    EXPECT_TRUE(near(pixelAt(bridges, betweenRows), kWhite, 20));

    view.bypassWalls = true;
    const QImage walls = renderView(view);
    EXPECT_TRUE(near(pixelAt(walls, betweenOneAndTwo), hostBackgroundColor()));
    EXPECT_TRUE(near(pixelAt(walls, (centre(4, 0) + centre(4, 3)) / 2), hostBackgroundColor()));
    // Column 1 is broken at row 4 as well.
    EXPECT_TRUE(near(pixelAt(walls, (centre(4, 1) + centre(5, 1)) / 2), hostBackgroundColor()));
    // Node (4, 6) is bypassed, but this segment joins rows 5 and 6, which are not. A wall cuts the
    // segments that touch the bypassed node, not the whole column.
    EXPECT_TRUE(near(pixelAt(walls, betweenRows), kWhite, 20));
}

TEST_F(DrawnGrid, ABypassedNodeIsNotDrawnButCanBeClickedAndSelected) {
    enable(kernel, 5, 5);
    enable(kernel, 5, 2);
    // The node was enabled first, so the missing disc shows that bypass wins over the enabled
    // state. Node (5, 2) is the control, enabled but not bypassed.
    bypass(kernel, 5, 5);
    // Inside where the disc would be, away from the lines.
    const QImage image = draw();
    // Radius 15 is half the disc's, about 10.6 points each way, so it would hit the fill and
    // neither the outline nor a lattice line.
    EXPECT_TRUE(near(pixelAt(image, ringPoint(5, 5, 15)), hostBackgroundColor()));
    EXPECT_TRUE(near(pixelAt(image, ringPoint(5, 2, 15)), activeNodeColor()));

    std::vector<NodeCoord> toggles;
    // The handler holds a reference to a local vector while the view belongs to the fixture, so
    // clicks in toggle mode must stay within this test body.
    view.onToggle = [&](std::int64_t r, std::int64_t c) { toggles.push_back({r, c}); };
    view.show();
    QTest::mouseClick(&view, Qt::LeftButton, Qt::NoModifier, widgetPoint(view, 5, 5));
    ASSERT_EQ(toggles.size(), 1u);
    EXPECT_EQ(toggles[0], (NodeCoord{5, 5}));

    // From here the same click selects the node instead of reporting a toggle.
    view.editMode = true;
    QTest::mouseClick(&view, Qt::LeftButton, Qt::NoModifier, widgetPoint(view, 5, 5));
    EXPECT_EQ(view.selectedNodes(), (std::vector<NodeCoord>{{5, 5}}));
    const QImage selected = renderView(view);
    EXPECT_TRUE(near(pixelAt(selected, ringPoint(5, 5, 45)), selectionColor(), 14));
}

// Lightness range inside a node's label box (upper half of the disc, inside the outline).
std::pair<int, int> labelLightness(const QImage& image, const QPointF& centre) {
    // Both bounds start at the opposite extreme so that the first pixel sets them both.
    int lowest = 255;
    int highest = 0;
    // The box's farthest corner, (-12, -20), is about 23.3 points from the centre, so the samples
    // stay inside the disc of radius 30 and miss its outline.
    for (int dy = -20; dy <= -6; ++dy) {
        for (int dx = -12; dx <= 12; ++dx) {
            const int l = pixelAt(image, centre + QPointF(dx, dy)).lightness();
            lowest = std::min(lowest, l);
            highest = std::max(highest, l);
        }
    }
    return {lowest, highest};
}

TEST_F(DrawnGrid, LabelsUseBlackOnActiveAndWhiteOnInactiveNodesAndNeedTheGridBytes) {
    enable(kernel, 1, 1);
    const QImage image = draw();
    // The first value is the darkest pixel and the second the brightest. Text covers just part of
    // the box, so one extreme is enough to find it.
    EXPECT_LT(labelLightness(image, centre(1, 1)).first, 60) << "black text on the active node";
    EXPECT_GT(labelLightness(image, centre(1, 2)).second, 200) << "white text on inactive nodes";

    // Without the grid bytes: plain inactive discs, no labels.
    view.cells.reset();
    const QImage unconnected = renderView(view);
    const auto [lowest, highest] = labelLightness(unconnected, centre(1, 2));
    // Equal extremes mean that the whole box has a single lightness, which no text could leave
    // behind.
    EXPECT_EQ(lowest, highest);
    // Node (1, 1) is still enabled in the kernel, but without the bytes the view draws it like the
    // others.
    EXPECT_TRUE(near(pixelAt(unconnected, centre(1, 1)), inactiveNodeColor()));
}

TEST_F(DrawnGrid, DirectionCodesAboveEightDrawNoGlyphAndEightDrawsAQuestionMark) {
    // Writes the code, redraws and crops 40 by 24 pixels starting 2 below the centre, at (330,
    // 452) for this node. This leaves out the label above, so two crops can differ only by the
    // glyph.
    const auto lowerHalf = [&](std::uint8_t code) {
        setByte(kernel, 3, 3, sequencer::kDirectionByte, code);
        const QImage image = draw();
        const QPointF c = centre(3, 3);
        return image.copy(QRect(static_cast<int>(c.x()) - 20, static_cast<int>(c.y()) + 2, 40, 24));
    };
    // Code 0 serves as the picture without a glyph. Each later call overwrites the same byte, so
    // the codes don't pile up.
    const QImage none = lowerHalf(0);
    EXPECT_EQ(lowerHalf(9), none);
    EXPECT_EQ(lowerHalf(200), none);
    EXPECT_NE(lowerHalf(8), none);
    for (std::uint8_t code = 1; code <= 7; ++code) {
        // The cast makes a failure print the code as a number, since a uint8_t would be streamed
        // as a character.
        EXPECT_NE(lowerHalf(code), none) << "code " << int(code);
    }
}

// Sweeps run between two bypassed nodes in wall mode, so no disc and no line hides the dot.
struct SweepDots : DrawnGrid {
    // The base constructor has already sized and connected the view by the time the two nodes are
    // bypassed.
    SweepDots() {
        view.bypassWalls = true;
        bypass(kernel, 3, 3);
        bypass(kernel, 3, 4);
    }
    // A node's index is row * 8 + column, so the sweep runs from 27 to 28. The values are doubles,
    // as the sweep slots can also hold fractions and non-finite numbers.
    static constexpr double kFrom = 3 * 8 + 3;
    static constexpr double kTo = 3 * 8 + 4;
};

TEST_F(SweepDots, PhasesBelowZeroAndAboveOneClampToTheTwoNodes) {
    // A phase of -0.2 is held at 0, which puts the dot on the start node. The target stays
    // background because the halo belongs to the start node.
    publishSweep(kernel, 0, kFrom, kTo, -0.2, 0);
    QImage image = draw(true);
    EXPECT_TRUE(near(pixelAt(image, centre(3, 3)), kWhite, 4));
    EXPECT_TRUE(near(pixelAt(image, centre(3, 4)), hostBackgroundColor()));

    // Reusing slot 0 replaces the earlier sweep, so one dot is on screen at a time. Phase 1.5 is
    // held at 1.
    publishSweep(kernel, 0, kFrom, kTo, 1.5, 0);
    image = draw(true);
    EXPECT_TRUE(near(pixelAt(image, centre(3, 4)), kWhite, 4));
    EXPECT_TRUE(near(pixelAt(image, centre(3, 3)), haloOverBackground()))
        << "the halo stays on the sweep's node";

    publishSweep(kernel, 0, kFrom, kTo, 0.5, 0);
    image = draw(true);
    EXPECT_TRUE(near(pixelAt(image, (centre(3, 3) + centre(3, 4)) / 2), kWhite, 4));
    // The centres are (350, 450) and (450, 450), so phase 0.5 gives exactly (400, 450).
    ASSERT_EQ(view.sweepDotCenters().size(), 1u);
    EXPECT_EQ(view.sweepDotCenters()[0], (centre(3, 3) + centre(3, 4)) / 2);
}

TEST_F(SweepDots, WrappingAndSuspendedSweepsShowTheirHaloButNoDot) {
    // Phase 0 would put a dot on the start node and turn the pixel white, so finding the plain
    // halo colour there proves that the dot was left out.
    publishSweep(kernel, 0, kFrom, kTo, 0.0, 1.0); // wrapping
    QImage image = draw(true);
    EXPECT_TRUE(view.sweepDotCenters().empty());
    EXPECT_TRUE(near(pixelAt(image, centre(3, 3)), haloOverBackground()));

    publishSweep(kernel, 0, kFrom, -1, 0.0, 0.0); // suspended: no target
    image = draw(true);
    EXPECT_TRUE(view.sweepDotCenters().empty());
    EXPECT_TRUE(near(pixelAt(image, centre(3, 3)), haloOverBackground()));
}

TEST_F(DrawnGrid, DotsDrawUnderTheNodeDiscsAndHalosUnderTheLines) {
    // Phase 0 puts the dot right at the centre of node (2, 2), which isn't bypassed here, so its
    // disc must hide the dot.
    publishSweep(kernel, 0, 2 * 8 + 2, 2 * 8 + 3, 0.0, 0);
    QImage image = draw(true);
    EXPECT_TRUE(near(pixelAt(image, centre(2, 2)), inactiveNodeColor())) << "the disc covers it";
    // Halfway, the dot's glow shows beside the line between the discs.
    publishSweep(kernel, 0, 2 * 8 + 2, 2 * 8 + 3, 0.5, 0);
    image = draw(true);
    // Nine points below the line clears its half width of 2.25. The point is about 50.8 from
    // either centre, beyond the halo radius of 45, so the extra light can come only from the dot.
    const QPointF besideTheLine = (centre(2, 2) + centre(2, 3)) / 2 + QPointF(0, 9);
    EXPECT_GT(pixelAt(image, besideTheLine).lightness(), haloOverBackground().lightness() + 10);
    // The halo lies under the column line through its node.
    const QPointF onColumnLine = centre(2, 2) + QPointF(0, -40);
    EXPECT_TRUE(near(pixelAt(image, onColumnLine), QColor(255, 255, 255), 20));
    // Moving 8 points sideways leaves the line but stays about 40.8 from the centre, still inside
    // the halo.
    EXPECT_TRUE(near(pixelAt(image, onColumnLine + QPointF(8, 0)), haloOverBackground()));
}

TEST_F(SweepDots, NothingOfTheSweepsIsDrawnWhileStopped) {
    publishSweep(kernel, 0, kFrom, kTo, 0.0, 0.0, false);
    const QImage image = draw(false);
    EXPECT_TRUE(view.sweepDotCenters().empty());
    // The node is bypassed and walls are on, so a halo or a dot here would have nothing to hide
    // it.
    EXPECT_TRUE(near(pixelAt(image, centre(3, 3)), hostBackgroundColor()));
}

TEST_F(SweepDots, SlotsWithIndicesOutsideTheGridOrNonFiniteValuesAreSkipped) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Valid indices run from 0 to 63, so 64 is the first one past the grid. Each slot spoils a
    // single value, so that one check can't cover for another.
    publishSweep(kernel, 0, 64, kTo, 0.5, 0);
    publishSweep(kernel, 1, kFrom, 70, 0.5, 0);
    // Converting NaN or infinity to an integer is undefined in C++, so the view has to reject such
    // values before it turns them into node indices.
    publishSweep(kernel, 2, nan, kTo, 0.5, 0);
    publishSweep(kernel, 3, kFrom, kTo, nan, 0);
    publishSweep(kernel, 4, kFrom, kTo, 0.5, nan);
    publishSweep(kernel, 5, -inf, kTo, 0.5, 0);
    const QImage image = draw(true);
    EXPECT_TRUE(view.sweepDotCenters().empty());
    // Slot 4 would draw its dot here if its NaN in the last value were ignored.
    EXPECT_TRUE(near(pixelAt(image, (centre(3, 3) + centre(3, 4)) / 2), hostBackgroundColor()));
}

TEST_F(DrawnGrid, CachedLayersAreRebuiltOnlyWhenGridSizeOrWallsChange) {
    (void)draw();
    // The first draw has already built the layers, so the counts below are compared with this one
    // and not with zero.
    const auto builds = view.layerRebuildCount();
    publishSweep(kernel, 0, 10, 11, 0.5, 0);
    (void)draw(true);
    view.editMode = true;
    view.setSelection({{1, 1}});
    (void)renderView(view);
    EXPECT_EQ(view.layerRebuildCount(), builds) << "sweeps and selection reuse the layers";

    enable(kernel, 0, 0);
    (void)renderView(view); // grid bytes are compared at draw time, whatever asked for it
    EXPECT_EQ(view.layerRebuildCount(), builds + 1);
    view.bypassWalls = true;
    (void)renderView(view);
    EXPECT_EQ(view.layerRebuildCount(), builds + 2);
    // The grid's side follows the shorter edge, so it shrinks from 800 to 700 and the old layers
    // no longer fit.
    view.resize(700, 800);
    (void)renderView(view);
    EXPECT_EQ(view.layerRebuildCount(), builds + 3);
    (void)renderView(view);
    // Painting again with nothing changed must leave the count alone, or the cache would be doing
    // no work.
    EXPECT_EQ(view.layerRebuildCount(), builds + 3);
}

} // namespace
} // namespace wendlethorn::editors::test
