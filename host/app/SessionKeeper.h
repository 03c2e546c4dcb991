// The desktop program's last session: brought back at start, kept on disk a few seconds after
// every change and at quit, so that quitting, a crash or a power cut loses at most those seconds.
#pragma once

#include "host/app/HousekeepingTimer.h"
#include "presets/SessionFile.h"

#include <QObject>
#include <QTimer>

#include <filesystem>
#include <optional>
#include <string>

namespace wendlethorn::host {

class HostViewController;

// Main thread only. Owned by the controller (a child QObject). Does nothing until restore() has
// run, so that a program whose plug-ins never came up leaves the last session as it was.
// Under a session manager (HostServices::managedSessionFile) it keeps the manager's file
// instead, writes it only in save(), and reports whether the program differs from it.
class SessionKeeper : public QObject {
    Q_OBJECT

public:
    // How often what a session holds is compared with what was last written.
    static constexpr int kCheckMilliseconds = 250;
    // A change is on disk at most this long after it was made (plus one check).
    static constexpr int kWriteDelayMilliseconds = 2000;

    explicit SessionKeeper(HostViewController& host);
    ~SessionKeeper() override;

    // Once the plug-ins are wired: reads the session file and puts it on screen. A missing file
    // leaves Default; a file that cannot be read is set aside (renamed) with one line on
    // standard error, and the program starts on Default. Then watches for changes.
    void restore();
    // Writes the session now when it differs from what the file holds (at quit); nothing under
    // a session manager, which decides itself whether a session is kept.
    void writeNow();
    // Writes the session now, whatever the file holds (a session manager's save). Returns the
    // file written.
    [[nodiscard]] presets::Result<std::filesystem::path> save();

    // What a session file would hold now.
    [[nodiscard]] presets::Session current() const;
    // The file, or none without a home folder.
    [[nodiscard]] const std::optional<std::filesystem::path>& file() const noexcept {
        return file_;
    }
    // Whether a change waits to be written.
    [[nodiscard]] bool writePending() const noexcept { return writeTimer_.isActive(); }
    // Whether the file is the session manager's, written only on request.
    [[nodiscard]] bool managed() const noexcept { return managed_; }
    // Whether restore() has run.
    [[nodiscard]] bool restored() const noexcept { return active_; }
    // Compares every kCheckMilliseconds from restore() on.
    [[nodiscard]] HousekeepingTimer& checkTimer() noexcept { return checkTimer_; }
    // Why restore() could not read the file, when it could not.
    [[nodiscard]] const std::optional<std::string>& restoreProblem() const noexcept {
        return restoreProblem_;
    }

signals:
    // Under a session manager: the program now differs from the file (or, false, no longer
    // does, after a save or an edit taken back).
    void dirtyChanged(bool dirty);

private:
    void apply(const presets::Session& session);
    void check();

    HostViewController& host_;
    std::optional<std::filesystem::path> file_;
    std::optional<presets::Session> written_;
    std::optional<std::string> restoreProblem_;
    bool managed_ = false;
    bool dirty_ = false;
    bool active_ = false;
    HousekeepingTimer checkTimer_{kCheckMilliseconds};
    QTimer writeTimer_;
};

} // namespace wendlethorn::host
