// wendlethorn-render: renders a preset offline to WAV (and MIDI) files.
#include "cli/RenderOptions.h"
#include "cli/RenderProgress.h"
#include "render/OfflineRender.h"
#include "render/PartialFileRegistry.h"
#include "wendlethorn/Version.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace {

using wendlethorn::render::PartialFileRegistry;

// The signal that ended the render, 0 for none; and whether the progress line is open (an
// interruption's message then starts on a line of its own).
std::atomic<int> stopSignal{0};
std::atomic<bool> progressLineOpen{false};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free,
              "a signal handler may only touch lock-free atomics");

constexpr std::string_view kInterrupted = "wendlethorn-render: interrupted, no file written\n";

// A failed write to standard error cannot be reported anywhere: its result is looked at only to
// satisfy write's unused-result warning (a cast to void does not, under _FORTIFY_SOURCE).
void writeInterrupted() noexcept {
    if (progressLineOpen.load(std::memory_order_relaxed)) {
        if (::write(STDERR_FILENO, "\n", 1) < 0) {
            return;
        }
    }
    if (::write(STDERR_FILENO, kInterrupted.data(), kInterrupted.size()) < 0) {
        return;
    }
}

// A signal that ends a process: the unfinished files go and the renderer exits with 128 + the
// signal's number. Only async-signal-safe calls: atomics, unlink, write, _exit. Once the
// finished files are being moved into place the render has done its work, and the signal is
// let go (the renderer exits as usual a moment later).
extern "C" void stopOnSignal(int signal) {
    const int savedErrno = errno;
    if (PartialFileRegistry::removeAll()) {
        stopSignal.store(signal, std::memory_order_relaxed);
        writeInterrupted();
        ::_exit(128 + signal);
    }
    errno = savedErrno;
}

// A fault (or an abort): the unfinished files go, then the signal does what it does by default
// (a core dump where one is wanted).
extern "C" void removeFilesOnFault(int signal) {
    PartialFileRegistry::removeAllNow();
    struct sigaction defaults {};
    defaults.sa_handler = SIG_DFL;
    sigemptyset(&defaults.sa_mask);
    sigaction(signal, &defaults, nullptr);
    ::raise(signal); // delivered when the handler returns
}

// Every signal whose default action ends the process, except SIGKILL and SIGSTOP which cannot
// be caught. A signal the caller chose to ignore (nohup, a background job) stays ignored.
void installStopHandlers() {
    std::vector<int> stops{SIGINT,  SIGTERM,   SIGHUP,  SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM,
                           SIGPIPE, SIGVTALRM, SIGPROF, SIGXCPU, SIGXFSZ, SIGIO,   SIGPWR};
#ifdef SIGSTKFLT
    stops.push_back(SIGSTKFLT);
#endif
    for (int s = SIGRTMIN; s <= SIGRTMAX; ++s) {
        stops.push_back(s);
    }
    const std::vector<int> faults{SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS};
    const auto install = [](int signal, void (*handler)(int)) {
        struct sigaction action {};
        action.sa_handler = handler;
        sigfillset(&action.sa_mask); // one handler at a time
        struct sigaction previous {};
        if (sigaction(signal, nullptr, &previous) == 0 && previous.sa_handler != SIG_IGN) {
            sigaction(signal, &action, nullptr);
        }
    };
    for (const int signal : stops) {
        install(signal, stopOnSignal);
    }
    for (const int signal : faults) {
        install(signal, removeFilesOnFault);
    }
}

// Redraws the progress line at most ten times a second, and once more at the end.
class ProgressDisplay {
public:
    ProgressDisplay(bool enabled, double sampleRate) : enabled_(enabled), sampleRate_(sampleRate) {}

    void update(std::int64_t done, std::int64_t total) {
        if (!enabled_) {
            return;
        }
        const auto now = std::chrono::steady_clock::now();
        if (shown_ && done < total && now - lastShown_ < std::chrono::milliseconds(100)) {
            return;
        }
        if (shown_ && done == lastDone_) {
            return;
        }
        const std::chrono::duration<double> elapsed = now - start_;
        const std::string line =
            wendlethorn::cli::progressLine(done, total, sampleRate_, elapsed.count());
        std::fprintf(stderr, "\r%s\033[K", line.c_str());
        std::fflush(stderr);
        shown_ = true;
        progressLineOpen.store(true, std::memory_order_relaxed);
        lastShown_ = now;
        lastDone_ = done;
    }

    // Ends the line, so that what follows starts on a line of its own.
    void finish() {
        if (shown_) {
            std::fputs("\n", stderr);
            shown_ = false;
            progressLineOpen.store(false, std::memory_order_relaxed);
        }
    }

private:
    bool enabled_;
    double sampleRate_;
    bool shown_ = false;
    std::int64_t lastDone_ = -1;
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point lastShown_{};
};

} // namespace

int main(int argc, char** argv) {
    using namespace wendlethorn::cli;
    using namespace wendlethorn::render;
    installStopHandlers();
    const std::vector<std::string> args(argv + 1, argv + argc);
    const ParsedOptions parsed = parseRenderOptions(args);
    if (!parsed.options) {
        std::fprintf(stderr, "wendlethorn-render: %s\nTry 'wendlethorn-render --help'.\n",
                     parsed.error.c_str());
        return 2;
    }
    const RenderOptions& options = *parsed.options;
    if (options.help) {
        std::fputs(renderUsage(), stdout);
        return 0;
    }
    if (options.version) {
        std::printf("wendlethorn-render %s\n", wendlethorn::kVersionString);
        return 0;
    }
    if (options.listPresets) {
        std::fputs(factoryPresetTable().c_str(), stdout);
        return 0;
    }

    ProgressDisplay display(!options.quiet && ::isatty(STDERR_FILENO) != 0, options.sampleRate);
    RenderObserver observer;
    observer.warning = [&display](const std::string& message) {
        display.finish();
        std::fprintf(stderr, "wendlethorn-render: warning: %s\n", message.c_str());
    };
    observer.progress = [&display](std::int64_t done, std::int64_t total) {
        display.update(done, total);
        return true;
    };
    const RenderOutcome outcome = renderToFiles(options, observer);
    display.finish();
    if (!outcome.summary) {
        if (outcome.failure.cancelled) {
            // A handler on another thread is removing the files and ends the process.
            const int signal = stopSignal.load(std::memory_order_relaxed);
            return 128 + (signal != 0 ? signal : SIGTERM);
        }
        std::fprintf(stderr, "wendlethorn-render: %s\n", outcome.failure.message.c_str());
        return outcome.failure.exitStatus;
    }
    const RenderSummary& s = *outcome.summary;
    const double seconds = static_cast<double>(s.playFrames + s.tailFrames) / options.sampleRate;
    const double peakDb =
        s.peak > 0.0F ? 20.0 * std::log10(static_cast<double>(s.peak)) : -INFINITY;
    std::fprintf(stderr, "%s: \"%s\" at %g BPM, %.3f s, %lld notes, peak %.1f dBFS%s\n",
                 options.out.c_str(), s.presetName.c_str(), s.tempo, seconds,
                 static_cast<long long>(s.notes), peakDb, s.rf64 ? ", RF64" : "");
    return 0;
}
