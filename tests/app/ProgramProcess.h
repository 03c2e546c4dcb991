// The desktop program run as a user runs it: its own process, user folders of its own, and no
// audio device to find.
#pragma once

#include <QString>
#include <QTemporaryDir>

#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace wendlethorn::test {

// How the program is started besides its user folders.
struct ProgramStart {
    // The file started (and the program's argv[0]); empty: the build's program.
    std::string program;
    // More environment ("NAME=value"), over this process's own.
    std::vector<std::string> environment;
    // Whether the program is kept from every audio system; false leaves it this process's JACK
    // server (JACK_DEFAULT_SERVER).
    bool withoutAudio = true;
};

class ProgramProcess {
public:
    // Starts the program with XDG_DATA_HOME = folder/data and XDG_CONFIG_HOME = folder/config;
    // standard output and error go to files in folder.
    explicit ProgramProcess(const QString& folder, ProgramStart start = {});
    // Kills the program if it still runs.
    ~ProgramProcess();
    ProgramProcess(const ProgramProcess&) = delete;
    ProgramProcess& operator=(const ProgramProcess&) = delete;

    [[nodiscard]] bool started() const noexcept { return pid_ > 0; }
    [[nodiscard]] pid_t pid() const noexcept { return pid_; }
    // Whether the window has shown within the time: the first-run help check has stored its
    // flag, which it does once the window appears.
    [[nodiscard]] bool waitUntilShown(int milliseconds);
    void signal(int number) const;
    // The status of waitpid once the program has ended within the time; none while it runs.
    [[nodiscard]] std::optional<int> waitForExit(int milliseconds);
    [[nodiscard]] std::string standardOutput() const;
    [[nodiscard]] std::string standardError() const;

private:
    QString folder_;
    pid_t pid_ = -1;
};

} // namespace wendlethorn::test
