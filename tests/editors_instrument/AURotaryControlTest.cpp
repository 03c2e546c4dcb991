// Knob behaviour through real mouse and key events: values, angles, drags, reset, layers.
#include "editors/instrument/AURotaryControl.h"

#include "editors/instrument/KnobCaption.h"

#include <QAccessible>
#include <QApplication>
#include <QTest>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using wendlethorn::editors::AURotaryControl;
using wendlethorn::editors::KnobCaption;

namespace {

// A shown 80-point knob that counts its callbacks.
struct CountingKnob {
    AURotaryControl knob{QRectF(0, 0, 80, 80)};
    int changes = 0;
    int dragBegins = 0;
    int dragEnds = 0;

    CountingKnob() {
        knob.onValueChanged = [this] { ++changes; };
        knob.onDragBegan = [this] { ++dragBegins; };
        knob.onDragEnded = [this] { ++dragEnds; };
        knob.show();
    }

    void startAt(float value) {
        knob.setValue(value);
        changes = 0;
    }

    // Presses in the middle, moves by `by` in steps, and leaves the button down.
    void dragBy(QPoint by, int steps = 4) {
        const QPoint home(40, 40);
        QTest::mousePress(&knob, Qt::LeftButton, Qt::NoModifier, home);
        for (int i = 1; i <= steps; ++i) {
            QTest::mouseMove(&knob, home + by * i / steps);
        }
    }

    void release(QPoint at) { QTest::mouseRelease(&knob, Qt::LeftButton, Qt::NoModifier, at); }

    // Presses in the middle with `modifiers` held, moves by `by` in steps, releases, and
    // returns how far the value moved.
    float turnBy(QPoint by, Qt::KeyboardModifiers modifiers, int steps = 4) {
        const QPoint home(40, 40);
        const float before = knob.value();
        QTest::mousePress(&knob, Qt::LeftButton, modifiers, home);
        for (int i = 1; i <= steps; ++i) {
            QTest::mouseEvent(QTest::MouseMove, &knob, Qt::NoButton, modifiers,
                              home + by * i / steps);
        }
        QTest::mouseRelease(&knob, Qt::LeftButton, modifiers, home + by);
        return knob.value() - before;
    }
};

// Turns a mouse wheel over the knob's centre by `angleDelta` (120 = one notch, up positive).
void turnWheel(QWidget& widget, int angleDelta, bool inverted = false) {
    const QPointF at(widget.width() / 2.0, widget.height() / 2.0);
    QWheelEvent event(at, widget.mapToGlobal(at), QPoint(), QPoint(0, angleDelta), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, inverted);
    QApplication::sendEvent(&widget, &event);
}

// Test discovery runs this binary while building, outside CTest's environment; without a
// display the QApplication would abort, so default to the offscreen platform before main().
const bool kOffscreenByDefault = [] {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    return true;
}();

bool isWhite(QRgb pixel) {
    return qAlpha(pixel) > 200 && qRed(pixel) > 200 && qGreen(pixel) > 200 && qBlue(pixel) > 200;
}

} // namespace

TEST(AURotaryControl, SettingAValueClampsItAndReportsOnlyRealChanges) {
    CountingKnob k;
    k.knob.setValue(1.5F);
    EXPECT_EQ(k.knob.value(), 1.0F);
    EXPECT_EQ(k.changes, 1);

    k.knob.setValue(1.0F);
    EXPECT_EQ(k.changes, 1) << "setting the value it already has must not call back";

    k.knob.setValue(-3.0F);
    EXPECT_EQ(k.knob.value(), 0.0F);
    EXPECT_EQ(k.changes, 2);

    k.knob.setValue(0.25F);
    EXPECT_EQ(k.knob.value(), 0.25F);
    EXPECT_EQ(k.changes, 3);
}

TEST(AURotaryControl, NotANumberIsReadAsTheLowerBoundAndIsReportedOnce) {
    CountingKnob k;
    k.startAt(0.7F);
    k.knob.setValue(std::nanf(""));
    k.knob.setValue(std::nanf(""));
    EXPECT_EQ(k.knob.value(), 0.0F);
    EXPECT_EQ(k.changes, 1);
}

