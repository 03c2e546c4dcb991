// A repeating timer for main-thread housekeeping that shares the wakes of a faster timer.
#include "host/app/HousekeepingTimer.h"

namespace wendlethorn::host {

HousekeepingTimer::HousekeepingTimer(int intervalMilliseconds, QObject* parent)
    : QObject(parent), interval_(intervalMilliseconds) {
    own_.setSingleShot(true);
    // A coarse timer may come a little early, before the shared wake that would have taken it.
    own_.setTimerType(Qt::PreciseTimer);
    connect(&own_, &QTimer::timeout, this, &HousekeepingTimer::fire);
}

void HousekeepingTimer::start() {
    active_ = true;
    clock_.start();
    due_ = interval_;
    own_.start(interval_);
}

void HousekeepingTimer::stop() {
    active_ = false;
    own_.stop();
}

void HousekeepingTimer::awake() {
    if (active_ && clock_.elapsed() >= due_ - kEarlyMilliseconds) {
        fire();
    }
}

void HousekeepingTimer::fire() {
    // The next one is due an interval after this one, however early or late this one came.
    due_ = clock_.elapsed() + interval_;
    own_.start(interval_);
    emit timeout();
}

} // namespace wendlethorn::host
