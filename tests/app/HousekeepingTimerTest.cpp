// The housekeeping timer fires on its own when nothing else wakes the main thread, and inside
// another timer's wake when one comes shortly before it is due.
#include "host/app/HousekeepingTimer.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace wendlethorn::test {
namespace {

using host::HousekeepingTimer;

constexpr int kInterval = 1000;

// Waits without running the event loop, so that the timer's own wake cannot come.
void sleepUntil(const QElapsedTimer& clock, qint64 milliseconds) {
    while (clock.elapsed() < milliseconds) {
        QTest::qSleep(1);
    }
}

TEST(HousekeepingTimer, FiresOnItsOwnWhenNothingElseWakesTheThread) {
    HousekeepingTimer timer(50);
    QSignalSpy fired(&timer, &HousekeepingTimer::timeout);
    timer.start();
    EXPECT_TRUE(fired.wait(5000));
    EXPECT_TRUE(fired.wait(5000)) << "it repeats";
    timer.stop();
    EXPECT_FALSE(timer.isActive());
    EXPECT_FALSE(fired.wait(200)) << "stopped";
}

TEST(HousekeepingTimer, AnotherWakeShortlyBeforeItIsDueFiresItThere) {
    HousekeepingTimer timer(kInterval);
    QSignalSpy fired(&timer, &HousekeepingTimer::timeout);
    QElapsedTimer clock;
    clock.start();
    timer.start();

    timer.awake();
    EXPECT_EQ(fired.count(), 0) << "a wake long before it is due leaves it alone";

    sleepUntil(clock, kInterval - HousekeepingTimer::kEarlyMilliseconds / 2);
    timer.awake();
    EXPECT_EQ(fired.count(), 1) << "a wake within the early margin fires it at once";

    timer.awake();
    EXPECT_EQ(fired.count(), 1) << "the next one is a whole interval later";
    QTest::qWait(kInterval / 4);
    EXPECT_EQ(fired.count(), 1) << "its own wake moved on with it";
}

TEST(HousekeepingTimer, AStoppedTimerIgnoresWakes) {
    HousekeepingTimer timer(10);
    QSignalSpy fired(&timer, &HousekeepingTimer::timeout);
    QElapsedTimer clock;
    clock.start();
    timer.awake();
    timer.start();
    timer.stop();
    sleepUntil(clock, 50);
    timer.awake();
    EXPECT_EQ(fired.count(), 0);
}

} // namespace
} // namespace wendlethorn::test
