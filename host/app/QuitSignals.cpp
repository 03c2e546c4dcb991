// The quit signals through a self-pipe.
#include "host/app/QuitSignals.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace wendlethorn::host {

namespace {

constexpr std::array<int, 3> kQuitSignals{SIGINT, SIGTERM, SIGHUP};

// The pipe's two ends; -1 while no QuitSignals exists. Read by the handlers.
int pipeRead = -1;
std::atomic<int> pipeWrite{-1};
static_assert(std::atomic<int>::is_always_lock_free, "read in a signal handler");

// Signal context: one byte into the pipe (a full pipe already holds a request), nothing else.
extern "C" void onQuitSignal(int /*signal*/) {
    const int saved = errno;
    const int fd = pipeWrite.load(std::memory_order_relaxed);
    if (fd >= 0) {
        const char byte = 1;
        // A full pipe already holds a request: a failed write needs nothing more.
        if (::write(fd, &byte, 1) < 0) {
            errno = saved;
        }
    }
    errno = saved;
}

} // namespace

QuitSignals::QuitSignals(QObject* parent) : QObject(parent) {
    int ends[2] = {-1, -1};
    if (pipeRead >= 0 || ::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) {
        return;
    }
    pipeRead = ends[0];
    pipeWrite.store(ends[1], std::memory_order_relaxed);
    notifier_ = new QSocketNotifier(pipeRead, QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &QuitSignals::signalled);
    struct sigaction action {};
    action.sa_handler = &onQuitSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART | SA_RESETHAND;
    for (const int signal : kQuitSignals) {
        ::sigaction(signal, &action, nullptr);
    }
}

QuitSignals::~QuitSignals() {
    if (notifier_ == nullptr) {
        return;
    }
    for (const int signal : kQuitSignals) {
        std::signal(signal, SIG_DFL);
    }
    const int writeEnd = pipeWrite.exchange(-1, std::memory_order_relaxed);
    ::close(writeEnd);
    ::close(pipeRead);
    pipeRead = -1;
}

void QuitSignals::signalled() {
    std::array<char, 64> drained{};
    while (::read(pipeRead, drained.data(), drained.size()) > 0) {
    }
    QCoreApplication::quit();
}

} // namespace wendlethorn::host
