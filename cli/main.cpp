// wendlethorn-render: renders a preset offline to WAV (and MIDI) files.
#include "cli/OfflineRender.h"
#include "cli/RenderOptions.h"

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    using namespace wendlethorn::cli;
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
        std::fputs(factoryPresetList().c_str(), stdout);
        return 0;
    }

    const bool terminal = ::isatty(STDERR_FILENO) != 0;
    int shown = -1;
    const auto progress = [&](double fraction) {
        const int percent = static_cast<int>(fraction * 100.0);
        if (!terminal || percent == shown)
            return;
        shown = percent;
        const int filled = percent * 40 / 100;
        std::fprintf(stderr, "\r[%s%s] %3d%%", std::string(filled, '#').c_str(),
                     std::string(40 - filled, ' ').c_str(), percent);
    };
    const RenderOutcome outcome = renderToFiles(options, progress);
    if (terminal && shown >= 0)
        std::fputs("\n", stderr);
    if (!outcome.summary) {
        std::fprintf(stderr, "wendlethorn-render: %s\n", outcome.failure.message.c_str());
        return outcome.failure.exitStatus;
    }
    const RenderSummary& s = *outcome.summary;
    const double seconds = static_cast<double>(s.playFrames + s.tailFrames) / options.sampleRate;
    const double peakDb =
        s.peak > 0.0F ? 20.0 * std::log10(static_cast<double>(s.peak)) : -INFINITY;
    std::fprintf(stderr, "%s: \"%s\" at %g BPM, %.3f s, %lld notes, peak %.1f dBFS\n",
                 options.out.c_str(), s.presetName.c_str(), s.tempo, seconds,
                 static_cast<long long>(s.notes), peakDb);
    return 0;
}
