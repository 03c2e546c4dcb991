// The desktop program in a process of its own.
#include "ProgramProcess.h"

#include <QDir>
#include <QFile>
#include <QTest>

#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// Starts the desktop program with posix_spawn in an environment arranged around one folder, then
// follows it from outside through the files it writes there and through waitpid. The constructor
// prepares the folder, builds the variables and keeps the process id. A failed start leaves the id
// at -1, which signal, waitForExit and the destructor take as no process. Once waitForExit has
// collected the status it sets the id back to -1, since the system may then give the number to
// another process.
extern char** environ;

namespace wendlethorn::test {

namespace {

[[nodiscard]] std::string fileText(const QString& path) {
    QFile file(path);
    // A file that does not exist yet reads as empty text, so callers can poll before the program
    // has written it.
    return file.open(QIODevice::ReadOnly) ? file.readAll().toStdString() : std::string();
}

} // namespace

ProgramProcess::ProgramProcess(const QString& folder, ProgramStart start) : folder_(folder) {
    QDir().mkpath(folder + QStringLiteral("/runtime"));
    // The XDG rules want a runtime directory that only its owner can enter, mode 0700.
    QFile::setPermissions(folder + QStringLiteral("/runtime"),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QFile alsaConfig(folder + QStringLiteral("/alsa.conf"));
    (void)alsaConfig.open(QIODevice::WriteOnly);
    alsaConfig.close();

    const std::string base = folder.toStdString();
    std::vector<std::string> variables = {
        "XDG_DATA_HOME=" + base + "/data",
        "XDG_CONFIG_HOME=" + base + "/config",
        "XDG_RUNTIME_DIR=" + base + "/runtime",
        "JACK_NO_START_SERVER=1",
        "PULSE_SERVER=unix:/nonexistent/pulse",
        "ALSA_CONFIG_PATH=" + base + "/alsa.conf",
        "QT_QPA_PLATFORM=offscreen",
    };
    // No JACK server, PulseAudio or ALSA device to be found, whatever this machine has.
    if (start.withoutAudio) {
        variables.emplace_back("JACK_DEFAULT_SERVER=wendlethorn-no-such-server");
    }
    variables.insert(variables.end(), start.environment.begin(), start.environment.end());
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        const std::string name = entry.substr(0, entry.find('='));
        bool replaced = false;
        for (const std::string& v : variables) {
            // The equals sign is part of the comparison, so an inherited variable called QT is not
            // mistaken for QT_QPA_PLATFORM.
            replaced = replaced || v.compare(0, name.size() + 1, name + "=") == 0;
        }
        if (!replaced) {
            variables.push_back(entry);
        }
    }
    // The pointers refer to the strings in `variables`, so nothing may be added there from here
    // on: a growing vector would move them.
    std::vector<char*> envp;
    for (std::string& v : variables) {
        envp.push_back(v.data());
    }
    envp.push_back(nullptr);

    std::string program = start.program.empty() ? WENDLETHORN_HOST_PROGRAM : start.program;
    char* argv[] = {program.data(), nullptr};
    const std::string out = base + "/stdout.txt";
    const std::string err = base + "/stderr.txt";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, envp.data()) != 0) {
        pid_ = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
}

ProgramProcess::~ProgramProcess() {
    // The check matters because kill with -1 signals every process the user may reach. Waiting
    // after SIGKILL leaves no zombie behind.
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
}

bool ProgramProcess::waitUntilShown(int milliseconds) {
    const QString settings = folder_ + QStringLiteral("/config/Hollowmere/Wendlethorn.conf");
    return QTest::qWaitFor(
        [&] {
            return fileText(settings).find("WendlethornHasShownHelpMac=true") != std::string::npos;
        },
        milliseconds);
}

void ProgramProcess::signal(int number) const {
    if (pid_ > 0) {
        ::kill(pid_, number);
    }
}

std::optional<int> ProgramProcess::waitForExit(int milliseconds) {
    std::optional<int> ended;
    (void)QTest::qWaitFor(
        [&] {
            int status = 0;
            // With WNOHANG waitpid returns 0 while the child runs, so only a child that has ended
            // matches.
            if (pid_ > 0 && ::waitpid(pid_, &status, WNOHANG) == pid_) {
                ended = status;
                pid_ = -1;
            }
            return ended.has_value();
        },
        milliseconds);
    return ended;
}

std::string ProgramProcess::standardOutput() const {
    return fileText(folder_ + QStringLiteral("/stdout.txt"));
}

std::string ProgramProcess::standardError() const {
    return fileText(folder_ + QStringLiteral("/stderr.txt"));
}

} // namespace wendlethorn::test