TEST(AURotaryControl, OverlayTurnsFromMinus160To160DegreesAcrossTheRange) {
    const struct {
        float value;
        double degrees;
    } cases[] = {{0.0F, -160.0}, {0.5F, 0.0}, {1.0F, 160.0}, {0.25F, -80.0}};
    for (const auto& c : cases) {
        AURotaryControl knob(QRectF(0, 0, 80, 80));
        knob.setValue(c.value);
        EXPECT_NEAR(knob.angleForValue(c.value), c.degrees, 1e-4) << "value " << c.value;
        EXPECT_NEAR(knob.overlayLayer.rotationDegrees(), c.degrees, 1e-4) << "value " << c.value;
        EXPECT_NEAR(knob.underlayLayer.rotationDegrees(), 0.0, 1e-9);
    }
}

TEST(AURotaryControl, DrawnFallbackPointerFollowsTheValueOnScreen) {
    // Without artwork the knob is a grey disc with a white pointer; at the middle value the
    // pointer is straight up, at the lowest value it points down and to the left (200 degrees
    // clockwise from up).
    AURotaryControl knob(QRectF(0, 0, 80, 80));
    knob.setValue(0.5F);
    QImage shot = knob.grab().toImage();
    EXPECT_TRUE(isWhite(shot.pixel(40, 12)));
    EXPECT_FALSE(isWhite(shot.pixel(40, 68)));
    EXPECT_GT(qAlpha(shot.pixel(40, 68)), 200) << "the disc fills the knob";
    EXPECT_EQ(qAlpha(shot.pixel(1, 1)), 0) << "the corners stay transparent";

    knob.setValue(0.0F);
    shot = knob.grab().toImage();
    const double a = -160.0 * 3.14159265358979 / 180.0;
    const QPoint tip(static_cast<int>(std::lround(40 + 26 * std::sin(a))),
                     static_cast<int>(std::lround(40 - 26 * std::cos(a))));
    EXPECT_TRUE(isWhite(shot.pixel(tip))) << tip.x() << "," << tip.y();
    EXPECT_FALSE(isWhite(shot.pixel(40, 12)));
}

TEST(AURotaryControl, DragOfTwentyPointsRightOnAnEightyPointKnobTurnsAbout40Degrees) {
    CountingKnob k;
    k.startAt(0.5F);
    k.dragBy(QPoint(20, 0));
    // 20 x 0.70711 / (0.25 x 80) = 0.7071 rad = 40.51 degrees; 0.5 + 40.51 / 320.
    EXPECT_NEAR(k.knob.value(), 0.6266F, 1e-4);
    EXPECT_EQ(k.dragBegins, 1);
    EXPECT_EQ(k.dragEnds, 0);
    EXPECT_GE(k.changes, 1);

    k.release(QPoint(60, 40));
    EXPECT_EQ(k.dragEnds, 1);
    EXPECT_NEAR(k.knob.value(), 0.6266F, 1e-4) << "ending a drag keeps the value";
}

TEST(AURotaryControl, DraggingUpRaisesAndDraggingDownLowersTheValue) {
    const struct {
        QPoint by;
        float expected;
    } cases[] = {
        {{0, -20}, 0.6266F}, // up counts like right
        {{0, 20}, 0.3734F},  // down counts like left
        {{20, 20}, 0.5F},    // right and down cancel out
        {{-10, -10}, 0.5F},  // as do left and up
    };
    for (const auto& c : cases) {
        CountingKnob k;
        k.startAt(0.5F);
        k.dragBy(c.by);
        EXPECT_NEAR(k.knob.value(), c.expected, 1e-4) << c.by.x() << "," << c.by.y();
        k.release(QPoint(40, 40) + c.by);
    }
}

TEST(AURotaryControl, DraggingFarBeyondEitherEndPinsTheValueAtTheBound) {
    const struct {
        QPoint by;
        float expected;
    } cases[] = {{{400, -400}, 1.0F}, {{-400, 400}, 0.0F}, {{1000, 0}, 1.0F}};
    for (const auto& c : cases) {
        CountingKnob k;
        k.startAt(0.5F);
        k.dragBy(c.by, 8);
        EXPECT_EQ(k.knob.value(), c.expected);
        EXPECT_NEAR(k.knob.overlayLayer.rotationDegrees(), c.expected > 0.5F ? 160.0 : -160.0,
                    1e-4);
        // The angle follows the whole translation since the press, so coming back to the
        // starting point restores the starting value however far out the drag went.
        QTest::mouseMove(&k.knob, QPoint(40, 40));
        EXPECT_FLOAT_EQ(k.knob.value(), 0.5F);
        k.release(QPoint(40, 40));
    }
}

