// Knob behaviour through real mouse and key events: values, angles, drags, reset, layers.
#include "editors/instrument/AURotaryControl.h"

#include <QApplication>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using wendlethorn::AURotaryControl;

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
};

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
