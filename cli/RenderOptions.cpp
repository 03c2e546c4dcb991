// Parsing of wendlethorn-render's command line: every number strict and range-checked.
#include "cli/RenderOptions.h"

#include "common/SeedCode.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <set>
#include <string_view>

namespace wendlethorn::cli {

namespace {

// A number written in decimal: an optional minus sign, digits, and an optional point with
// digits after it ("120", "0.5", "-4"). No blanks, no plus sign, no exponent, no hexadecimal,
// no "inf" or "nan": what a user types is read as written or refused.
std::optional<double> parseNumber(std::string_view text) {
    // The sign is taken off only for the check of the digits; from_chars below reads the whole
    // text, sign included. The test for empty text comes first because front() needs a character.
    std::string_view digits = text.substr(!text.empty() && text.front() == '-' ? 1 : 0);
    const std::size_t point = digits.find('.');
    // Without a point, find returns npos and substr then takes everything, so "120" is all whole
    // part.
    const std::string_view whole = digits.substr(0, point);
    const std::string_view fraction =
        point == std::string_view::npos ? std::string_view() : digits.substr(point + 1);
    const auto allDigits = [](std::string_view s) {
        return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    // allDigits is true for an empty string, so emptiness is tested separately: "", "-", ".5" and
    // "5." are refused. "1.2.3" fails because its fraction "2.3" still holds a point.
    if (whole.empty() || !allDigits(whole) || !allDigits(fraction) ||
        (point != std::string_view::npos && fraction.empty())) {
        return std::nullopt;
    }
    double v = 0.0;
    // from_chars ignores the locale, so the point is the decimal sign everywhere. A number too
    // large for a double comes back as an error, and the test of end makes sure that no character
    // was left over.
    const auto [end, error] =
        std::from_chars(text.data(), text.data() + text.size(), v, std::chars_format::fixed);
    if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(v)) {
        return std::nullopt;
    }
    return v;
}

// An option: its names and whether a value follows it.
struct OptionName {
    std::string_view name;
    std::string_view shortName;
    bool takesValue;
};

// The parser below has to know each name too: an option that is listed here but has no branch
// there would swallow the next argument and do nothing. The array size must match the number of
// entries, because a spare one would have an empty name and match an empty argument.
constexpr std::array<OptionName, 17> kOptions{{
    {"--help", "-h", false},
    {"--version", "", false},
    {"--list-presets", "", false},
    {"--quiet", "-q", false},
    {"--preset", "", true},
    {"--out", "", true},
    {"--midi", "", true},
    {"--events", "", true},
    {"--tempo", "", true},
    {"--bars", "", true},
    {"--seconds", "", true},
    {"--from-bar", "", true},
    {"--seed", "", true},
    {"--tail", "", true},
    {"--sample-rate", "", true},
    {"--block", "", true},
    {"--channel", "", true},
}};

const OptionName* findOption(std::string_view word) {
    const auto found = std::find_if(kOptions.begin(), kOptions.end(), [word](const OptionName& o) {
        // Most options have no short name. Without the test for an empty one, an empty argument
        // would match --version, the first entry of that kind.
        return word == o.name || (!o.shortName.empty() && word == o.shortName);
    });
    // The pointer leads into the constant table, so it stays valid for the whole run.
    return found == kOptions.end() ? nullptr : &*found;
}

} // namespace

// The ranges in this text are written by hand and must be kept equal to the checks in
// parseRenderOptions. The raw string ends at the first closing parenthesis followed directly by a
// double quote, so the text must not contain that pair.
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
  --from-bar N               write from bar N on (bar 1 is the first, the default): the
                             render plays the bars before it too, silently, exactly as a
                             render from bar 1 does, and the files start at bar N's first
                             frame; --bars counts from there. The WAV, the events and the
                             MIDI file are then frame for frame, event for event, the
                             bars N... of a render from bar 1: notes sounding at bar N
                             sound on and the echo of the bars before rings on; the events
                             keep the note-offs of notes begun before bar N (times count
                             from bar N's first frame), the MIDI file leaves those notes
                             out. The time taken grows with N. Not with --seconds.
  --seed SEED                lock the pattern with this seed: the generator starts from it
                             and every play-through plays the same notes, on a clock of
                             musical time, so that they are the same notes at every sample
                             rate and tempo, each on the frame nearest its exact time (the
                             5 ms shortest note never lengthens one at 40-240 BPM).
                             SEED is decimal, 0x and hexadecimal digits, or the seed's
                             code as the program shows it (9E37-79B9-7F4A-7C15). A
                             preset saved locked plays locked without it.
  --tail SECONDS             keep rendering this long after the sequencer stops, so that the
                             notes and the echo ring out (default 4).
  --sample-rate HZ           8000-768000 (default 48000).
  --block FRAMES             render block size, 1-8192 (default 256).
  --channel N                MIDI channel 1-16 of the pattern's notes in the MIDI file and
                             the events (default 1); the audio is the same on every channel.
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
  --version                  show the version and exit.

Numbers are decimal (120, 0.5); each option may be given once. Files are written whole
or not at all, as regular files: an output that is a symbolic link replaces the file it
leads to. Bad arguments, unknown presets, unreadable or invalid preset files, an output
naming a folder, a FIFO, a device or a socket, two outputs naming the same file, and an
output folder that is missing or cannot be written exit with status 2, before anything is
rendered. Interrupted by a signal (SIGINT, SIGTERM, SIGHUP, SIGQUIT and the others that end
a process), the renderer removes its unfinished files and exits with status 128 + the
signal's number (130, 143, 129, ...).
)";
}