TEST(AURotaryControl, EscapeCancelsADragAndRestoresTheStartingValue) {
    CountingKnob k;
    k.startAt(0.3F);
    k.dragBy(QPoint(30, -10));
    ASSERT_NE(k.knob.value(), 0.3F);
    QTest::keyClick(&k.knob, Qt::Key_Escape);
    EXPECT_FLOAT_EQ(k.knob.value(), 0.3F);
    EXPECT_EQ(k.dragEnds, 1);

    // Moving on with the button still down no longer turns the knob, and the release ends
    // nothing more.
    QTest::mouseMove(&k.knob, QPoint(75, 5));
    k.release(QPoint(75, 5));
    EXPECT_FLOAT_EQ(k.knob.value(), 0.3F);
    EXPECT_EQ(k.dragEnds, 1);
}

TEST(AURotaryControl, HidingTheKnobMidDragCancelsTheDrag) {
    CountingKnob k;
    k.startAt(0.6F);
    k.dragBy(QPoint(-25, 0));
    k.knob.hide();
    EXPECT_FLOAT_EQ(k.knob.value(), 0.6F);
    EXPECT_EQ(k.dragEnds, 1);
}

TEST(AURotaryControl, DoubleClickRestoresTheResetValueAndIsSilentWhenAlreadyThere) {
    CountingKnob k;
    k.knob.resetValue = 0.5F;
    k.startAt(0.9F);
    QTest::mouseDClick(&k.knob, Qt::LeftButton, Qt::NoModifier, QPoint(40, 40));
    EXPECT_EQ(k.knob.value(), 0.5F);
    EXPECT_EQ(k.changes, 1);
    EXPECT_EQ(k.dragBegins, 0) << "a double-click is not a drag";

    QTest::mouseDClick(&k.knob, Qt::LeftButton, Qt::NoModifier, QPoint(40, 40));
    EXPECT_EQ(k.changes, 1);
}

TEST(AURotaryControl, LayersAreRenderedAgainAtEveryNewSize) {
    AURotaryControl knob(QRectF(0, 0, 80, 80));
    std::vector<QSizeF> underlayRequests;
    std::vector<QSizeF> overlayRequests;
    const auto solid = [](QColor colour, std::vector<QSizeF>& log) {
        return [colour, &log](double w, double h) {
            log.emplace_back(w, h);
            QImage image(static_cast<int>(w), static_cast<int>(h),
                         QImage::Format_ARGB32_Premultiplied);
            image.fill(colour);
            return image;
        };
    };
    knob.underlayImageProvider = solid(Qt::blue, underlayRequests);
    knob.overlayImageProvider = solid(Qt::transparent, overlayRequests);
    knob.show();
    knob.refreshLayers();
    ASSERT_FALSE(underlayRequests.empty());
    EXPECT_EQ(underlayRequests.back(), QSizeF(80, 80));
    const std::size_t before = underlayRequests.size();
    knob.setGeometry(10, 10, 120, 120);

    ASSERT_GT(underlayRequests.size(), before);
    EXPECT_EQ(underlayRequests.back(), QSizeF(120, 120));
    EXPECT_EQ(overlayRequests.back(), QSizeF(120, 120));
    EXPECT_EQ(knob.underlayLayer.contents.size(), QSize(120, 120));
    EXPECT_EQ(knob.overlayLayer.bounds, QRectF(0, 0, 120, 120));
    EXPECT_EQ(knob.grab().toImage().pixelColor(60, 60), QColor(Qt::blue));

    const std::size_t beforeEmpty = underlayRequests.size();
    knob.resize(0, 0);
    knob.refreshLayers();
    EXPECT_EQ(underlayRequests.size(), beforeEmpty) << "an empty knob asks for no artwork";
}

TEST(AURotaryControl, AClickThatWobblesLessThanTheDragDistanceLeavesTheValue) {
    const int threshold = QApplication::startDragDistance();
    ASSERT_GT(threshold, 2);
    CountingKnob k;
    k.startAt(0.5F);
    QTest::mousePress(&k.knob, Qt::LeftButton, Qt::NoModifier, QPoint(40, 40));
    QTest::mouseMove(&k.knob, QPoint(41, 40));
    QTest::mouseMove(&k.knob, QPoint(41, 39));
    k.release(QPoint(41, 39));
    EXPECT_EQ(k.knob.value(), 0.5F);
    EXPECT_EQ(k.changes, 0);
    EXPECT_EQ(k.dragBegins, 0);

    // Past the drag distance the knob turns by the whole way moved since the press.
    k.dragBy(QPoint(threshold + 4, 0), 1);
    EXPECT_EQ(k.dragBegins, 1);
    EXPECT_GT(k.knob.value(), 0.5F);
    k.release(QPoint(40 + threshold + 4, 40));
}

