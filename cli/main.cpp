// wendlethorn-render: renders a preset offline to WAV (and MIDI) files.
#include "cli/OfflineRender.h"
#include "cli/RenderOptions.h"
#include "cli/RenderProgress.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// The signal that asked the render to stop, 0 for none. The handler only stores it; the render
// loop reads it after every block, stops, and leaves no unfinished file behind.
std::atomic<int> stopSignal{0};
static_assert(std::atomic<int>::is_always_lock_free,
              "a signal handler may only touch lock-free atomics");

extern "C" void requestStop(int signal) {
    stopSignal.store(signal, std::memory_order_relaxed);
}

// A signal the caller chose to ignore (nohup, a background job) stays ignored.
void installStopHandlers() {
    struct sigaction action {};
    action.sa_handler = requestStop;
    sigemptyset(&action.sa_mask);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction previous {};
        if (sigaction(signal, nullptr, &previous) == 0 && previous.sa_handler != SIG_IGN) {
            sigaction(signal, &action, nullptr);
        }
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
        lastShown_ = now;
        lastDone_ = done;
    }

    // Ends the line, so that what follows starts on a line of its own.
    void finish() {
        if (shown_) {
            std::fputs("\n", stderr);
            shown_ = false;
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
        if (stopSignal.load(std::memory_order_relaxed) != 0) {
            return false;
        }
        display.update(done, total);
        return true;
    };
    const RenderOutcome outcome = renderToFiles(options, observer);
    display.finish();
    if (!outcome.summary) {
        if (outcome.failure.cancelled) {
            const int signal = stopSignal.load(std::memory_order_relaxed);
            std::fprintf(stderr, "wendlethorn-render: interrupted, no file written\n");
            return 128 + signal;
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
