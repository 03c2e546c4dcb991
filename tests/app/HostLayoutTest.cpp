// The host window's frames: the top bar and the two editors below it, in Qt's y-down
// coordinates.
#include "AppTestSupport.h"

#include "host/app/Stepper.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>

namespace wendlethorn::test {
namespace {

// Frames follow the window's size once the window is on screen.
class HostLayout : public HostFixture {
protected:
    // Takes the services by value, so a test can change its own copy before handing it over. The
    // frames are read after show(), as the layout needs a window on screen.
    void createShown(host::HostServices s) {
        createController(std::move(s));
        controller->show();
    }
    void createShown() { createShown(services()); }
};

TEST_F(HostLayout, TheTopBarKeepsItsControlsCentredAndAtTheEdgesForTwoWindowSizes) {
    createShown();
    // The label's width depends on the font, so the expected positions are computed from it. The
    // stepper's size is fixed, and the assertion below protects the literal 19 and 28 used further
    // down.
    const QSize label = controller->tempoLabel->sizeHint();
    const QSize stepper = controller->tempoStepper->sizeHint();
    ASSERT_EQ(stepper, QSize(19, 28));

    for (const QSize window : {QSize(880, 604), QSize(1203, 500)}) {
        SCOPED_TRACE(window.width());
        controller->resize(window);
        const int w = window.width();
        EXPECT_EQ(controller->topBar->geometry(), QRect(0, 0, w, 44));
        // Bottom-left frames (x, y, w, h) inside a 44-point bar: y_qt = 44 - y - h.
        EXPECT_EQ(controller->helpButton->geometry(), QRect(w - 64, 8, 56, 28));
        EXPECT_EQ(controller->presetButton->geometry(), QRect(12, 11, 150, 22));

        // The 66 is the 56-point play button and a gap of 10. With a label 50 wide in a window of
        // 880, the group is 191 wide and x0 is 344.5.
        const double x0 = (w - (label.width() + 66 + 4 + 48 + 4 + 19)) / 2.0;
        // Each control rounds its own offset from the unrounded x0, so rounding errors do not add
        // up from left to right.
        const int play = static_cast<int>(std::lround(x0));
        EXPECT_EQ(controller->playButton->geometry(), QRect(play, 8, 56, 28));
        const QRect labelFrame = controller->tempoLabel->geometry();
        EXPECT_EQ(labelFrame.left(), static_cast<int>(std::lround(x0 + 66)));
        EXPECT_EQ(labelFrame.size(), label);
        const QRect field = controller->tempoField->geometry();
        EXPECT_EQ(field.left(), static_cast<int>(std::lround(x0 + 66 + label.width() + 4)));
        EXPECT_EQ(field.top(), 11);
        EXPECT_EQ(field.size(), QSize(48, 22));
        EXPECT_EQ(
            controller->tempoStepper->geometry(),
            QRect(static_cast<int>(std::lround(x0 + 66 + label.width() + 4 + 52)), 8, 19, 28));
        // The group is centred: as much room left of play as right of the stepper.
        const int rightGap = w - controller->tempoStepper->geometry().right() - 1;
        // Rounding can shift the group by a point. In the example above play starts at 345 and the
        // stepper ends 344 short of the right edge.
        EXPECT_LE(std::abs(play - rightGap), 1);
    }
}

TEST_F(HostLayout, AWideWindowPutsTheInstrumentInAColumnOnTheRight) {
    createShown();
    controller->resize(1000, 644);
    // Content 1000 x 600: knob 100, margin 18, strip 254 points thick.
    EXPECT_EQ(controller->instrumentVC->geometry(), QRect(746, 44, 254, 600));
    // The editor gets what the strip leaves: 1000 - 254 = 746. The strip's 254 equals two knobs
    // and three margins, 200 + 54.
    EXPECT_EQ(controller->auContainerView->geometry(), QRect(0, 44, 746, 600));
    EXPECT_EQ(controller->auViewController->geometry(), QRect(0, 0, 746, 600));
    EXPECT_EQ(controller->instrumentVC->fixedKnobSize, 100);
    EXPECT_EQ(controller->instrumentVC->fixedMargin, 18);
}

TEST_F(HostLayout, ATallWindowPutsTheInstrumentInARowAlongTheBottom) {
    createShown();
    // The content is 600 x 900. Its shorter side is again 600, so the knob and the strip keep
    // their sizes, and the strip starts at 944 - 254 = 690.
    controller->resize(600, 944);
    EXPECT_EQ(controller->instrumentVC->geometry(), QRect(0, 690, 600, 254));
    EXPECT_EQ(controller->auContainerView->geometry(), QRect(0, 44, 600, 646));
    EXPECT_EQ(controller->auViewController->geometry(), QRect(0, 0, 600, 646));
    EXPECT_EQ(controller->instrumentVC->fixedKnobSize, 100);
}

TEST_F(HostLayout, ASquareContentAreaCountsAsWide) {
    createShown();
    controller->resize(700, 744);
    // Content 700 x 700: knob 116, margin 21, strip 295.
    EXPECT_EQ(controller->instrumentVC->geometry(), QRect(405, 44, 295, 700));
    EXPECT_EQ(controller->auContainerView->geometry(), QRect(0, 44, 405, 700));
    // One point more makes the content 700 x 701, which counts as tall. The shorter side is still
    // 700, so the strip stays 295 thick and just moves to the bottom.
    controller->resize(700, 745);
    EXPECT_EQ(controller->instrumentVC->geometry(), QRect(0, 745 - 295, 700, 295));
}

TEST_F(HostLayout, BeforeWiringTheContainerIsEmptyAndTheStripShowsNothing) {
    auto s = services();
    s.instrumentFactory = [](const plugin::AudioComponentDescription&,
                             plugin::AudioComponentInstantiationOptions)
        -> plugin::Result<std::shared_ptr<plugin::AUAudioUnit>> {
        return plugin::Error{plugin::ErrorCode::instantiationFailed, "none"};
    };
    // Keeps the expected failure line out of the test's output.
    testing::internal::CaptureStdout();
    createShown(s);
    (void)testing::internal::GetCapturedStdout();
    controller->resize(1000, 644);
    // The container has the same frame as in a wired window of this size, so the strip's room is
    // reserved even without an instrument.
    EXPECT_EQ(controller->auContainerView->geometry(), QRect(0, 44, 746, 600));
    EXPECT_TRUE(controller->auContainerView->children().isEmpty());
    EXPECT_FALSE(controller->instrumentVC);
}

} // namespace
} // namespace wendlethorn::test
