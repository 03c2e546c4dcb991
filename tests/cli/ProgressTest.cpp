// The progress line: on a terminal while rendering, never on a pipe or a file, never with
// --quiet.
#include "RenderCommandFixture.h"

#include <pty.h>

#include <cerrno>
#include <cstdio>

namespace {

// Runs the renderer with its standard output and error on a new pseudo-terminal and returns
// everything it wrote there.
std::string runOnTerminal(const std::vector<std::string>& words, int& status) {
    // The argument vector is built before the fork, so the child has only execv left to call and
    // allocates nothing itself.
    RendererArgv argv(words);
    int master = -1;
    const pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
    // In the child forkpty returns 0, with the terminal already on its standard streams. Should
    // execv fail, _exit ends the copy at once, without running the test program's exit handlers or
    // flushing its buffers a second time.
    if (pid == 0) {
        ::execv(argv.program(), argv.data());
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
    // The wait comes only after reading to the end: a child blocked on a full terminal buffer
    // would never exit if nobody read from it.
    int wstatus = 0;
    ::waitpid(pid, &wstatus, 0);
    // A child ended by a signal gives -1, which no normal exit status (0 to 255) can equal.
    status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
    return text;
}

} // namespace

TEST_F(RenderCommand, ProgressAppearsOnATerminalOnly) {
    enum class Stderr { terminal, pipe, file };
    struct Case {
        const char* name;
        Stderr stderrIs;
        bool quiet;
        bool progress;
    };
    for (const Case& c :
         {Case{"terminal", Stderr::terminal, false, true},
          Case{"quiet", Stderr::terminal, true, false}, Case{"pipe", Stderr::pipe, false, false},
          Case{"file", Stderr::file, false, false}}) {
        SCOPED_TRACE(c.name);
        const std::string args = "--preset 2 --seconds 20 --out " +
                                 path(std::string(c.name) + ".wav") + (c.quiet ? " --quiet" : "");
        std::string shown;
        int status = -1;
        if (c.stderrIs == Stderr::terminal) {
            // No shell is involved here, so the words are split at blanks; the folder's path must
            // therefore contain none.
            std::istringstream in(args);
            std::vector<std::string> words;
            for (std::string w; in >> w;) {
                words.push_back(w);
            }
            shown = runOnTerminal(words, status);
        } else if (c.stderrIs == Stderr::pipe) {
            // popen captures standard output alone, so 2>&1 brings the progress and the summary
            // into the same pipe.
            FILE* pipe = ::popen(
                (std::string(WENDLETHORN_RENDER_BINARY) + " " + args + " 2>&1").c_str(), "r");
            ASSERT_NE(pipe, nullptr);
            char buffer[4096];
            for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
                shown.append(buffer, n);
            }
            const int wstatus = ::pclose(pipe);
            status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
        } else {
            status = run(args);
            shown = slurp("stderr") + slurp("stdout");
        }
        ASSERT_EQ(status, 0) << shown;
        // The total is 20 s asked for plus the 4 s default tail, hence 0:24.0. Comparing with
        // c.progress checks presence in the first case and absence in the other three.
        for (const char* part : {"100%", " of 0:24.0 audio", "x real time", "ETA 0:00"}) {
            EXPECT_EQ(shown.find(part) != std::string::npos, c.progress) << part << "\n" << shown;
        }
        EXPECT_EQ(shown.find("\r[") != std::string::npos, c.progress) << "redrawn in place";
        EXPECT_NE(shown.find("notes, peak"), std::string::npos) << "the summary always";
    }
}
