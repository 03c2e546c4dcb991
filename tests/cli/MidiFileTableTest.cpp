// The MIDI files of wendlethorn-render over every factory preset and three sample rates, read by
// the tests' reader and by a second, independent reader in Python.
#include "RenderCommandFixture.h"

#include "presets/WendlethornFactory.h"
#include "support/MidiFileReader.h"

#include <map>
#include <set>
#include <utility>

using namespace wendlethorn;

namespace {

// Four quarters at the 960 ticks per quarter that the file header must declare.
constexpr std::int64_t kBarTicks = 3840;
// Frames taken off each event time before it becomes a tick, so an event at frame 1024 falls on
// tick 0.
constexpr std::int64_t kWarmup = 1024;

// One run of the renderer. The length text serves both as command-line arguments and as part of
// the file name.
struct Render {
    std::size_t preset = 0;
    int rate = 48000;
    std::string length;     // the length arguments
    std::int64_t endTick{}; // where the track must end
    // Names must differ between renders, because the MIDI files stay until the Python reader runs
    // and their paths are map keys. Spaces become underscores so that a path remains one word on a
    // command line: preset 2 with "--bars 2.5" gives "p2-48000---bars_2.5".
    std::string name() const {
        std::string n = "p" + std::to_string(preset) + "-" + std::to_string(rate) + "-" + length;
        std::replace(n.begin(), n.end(), ' ', '_');
        return n;
    }
};

// The note-ons of the events file as (tick, pitch), before the end of the span.
std::set<std::pair<std::int64_t, int>> noteOnsOfEvents(const std::string& tsv, double tempo,
                                                       int rate, std::int64_t endTick) {
    // A set makes the comparison independent of the order of notes within a tick, and counts equal
    // pitches on one tick once.
    std::set<std::pair<std::int64_t, int>> ons;
    std::istringstream lines(tsv);
    std::int64_t time = 0;
    int status = 0, d1 = 0, d2 = 0;
    while (lines >> time >> status >> d1 >> d2) {
        // Frames become quarters, then ticks, rounded to the nearest. At 120 BPM and 48 kHz, time
        // 25024 is 24000 frames after the warm-up: half a second, one quarter, tick 960.
        const std::int64_t tick =
            std::llround(static_cast<double>(time - kWarmup) * 960.0 * tempo / (60.0 * rate));
        // The mask removes the channel from the status byte. A note-on with velocity 0 counts as a
        // note-off in MIDI, and a note that rounds to the end tick or later is not expected in the
        // file.
        if ((status & 0xF0) == 0x90 && d2 > 0 && tick < endTick) {
            ons.insert({tick, d1});
        }
    }
    return ons;
}

} // namespace

