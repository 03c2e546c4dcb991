// Parsing of wendlethorn-render's command line: every number strict and range-checked.
#include "cli/RenderOptions.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace wendlethorn::cli {

namespace {

std::optional<double> parseNumber(const std::string& text) {
    if (text.empty()) {
        return std::nullopt;
    }
    char* end = nullptr;
    errno = 0;
    const double v = std::strtod(text.c_str(), &end);
    if (errno != 0 || end != text.c_str() + text.size() || !std::isfinite(v)) {
        return std::nullopt;
    }
    return v;
}

} // namespace

const char* renderUsage() {
    return R"(Usage: wendlethorn-render [options] --out FILE.wav

Renders a preset through the sequencer and the instrument, offline and exactly: the same
arguments always give the same files.

Options:
  --preset NAME|NUMBER|FILE  factory preset by name or number (see --list-presets), or a
                             preset file (it needs a name and a tempo). Default: the first
                             factory preset that plays (preset 0, "Default", is silent). A
                             preset without active nodes renders silence, with a warning.
  --tempo BPM                overrides the preset's tempo. Every tempo is rounded half away
                             from zero and kept within 40-240.
  --bars N                   play N bars after the 1024-frame warm-up (default 8). A bar is
                             eight eighth notes: 240 x rate / tempo frames.
  --seconds S                play S seconds instead (warm-up included).
  --tail SECONDS             keep rendering this long after the sequencer stops, so that the
                             notes and the echo ring out (default 4).
  --sample-rate HZ           8000-768000 (default 48000).
  --block FRAMES             render block size, 1-8192 (default 256).
  --out FILE.wav             stereo 32-bit float WAV of exactly play + tail frames; past
                             the 4 GiB limit of WAV (about 3 h at 48000 Hz) it is RF64.
  --midi FILE.mid            standard MIDI file (format 0, 960 ticks per quarter note) of
                             the notes played: the first step after the warm-up at tick 0,
                             every note-on with its own note-off, no note shorter than a
                             tick, ending at the bar line after the bars played.
  --events FILE.tsv          every MIDI event that reached the instrument, as sent, one
                             per line: sample time, status, data 1, data 2, as decimal
                             integers separated by tabs.
  --quiet                    no progress line (it appears only when standard error is a
                             terminal).
  --list-presets             list the factory presets and exit.
  --help                     show this text and exit.

Files are written whole or not at all. Bad arguments, unknown presets, unreadable or
invalid preset files, an output naming a folder and two outputs naming the same file exit
with status 2, before anything is rendered. Interrupted by SIGINT, SIGTERM or SIGHUP, the
renderer removes its unfinished files and exits with status 130, 143 or 129.
)";
}

ParsedOptions parseRenderOptions(const std::vector<std::string>& args) {
    RenderOptions o;
    auto fail = [](std::string message) { return ParsedOptions{std::nullopt, std::move(message)}; };
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--help" || a == "-h") {
            o.help = true;
            continue;
        }
        if (a == "--list-presets") {
            o.listPresets = true;
            continue;
        }
        if (a == "--quiet" || a == "-q") {
            o.quiet = true;
            continue;
        }
        if (a.rfind("--", 0) != 0) {
            return fail("unexpected argument \"" + a + "\"");
        }
        if (i + 1 >= args.size()) {
            return fail(a + " needs a value");
        }
        const std::string& v = args[++i];
        const std::optional<double> n = parseNumber(v);
        auto number = [&](double lo, double hi) -> std::optional<double> {
            if (!n || *n < lo || *n > hi) {
                return std::nullopt;
            }
            return n;
        };
        if (a == "--preset") {
            o.preset = v;
        } else if (a == "--out") {
            o.out = v;
        } else if (a == "--midi") {
            o.midi = v;
        } else if (a == "--events") {
            o.events = v;
        } else if (a == "--tempo") {
            if (!(o.tempo = number(1e-9, 1e6))) {
                return fail("--tempo needs a positive number of beats per minute, not \"" + v +
                            "\"");
            }
        } else if (a == "--bars") {
            if (!(o.bars = number(0.0, 100000.0))) {
                return fail("--bars needs a number from 0 to 100000, not \"" + v + "\"");
            }
        } else if (a == "--seconds") {
            if (!(o.seconds = number(0.0, 86400.0))) {
                return fail("--seconds needs a number from 0 to 86400, not \"" + v + "\"");
            }
        } else if (a == "--tail") {
            const auto t = number(0.0, 3600.0);
            if (!t) {
                return fail("--tail needs a number of seconds from 0 to 3600, not \"" + v + "\"");
            }
            o.tailSeconds = *t;
        } else if (a == "--sample-rate") {
            const auto r = number(8000.0, 768000.0);
            if (!r) {
                return fail("--sample-rate needs a rate from 8000 to 768000 Hz, not \"" + v + "\"");
            }
            o.sampleRate = *r;
        } else if (a == "--block") {
            const auto b = number(1.0, 8192.0);
            if (!b || std::floor(*b) != *b) {
                return fail("--block needs a whole number of frames from 1 to 8192, not \"" + v +
                            "\"");
            }
            o.block = static_cast<std::int64_t>(*b);
        } else {
            return fail("unknown option " + a);
        }
    }
    if (o.bars && o.seconds) {
        return fail("give either --bars or --seconds, not both");
    }
    if (!o.help && !o.listPresets && o.out.empty()) {
        return fail("--out FILE.wav is required");
    }
    return ParsedOptions{o, {}};
}

} // namespace wendlethorn::cli
