// The progress line: on a terminal while rendering, never on a pipe or a file, never with
// --quiet.
#include "RenderCommandFixture.h"

#include <pty.h>

#include <cerrno>

namespace {

// Runs the renderer with its standard output and error on a new pseudo-terminal and returns
// everything it wrote there.
std::string runOnTerminal(const std::vector<std::string>& words, int& status) {
    std::vector<std::string> argvStrings{WENDLETHORN_RENDER_BINARY};
    argvStrings.insert(argvStrings.end(), words.begin(), words.end());
    std::vector<char*> argv;
    for (std::string& s : argvStrings) {
        argv.push_back(s.data());
    }
    argv.push_back(nullptr);
    int master = -1;
    const pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
    if (pid == 0) {
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    std::string text;
    if (pid < 0) {
        status = -1;
        return text;
    }
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(master, buffer, sizeof buffer);
        if (n > 0) {
            text.append(buffer, static_cast<std::size_t>(n));
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            break; // EIO once the child has closed the terminal
        }
    }
    ::close(master);
    int wstatus = 0;
    ::waitpid(pid, &wstatus, 0);
    status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
    return text;
}

} // namespace

TEST_F(RenderCommand, ProgressAppearsOnATerminalOnly) {
    struct Case {
        const char* name;
        bool terminal;
        bool quiet;
        bool progress;
    };
    for (const Case& c : {Case{"terminal", true, false, true}, Case{"quiet", true, true, false},
                          Case{"file", false, false, false}}) {
        SCOPED_TRACE(c.name);
        const std::string wav = path(std::string(c.name) + ".wav");
        std::string shown;
        int status = -1;
        if (c.terminal) {
            std::vector<std::string> words{"--preset", "2", "--seconds", "20", "--out", wav};
            if (c.quiet) {
                words.push_back("--quiet");
            }
            shown = runOnTerminal(words, status);
        } else {
            status = run("--preset 2 --seconds 20 --out " + wav);
            shown = slurp("stderr") + slurp("stdout");
        }
        ASSERT_EQ(status, 0) << shown;
        for (const char* part : {"100%", " of 0:24.0 audio", "x real time", "ETA 0:00"}) {
            EXPECT_EQ(shown.find(part) != std::string::npos, c.progress) << part << "\n" << shown;
        }
        EXPECT_EQ(shown.find("\r[") != std::string::npos, c.progress) << "redrawn in place";
        EXPECT_NE(shown.find("notes, peak"), std::string::npos) << "the summary always";
    }
}