TEST(AURotaryControl, ShiftDragMovesATenthAsFarAsAPlainDragOfTheSameDistance) {
    const QPoint drags[] = {{20, 0}, {0, -20}, {-30, 0}, {12, -18}, {0, 35}};
    for (const QPoint by : drags) {
        CountingKnob plain;
        plain.startAt(0.5F);
        const float plainTurn = plain.turnBy(by, Qt::NoModifier);
        CountingKnob fine;
        fine.startAt(0.5F);
        const float fineTurn = fine.turnBy(by, Qt::ShiftModifier);
        ASSERT_GT(std::abs(plainTurn), 0.05F) << by.x() << "," << by.y();
        EXPECT_NEAR(fineTurn, plainTurn / 10, 2e-6) << by.x() << "," << by.y();
        EXPECT_EQ(fine.dragBegins, 1);
        EXPECT_EQ(fine.dragEnds, 1);
    }
}

TEST(AURotaryControl, PressingShiftMidDragSlowsOnlyTheRestOfTheDrag) {
    CountingKnob k;
    k.startAt(0.5F);
    QTest::mousePress(&k.knob, Qt::LeftButton, Qt::NoModifier, QPoint(40, 40));
    QTest::mouseMove(&k.knob, QPoint(60, 40));
    const float afterPlain = k.knob.value();
    EXPECT_NEAR(afterPlain, 0.6266F, 1e-4);

    // Shift goes down at (60, 40): the knob does not jump, and the next 20 points count as 2.
    QTest::mouseEvent(QTest::MouseMove, &k.knob, Qt::NoButton, Qt::ShiftModifier, QPoint(60, 40));
    EXPECT_FLOAT_EQ(k.knob.value(), afterPlain);
    QTest::mouseEvent(QTest::MouseMove, &k.knob, Qt::NoButton, Qt::ShiftModifier, QPoint(80, 40));
    // 22 points in all: 0.5 + 22 x 0.70711 / 20 rad = 44.56 degrees -> 0.5 + 44.56 / 320.
    EXPECT_NEAR(k.knob.value(), 0.63925F, 1e-4);

    // Letting Shift go at (80, 40) goes back to full speed from there.
    QTest::mouseMove(&k.knob, QPoint(90, 40));
    EXPECT_NEAR(k.knob.value(), 0.5F + 32 * 0.70711F / 20 * 180 / 3.14159F / 320, 1e-4);
    k.release(QPoint(90, 40));
}

TEST(AURotaryControl, EachWheelNotchStepsTheValueByOneHundredth) {
    const struct {
        float start;
        std::vector<int> deltas; // angle deltas of successive wheel events
        bool inverted;
        float expected;
        int changes;
    } cases[] = {
        {0.5F, {120}, false, 0.5F + 0.01F, 1},
        {0.5F, {-120}, false, 0.5F - 0.01F, 1},
        {0.5F, {240}, false, 0.5F + 0.01F + 0.01F, 2}, // two notches, two steps
        {0.5F, {60, 60}, false, 0.5F + 0.01F, 1},      // half notches add up
        {0.5F, {60, -60, 60}, false, 0.5F, 0},         // a turn back drops the half
        {0.5F, {120}, true, 0.5F - 0.01F, 1},          // inverted scrolling
        {0.995F, {120}, false, 1.0F, 1},               // clamped at the top
        {1.0F, {120, 120}, false, 1.0F, 0},            // nothing left to step
        {0.004F, {-120}, false, 0.0F, 1},              // clamped at the bottom
    };
    for (const auto& c : cases) {
        CountingKnob k;
        k.startAt(c.start);
        for (const int delta : c.deltas) {
            turnWheel(k.knob, delta, c.inverted);
        }
        EXPECT_EQ(k.knob.value(), c.expected) << "from " << c.start << ", " << c.deltas.size()
                                              << " events, first " << c.deltas.front();
        EXPECT_EQ(k.changes, c.changes) << "from " << c.start << ", first " << c.deltas.front();
    }
}

