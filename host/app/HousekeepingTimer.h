// A repeating timer for main-thread housekeeping that shares the wakes of a faster timer.
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

namespace wendlethorn::host {

// Main thread only. Fires about every interval, as a QTimer would, but whenever the main
// thread is awake anyway within kEarlyMilliseconds before it is due (a faster timer's
// timeout, reported through awake(): the sequencer editor's tick, sixty times a second while
// a pattern plays), it fires there and then instead of waking the thread on its own. Each
// wake of an otherwise idle thread costs more than the little work these timers do.
class HousekeepingTimer : public QObject {
    Q_OBJECT

public:
    // How much earlier than due a shared wake may fire the timer: more than one display frame,
    // so that a tick at the display's rate always finds it due.
    static constexpr int kEarlyMilliseconds = 20;

    HousekeepingTimer(int intervalMilliseconds, QObject* parent = nullptr);

    void start();
    void stop();
    [[nodiscard]] bool isActive() const noexcept { return active_; }
    [[nodiscard]] int interval() const noexcept { return interval_; }

    // The main thread is awake for something else: fires now if due within kEarlyMilliseconds.
    void awake();

signals:
    void timeout();

private:
    void fire();

    int interval_;
    bool active_ = false;
    QElapsedTimer clock_;
    // Milliseconds on clock_ when the timer is next due.
    qint64 due_ = 0;
    // The timer's own wake, for when no other comes in time.
    QTimer own_;
};

} // namespace wendlethorn::host