TEST_F(RenderCommand, MidiFilesOfEveryFactoryPresetAreWhatADawExpects) {
    const auto& entries = presets::WendlethornFactory::entries();
    // The extra renders below index presets 2 and 7 directly, so a shorter table must stop the
    // test here.
    ASSERT_GE(entries.size(), 9u) << "Default and the shipped presets";
    std::vector<Render> renders;
    for (std::size_t preset = 0; preset < entries.size(); ++preset) {
        for (const int rate : {44100, 48000, 96000}) {
            renders.push_back({preset, rate, "--bars 8", 8 * kBarTicks});
        }
    }
    // Spans that end inside a bar end the track at the next bar line.
    renders.push_back({2, 48000, "--bars 2.5", 3 * kBarTicks});
    // Three seconds are 144000 frames; less the 1024 of warm-up, 142976 frames make 4956.5 ticks.
    // That lies inside the second bar, so the track ends at 7680.
    renders.push_back({2, 48000, "--seconds 3", 2 * kBarTicks}); // 4956.5 ticks at 104 BPM
    renders.push_back({7, 44100, "--bars 16", 16 * kBarTicks});

    // The paths gather here so that one Python process can read all files at the end, and the
    // lines from the first reader wait in the map until then.
    std::string pythonArgs;
    std::map<std::string, std::vector<std::string>> linesOfFile;
    for (const Render& r : renders) {
        SCOPED_TRACE(r.name());
        const std::string mid = path(r.name() + ".mid");
        // The WAV and events files have fixed names and are overwritten by the next render, so the
        // events must be compared within this pass of the loop.
        ASSERT_EQ(run("--preset " + std::to_string(r.preset) + " --sample-rate " +
                      std::to_string(r.rate) + " " + r.length + " --tail 0 --out " + path("x.wav") +
                      " --midi " + mid + " --events " + path("x.tsv")),
                  0)
            << slurp("stderr");
        const test::MidiFileContents file = test::readMidiFile(slurp(r.name() + ".mid"));
        ASSERT_EQ(file.error, "");
        EXPECT_EQ(file.format, 0);
        EXPECT_EQ(file.tracks, 1);
        EXPECT_EQ(file.division, 960);
        EXPECT_EQ(test::noteFault(file, kBarTicks), std::nullopt);
        ASSERT_FALSE(file.events.empty());
        const double tempo = entries[r.preset].tempo;
        EXPECT_EQ(file.events.front().kind, test::MidiFileEvent::Kind::tempo);
        // A MIDI tempo is stored as whole microseconds per quarter: 60000000 / 104 is 576923.08,
        // stored as 576923.
        EXPECT_EQ(file.events.front().data1, std::lround(60e6 / tempo));
        EXPECT_EQ(file.events.back().kind, test::MidiFileEvent::Kind::end);
        EXPECT_EQ(file.events.back().tick, r.endTick);

        // The notes are the note-ons that reached the instrument, on the tick grid.
        std::set<std::pair<std::int64_t, int>> ons;
        for (const test::MidiFileEvent& e : file.events) {
            if (e.kind == test::MidiFileEvent::Kind::on) {
                ons.insert({e.tick, e.data1});
            }
        }
        EXPECT_EQ(ons, noteOnsOfEvents(slurp("x.tsv"), tempo, r.rate, r.endTick));
        if (r.preset == 0) {
            EXPECT_TRUE(ons.empty()) << "\"Default\" plays nothing";
        } else {
            ASSERT_FALSE(ons.empty());
            // Pairs sort by tick first, so the first element of the set is the earliest note.
            EXPECT_EQ(ons.begin()->first, 0) << "the first step is tick 0";
        }
        pythonArgs += " " + mid;
        linesOfFile[mid] = test::midiFileLines(file);
    }

    // The second reader sees the same events in every file.
    ASSERT_EQ(std::system((std::string(WENDLETHORN_PYTHON) + " " + WENDLETHORN_MIDI_READER +
                           pythonArgs + " > " + path("python.txt") + " 2> " + path("python.err"))
                              .c_str()),
              0)
        << slurp("python.err");
    std::map<std::string, std::vector<std::string>> pythonLines;
    std::istringstream python(slurp("python.txt"));
    std::string line, current;
    while (std::getline(python, line)) {
        // A line starting with "file " opens the block of one file; the lines after it, up to the
        // next such line, are that file's events.
        if (line.rfind("file ", 0) == 0) {
            std::istringstream words(line);
            std::string word, format, tracks, division;
            // Labels and values alternate, and the labels are read into a word that is not
            // checked. The path is read as a single word, so it must hold no spaces.
            words >> word >> current >> word >> format >> word >> tracks >> word >> division;
            EXPECT_EQ(format + " " + tracks + " " + division, "0 1 960") << current;
            // Naming the key creates an empty entry, so a file with no event lines still counts in
            // the size check.
            pythonLines[current];
        } else {
            pythonLines[current].push_back(line);
        }
    }
    // This comes before the loop, because looking up a missing file there would add an entry and
    // change the size.
    EXPECT_EQ(pythonLines.size(), renders.size());
    for (const auto& [file, lines] : linesOfFile) {
        EXPECT_EQ(pythonLines[file], lines) << file;
    }
}
