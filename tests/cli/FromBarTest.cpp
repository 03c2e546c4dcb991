// wendlethorn-render --from-bar: the bars from N on, exactly as a render from bar 1 plays them;
// --seed locks the pattern.
#include "RenderCommandFixture.h"

#include "support/MidiFileReader.h"

#include <tuple>

using namespace wendlethorn;

namespace {

// The stream info is read and dropped, since callers here need only the samples. They are
// interleaved, which is why the test below halves sample counts to get frames.
std::vector<float> wavSamples(const std::string& file) {
    SF_INFO info{};
    return readWavSamples(file, info);
}

// One row of the events file. The defaulted comparison covers all four fields, so two lists match
// only if times and MIDI bytes both agree.
struct EventLine {
    std::int64_t time = 0;
    int status = 0, data1 = 0, data2 = 0;
    bool operator==(const EventLine&) const = default;
};

// Reading stops at the first row that does not give four integers, so an incomplete last row is
// dropped and text with no numbers gives an empty list.
std::vector<EventLine> eventLines(const std::string& text) {
    std::istringstream lines(text);
    std::vector<EventLine> out;
    EventLine e;
    while (lines >> e.time >> e.status >> e.data1 >> e.data2) {
        out.push_back(e);
    }
    return out;
}

// The notes of a file as (start tick, end tick, pitch, velocity), each note-on with its note-off.
using FileNote = std::tuple<std::int64_t, std::int64_t, int, int>;
// Each note-on is matched with the first later note-off of the same pitch; the channel is not
// compared. A note-on with no such note-off is left out, and the result keeps the order of the
// note-ons.
std::vector<FileNote> fileNotes(const test::MidiFileContents& c) {
    std::vector<FileNote> notes;
    for (std::size_t i = 0; i < c.events.size(); ++i) {
        const auto& on = c.events[i];
        if (on.kind != test::MidiFileEvent::Kind::on) {
            continue;
        }
        for (std::size_t j = i + 1; j < c.events.size(); ++j) {
            const auto& off = c.events[j];
            if (off.kind == test::MidiFileEvent::Kind::off && off.data1 == on.data1) {
                notes.emplace_back(on.tick, off.tick, on.data1, on.data2);
                break;
            }
        }
    }
    return notes;
}

} // namespace

TEST_F(RenderCommand, FromBarGivesTheLaterBarsOfARenderFromTheStartForEveryFactoryPreset) {
    constexpr int kFromBar = 17;
    // Four quarters of 960 ticks make a bar of 3840, so the 16 bars before bar 17 span 61440
    // ticks.
    constexpr std::int64_t kTicksBefore = (kFromBar - 1) * 3840;
    // Preset 0 is left out because it plays nothing, and there would be no events to compare.
    for (int preset = 1; preset <= 8; ++preset) {
        SCOPED_TRACE("preset " + std::to_string(preset));
        const std::string common = "--preset " + std::to_string(preset) + " --seed 0x5EED --tail 1";
        ASSERT_EQ(run(common + " --bars 32 --out " + path("all.wav") + " --midi " +
                      path("all.mid") + " --events " + path("all.tsv")),
                  0)
            << slurp("stderr");
        // Bars 17 to 32 end where the 32-bar render ends, and the seed and tail are the same, so
        // the second render must equal the end of the first.
        ASSERT_EQ(run(common + " --from-bar 17 --bars 16 --out " + path("late.wav") + " --midi " +
                      path("late.mid") + " --events " + path("late.tsv")),
                  0)
            << slurp("stderr");

        const std::vector<float> all = wavSamples(path("all.wav"));
        const std::vector<float> late = wavSamples(path("late.wav"));
        // Halving the full length leaves one tail too few: with a tail of T frames, the late file
        // has T more samples than half the full one, about 48000 for one second at 48 kHz. The
        // check must stop the test, because the unsigned subtraction below needs the late file to
        // be the shorter.
        ASSERT_LT(late.size(), all.size() / 2 + 48000 * 2);
        const std::size_t skipSamples = all.size() - late.size();
        // Event times count frames, so the stereo sample offset is halved. At 120 BPM and 48 kHz,
        // 16 bars are 32 seconds: 1536000 frames, or 3072000 samples.
        const std::int64_t skip = static_cast<std::int64_t>(skipSamples / 2);
        EXPECT_TRUE(std::equal(late.begin(), late.end(), all.begin() + skipSamples))
            << "the WAV is the later part, frame for frame";

        std::vector<EventLine> expected;
        for (EventLine e : eventLines(slurp("all.tsv"))) {
            if (e.time >= skip) {
                e.time -= skip;
                expected.push_back(e);
            }
        }
        const std::vector<EventLine> got = eventLines(slurp("late.tsv"));
        // Two empty lists would compare equal, so a minimum number of events is required first.
        EXPECT_GT(got.size(), 10u);
        EXPECT_EQ(got, expected) << "the events, timed from the first frame written";

        const auto allMidi = test::readMidiFile(slurp("all.mid"));
        const auto lateMidi = test::readMidiFile(slurp("late.mid"));
        ASSERT_EQ(allMidi.error, "");
        ASSERT_EQ(lateMidi.error, "");
        std::vector<FileNote> expectedNotes;
        for (auto [start, end, pitch, velocity] : fileNotes(allMidi)) {
            // A note that begins before bar 17 is not expected in the late file, even if it sounds
            // past the bar line. One that starts at tick 61440 moves to tick 0.
            if (start >= kTicksBefore) {
                expectedNotes.emplace_back(start - kTicksBefore, end - kTicksBefore, pitch,
                                           velocity);
            }
        }
        EXPECT_EQ(fileNotes(lateMidi), expectedNotes) << "the notes begun from bar 17 on";
        EXPECT_EQ(lateMidi.events.back().tick, allMidi.events.back().tick - kTicksBefore)
            << "both files end at the same bar line";
    }
}

TEST_F(RenderCommand, SeedLocksThePatternAndFromBarAsksForBars) {
    // Swarm's random turns depend on the seed.
    ASSERT_EQ(run("--preset Swarm --seed 1 --bars 4 --tail 0 --out " + path("a.wav") +
                  " --events " + path("a.tsv")),
              0);
    // The grouped, zero-padded spelling must read as the same number as the plain 1 above.
    ASSERT_EQ(run("--preset Swarm --seed 0000-0000-0000-0001 --bars 4 --tail 0 --out " +
                  path("b.wav") + " --events " + path("b.tsv")),
              0);
    ASSERT_EQ(run("--preset Swarm --seed 2 --bars 4 --tail 0 --out " + path("c.wav") +
                  " --events " + path("c.tsv")),
              0);
    EXPECT_EQ(slurp("a.tsv"), slurp("b.tsv"));
    EXPECT_NE(slurp("a.tsv"), slurp("c.tsv"));
    // 18446744073709551616 is 2 to the power 64, one more than an unsigned 64-bit integer can
    // hold. The last case is refused because its length is given in seconds instead of bars.
    for (const char* args : {"--seed x1", "--seed -3", "--seed 18446744073709551616",
                             "--from-bar 0", "--from-bar 2.5", "--from-bar 3 --seconds 4"}) {
        EXPECT_EQ(run(std::string(args) + " --out " + path("bad.wav")), 2) << args;
        EXPECT_FALSE(fs::exists(path("bad.wav"))) << args;
    }
}
