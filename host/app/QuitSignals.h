// Ending the desktop program from outside: SIGINT (Ctrl-C), SIGTERM and SIGHUP (logging out, a
// closed terminal) quit it the way "Quit Wendlethorn" does, so every note is ended on every
// output and the session is written.
#pragma once

#include <QObject>

class QSocketNotifier;

namespace wendlethorn::host {

// Main thread; one per process. The handlers only write a byte into a pipe, which the main
// loop reads and answers by asking the application to quit. A second signal of the same kind
// ends the process at once (the handlers reset themselves), for a quit that does not finish.
class QuitSignals : public QObject {
    Q_OBJECT

public:
    explicit QuitSignals(QObject* parent = nullptr);
    // Puts the default handlers back and closes the pipe.
    ~QuitSignals() override;
    QuitSignals(const QuitSignals&) = delete;
    QuitSignals& operator=(const QuitSignals&) = delete;

    // Whether the handlers are in place (the pipe could be made).
    [[nodiscard]] bool installed() const noexcept { return notifier_ != nullptr; }

private:
    void signalled();

    QSocketNotifier* notifier_ = nullptr;
};

} // namespace wendlethorn::host