// Goes through the arguments once and stops at the first error, so the user sees one message at a
// time. Rules that involve two options wait until the loop has ended, which makes the order of the
// options irrelevant. A failure carries a message and no options, a success the options and an
// empty message.
ParsedOptions parseRenderOptions(const std::vector<std::string>& args) {
    RenderOptions o;
    auto fail = [](std::string message) { return ParsedOptions{std::nullopt, std::move(message)}; };
    std::set<std::string_view> given;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        const OptionName* option = findOption(a);
        if (option == nullptr) {
            // A lone "-" is not treated as an option and gets the message for a stray argument.
            if (a.rfind("-", 0) == 0 && a.size() > 1) {
                return fail("unknown option " + a);
            }
            return fail("unexpected argument \"" + a + "\"");
        }
        // The set holds the long name from the table, whichever form was typed, so "-q --quiet"
        // counts as a repeat. The views point into the table and not into args.
        if (!given.insert(option->name).second) {
            return fail(std::string(option->name) + " is given more than once");
        }
        // Parsing goes on after --help, so a bad argument later on the line is still an error.
        if (option->name == "--help") {
            o.help = true;
            continue;
        }
        if (option->name == "--version") {
            o.version = true;
            continue;
        }
        if (option->name == "--list-presets") {
            o.listPresets = true;
            continue;
        }
        if (option->name == "--quiet") {
            o.quiet = true;
            continue;
        }
        if (i + 1 >= args.size()) {
            return fail(a + " needs a value");
        }
        // Whatever comes next is the value, even if it starts with a dash. That lets "--tail -4"
        // reach the range check and get its message about the range.
        const std::string& v = args[++i];
        // Tried for every option with a value; those that take text simply ignore the result.
        const std::optional<double> n = parseNumber(v);
        // Both bounds are included. Text that is no number and a number out of range give the same
        // empty result, so one message covers both.
        auto number = [&](double lo, double hi) -> std::optional<double> {
            if (!n || *n < lo || *n > hi) {
                return std::nullopt;
            }
            return n;
        };
        // Looks at the value and not at the spelling: "256.0" passes as 256, "256.5" does not.
        auto wholeNumber = [&](double lo, double hi) -> std::optional<double> {
            const auto w = number(lo, hi);
            return w && std::floor(*w) == *w ? w : std::nullopt;
        };
        if (option->name == "--preset") {
            o.preset = v;
        } else if (option->name == "--out") {
            o.out = v;
        } else if (option->name == "--midi") {
            o.midi = v;
        } else if (option->name == "--events") {
            o.events = v;
        } else if (option->name == "--tempo") {
            // Since number() includes its bounds, a tiny lower one stands for "greater than zero".
            // The narrower range of tempos that are played is not applied here: 300 is accepted
            // and stored as typed.
            if (!(o.tempo = number(1e-9, 1e6))) {
                return fail("--tempo needs a positive number of beats per minute, not \"" + v +
                            "\"");
            }
        } else if (option->name == "--bars") {
            // The condition asks whether the optional holds a value, not whether that value is
            // nonzero, so "--bars 0" is accepted.
            if (!(o.bars = number(0.0, 100000.0))) {
                return fail("--bars needs a number from 0 to 100000, not \"" + v + "\"");
            }
        } else if (option->name == "--seconds") {
            if (!(o.seconds = number(0.0, 86400.0))) {
                return fail("--seconds needs a number from 0 to 86400, not \"" + v + "\"");
            }
        } else if (option->name == "--from-bar") {
            const auto b = wholeNumber(1.0, 100000.0);
            if (!b) {
                return fail("--from-bar needs a whole bar number from 1 to 100000, not \"" + v +
                            "\"");
            }
            // The cast is exact, because the value was just checked to be whole and no larger than
            // 100000.
            o.fromBar = static_cast<std::int64_t>(*b);
        } else if (option->name == "--seed") {
            // Reads the text itself, not the number parsed above: hexadecimal and grouped codes
            // are no decimal numbers, and a double cannot hold every 64-bit seed exactly.
            if (!(o.seed = common::parseSeed(v))) {
                return fail("--seed needs a seed (decimal, 0x and hexadecimal digits, or a code "
                            "like 9E37-79B9-7F4A-7C15), not \"" +
                            v + "\"");
            }
        } else if (option->name == "--tail") {
            // The result is checked in a local first, because the option's field is a plain number
            // with no empty state to show a failure.
            const auto t = number(0.0, 3600.0);
            if (!t) {
                return fail("--tail needs a number of seconds from 0 to 3600, not \"" + v + "\"");
            }
            o.tailSeconds = *t;
        } else if (option->name == "--sample-rate") {
            // Not restricted to whole numbers, so a rate such as 44100.5 passes.
            const auto r = number(8000.0, 768000.0);
            if (!r) {
                return fail("--sample-rate needs a rate from 8000 to 768000 Hz, not \"" + v + "\"");
            }
            o.sampleRate = *r;
        } else if (option->name == "--block") {
            const auto b = wholeNumber(1.0, 8192.0);
            if (!b) {
                return fail("--block needs a whole number of frames from 1 to 8192, not \"" + v +
                            "\"");
            }
            o.block = static_cast<std::int64_t>(*b);
        } else if (option->name == "--channel") {
            const auto c = wholeNumber(1.0, 16.0);
            if (!c) {
                return fail("--channel needs a MIDI channel from 1 to 16, not \"" + v + "\"");
            }
            // Stored as typed, 1 to 16; the zero-based channel of a MIDI status byte is not worked
            // out here.
            o.channel = static_cast<std::int64_t>(*c);
        }
    }
    // Both stay empty unless given, so an explicit value can be told from a default. No default
    // length is filled in here.
    if (o.bars && o.seconds) {
        return fail("give either --bars or --seconds, not both");
    }
    // Asks whether the option was typed, not what fromBar holds, so even "--from-bar 1" is refused
    // beside --seconds.
    if (o.seconds && given.contains("--from-bar")) {
        return fail("--from-bar counts bars: give --bars with it, not --seconds");
    }
    // The options that only print something need no output file. --midi or --events alone are not
    // enough, and an empty path after --out counts as missing.
    if (!o.help && !o.version && !o.listPresets && o.out.empty()) {
        return fail("--out FILE.wav is required");
    }
    return ParsedOptions{o, {}};
}

} // namespace wendlethorn::cli
