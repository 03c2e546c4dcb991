// The editor on a real, rendering engine: clicks enable nodes, rendering plays their notes, and
// the published snapshot moves the sweeps drawn in the view.
#include "EditorTestSupport.h"

#include "editors/sequencer/WendlethornAUViewControllerMac.h"
#include "sequencer/SequencerHarness.h"

#include <QDir>
#include <QTest>

#include <gtest/gtest.h>

namespace wendlethorn::editors::test {
namespace {

using sequencer::test::MidiEvent;
using sequencer::test::SequencerHarness;

constexpr std::int64_t kEighth = 11025; // frames per eighth note at 120 BPM and 44.1 kHz
constexpr std::int64_t kWarmup = sequencer::kPlayEdgeWarmupFrames;

struct RenderedEditor : testing::Test {
    SequencerHarness engine; // 44.1 kHz, render resources prepared, MIDI recorded
    WendlethornAUViewControllerMac editor;

    RenderedEditor() {
        editor.setKernel(engine.kernel.get());
        editor.resize(880, 604);
        editor.show();
    }
    PatternView& view() const { return *editor.patternView(); }
    void click(std::int64_t row, std::int64_t col) {
        QTest::mouseClick(&view(), Qt::LeftButton, Qt::NoModifier, widgetPoint(view(), row, col));
    }
    // The dot of the sweep in `row`, in view coordinates.
    std::optional<QPointF> dotInRow(std::int64_t row) const {
        const double y = view().nodeCenter(row, 0)->y();
        for (const QPointF& dot : view().sweepDotCenters()) {
            if (std::abs(dot.y() - y) < 0.01) {
                return dot;
            }
        }
        return std::nullopt;
    }
};

TEST_F(RenderedEditor, ClickedNodesSoundAndTheSweepsMoveInTheView) {
    click(0, 2);
    click(3, 5);
    EXPECT_EQ(engine.kernel->gridByte(sequencer::nodeIndex(0, 2) * 8) & 1, 1);
    EXPECT_EQ(engine.kernel->gridByte(sequencer::nodeIndex(3, 5) * 8) & 1, 1);

    // Half way from column 1 to column 2: eight sweeps, one per row, heading East.
    engine.render(kWarmup + kEighth * 3 / 2);
    editor.tick();
    EXPECT_TRUE(view().playing());
    EXPECT_DOUBLE_EQ(editor.inspect().tickInterval, 1.0 / 60.0);
    EXPECT_EQ(view().sweepDotCenters().size(), 8u);
    const std::optional<QPointF> early = dotInRow(0);
    ASSERT_TRUE(early);
    EXPECT_GT(early->x(), view().nodeCenter(0, 1)->x());
    EXPECT_LT(early->x(), view().nodeCenter(0, 2)->x());
    const QImage before = editor.grab().toImage();

    engine.render(kEighth * 5);
    editor.tick();
    const std::optional<QPointF> later = dotInRow(0);
    ASSERT_TRUE(later);
    EXPECT_NEAR(later->x() - early->x(), 5 * view().patternGeometry()->pitch, 1.0);
    EXPECT_NE(editor.grab().toImage(), before);

    const std::vector<MidiEvent> ons = engine.noteOns();
    ASSERT_EQ(ons.size(), 2u);
    EXPECT_EQ(ons[0].data1, 48) << "row 0 plays C3";
    EXPECT_EQ(ons[0].data2, 100);
    EXPECT_EQ(ons[1].data1, 51) << "row 3 plays D#3";
    EXPECT_NEAR(static_cast<double>(ons[0].time), kWarmup + 2 * kEighth, 2.0);
    EXPECT_NEAR(static_cast<double>(ons[1].time), kWarmup + 5 * kEighth, 2.0);

    // Stopping clears the sweeps from the view at the next tick.
    engine.kernel->internalPlaying = false;
    engine.render(512);
    editor.tick();
    EXPECT_FALSE(view().playing());
    EXPECT_TRUE(view().sweepDotCenters().empty());
    EXPECT_DOUBLE_EQ(editor.inspect().tickInterval, 0.1);
}

// With WENDLETHORN_SCREENSHOT_DIR set, saves the editor with a grid, sweeps in flight, the node
// editor and the scale fill panel open, for a person to look at.
TEST_F(RenderedEditor, ScreenshotOfTheEditorInUse) {
    const QString folder = qEnvironmentVariable("WENDLETHORN_SCREENSHOT_DIR");
    if (folder.isEmpty()) {
        GTEST_SKIP() << "set WENDLETHORN_SCREENSHOT_DIR to save the screenshot";
    }
    for (const auto& [row, col] : std::vector<std::pair<int, int>>{
             {0, 2}, {1, 4}, {2, 1}, {3, 5}, {4, 3}, {5, 6}, {6, 2}, {7, 7}, {2, 6}}) {
        click(row, col);
    }
    const NodeCoord turner{4, 3};
    engine.kernel->setDirection(1, std::span(&turner, 1));
    const NodeCoord reverser{3, 2};
    engine.kernel->setDirection(3, std::span(&reverser, 1));
    const NodeCoord absorber{3, 6};
    engine.kernel->setAbsorb(40, std::span(&absorber, 1));
    bypass(*engine.kernel, 6, 5);
    bypass(*engine.kernel, 1, 6);
    editor.showScaleFill();
    QTest::mouseClick(editor.inspect().scaleFillPanel->applyButton, Qt::LeftButton);
    // Drag the panel by its left margin down to the bottom-left corner.
    ScaleFillViewMac* fill = editor.inspect().scaleFillPanel;
    QTest::mousePress(fill, Qt::LeftButton, Qt::NoModifier, QPoint(5, 50));
    QTest::mouseMove(fill, QPoint(5, 50) - fill->pos() + QPoint(0, 2000));
    QTest::mouseRelease(fill, Qt::LeftButton, Qt::NoModifier, QPoint(5, 50));
    engine.render(kWarmup + kEighth * 7 / 2);
    QTest::mouseClick(&view(), Qt::RightButton, Qt::NoModifier, widgetPoint(view(), 2, 1));
    QTest::mouseClick(&view(), Qt::LeftButton, Qt::NoModifier, widgetPoint(view(), 2, 6));
    editor.tick();
    const QString path = QDir(folder).filePath("sequencer-editor.png");
    ASSERT_TRUE(editor.grab().save(path));
    std::cout << "saved " << path.toStdString() << "\n";
}

} // namespace
} // namespace wendlethorn::editors::test