TEST(AURotaryControl, HoveringShowsTheNameAndValueUntilThePointerLeaves) {
    QWidget panel;
    panel.resize(200, 160);
    AURotaryControl knob(QRectF(60, 30, 80, 80), &panel);
    knob.setParameterName(QStringLiteral("Water"));
    knob.setValue(0.62F);
    panel.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
    EXPECT_EQ(knob.visibleCaption(), nullptr);

    QTest::mouseMove(&panel, QPoint(10, 10));
    QTest::mouseMove(&knob, QPoint(40, 40));
    const KnobCaption* caption = knob.visibleCaption();
    ASSERT_NE(caption, nullptr);
    EXPECT_EQ(caption->text(), QStringLiteral("Water 0.62"));
    // It sits in the panel, centred under the knob, over the knob's bottom edge.
    EXPECT_EQ(caption->parentWidget(), &panel);
    EXPECT_EQ(caption->geometry().center().x(), knob.geometry().center().x());
    EXPECT_TRUE(caption->geometry().contains(QPoint(100, 110)));

    // Its text follows the value, and it is drawn in the knob artwork's colours.
    knob.setValue(0.5F);
    EXPECT_EQ(caption->text(), QStringLiteral("Water 0.50"));
    const QImage shot = panel.grab().toImage();
    const QColor plate =
        shot.pixelColor(caption->geometry().left() + 4, caption->geometry().center().y());
    EXPECT_LT(plate.lightness(), 100) << "dark plate";
    bool lightText = false;
    for (int x = caption->geometry().left(); x < caption->geometry().right(); ++x) {
        lightText =
            lightText || shot.pixelColor(x, caption->geometry().center().y()).lightness() > 200;
    }
    EXPECT_TRUE(lightText) << "light lettering";

    QTest::mouseMove(&panel, QPoint(10, 10));
    EXPECT_EQ(knob.visibleCaption(), nullptr);
}

TEST(AURotaryControl, ADragKeepsTheCaptionUpEvenWhenThePointerLeavesTheKnob) {
    QWidget panel;
    panel.resize(200, 160);
    AURotaryControl knob(QRectF(60, 30, 80, 80), &panel);
    knob.setParameterName(QStringLiteral("Air"));
    panel.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));

    QTest::mousePress(&knob, Qt::LeftButton, Qt::NoModifier, QPoint(40, 40));
    QTest::mouseMove(&knob, QPoint(140, 40)); // far to the right, outside the knob
    const KnobCaption* caption = knob.visibleCaption();
    ASSERT_NE(caption, nullptr);
    EXPECT_EQ(caption->text(),
              QStringLiteral("Air ") + AURotaryControl::formattedValue(knob.value()));
    EXPECT_GT(knob.value(), 0.0F);

    QTest::mouseRelease(&knob, Qt::LeftButton, Qt::NoModifier, QPoint(140, 40));
    QTest::mouseMove(&panel, QPoint(5, 150));
    EXPECT_EQ(knob.visibleCaption(), nullptr);
}

TEST(AURotaryControl, AssistiveToolsSeeADialWithTheParameterNameAndValue) {
    CountingKnob k;
    k.knob.setParameterName(QStringLiteral("Chemistry"));
    k.startAt(0.25F);
    QAccessibleInterface* dial = QAccessible::queryAccessibleInterface(&k.knob);
    ASSERT_NE(dial, nullptr);
    EXPECT_EQ(dial->role(), QAccessible::Dial);
    EXPECT_EQ(dial->text(QAccessible::Name), QStringLiteral("Chemistry"));
    EXPECT_EQ(dial->text(QAccessible::Value), QStringLiteral("0.25"));
    QAccessibleValueInterface* value = dial->valueInterface();
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(value->currentValue().toFloat(), 0.25F);
    EXPECT_EQ(value->minimumValue().toFloat(), 0.0F);
    EXPECT_EQ(value->maximumValue().toFloat(), 1.0F);
    EXPECT_EQ(value->minimumStepSize().toFloat(), 0.01F);

    k.knob.setValue(0.75F);
    EXPECT_EQ(value->currentValue().toFloat(), 0.75F);
    EXPECT_EQ(dial->text(QAccessible::Value), QStringLiteral("0.75"));
    // A value set by the tool goes through the knob, so the owner hears of it.
    value->setCurrentValue(0.4F);
    EXPECT_EQ(k.knob.value(), 0.4F);
    EXPECT_EQ(k.changes, 2);
}
