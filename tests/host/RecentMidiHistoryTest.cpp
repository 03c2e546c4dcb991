// The recent-MIDI history: a ring the render thread fills without allocating, a ten-minute
// history, and its MIDI file.
#include "host/RecentMidiHistory.h"

#include "support/AllocationCounter.h"
#include "support/MidiFileReader.h"

#include <gtest/gtest.h>

using namespace wendlethorn;
using namespace wendlethorn::host;

namespace {

constexpr double kRate = 48000.0;
constexpr std::int64_t kMinute = 60 * 48000;

TimedMidi note(std::int64_t time, bool on, int pitch = 60) {
    return {time, static_cast<std::uint8_t>(on ? 0x90 : 0x80), static_cast<std::uint8_t>(pitch),
            static_cast<std::uint8_t>(on ? 100 : 0)};
}

} // namespace

TEST(RecentMidiRing, PushesWithoutAllocatingAndReportsAFullRing) {
    RecentMidiRing ring(8);
    EXPECT_EQ(ring.capacity(), 8u);
    {
        const test::AllocationScope scope;
        for (std::int64_t i = 0; i < 8; ++i) {
            EXPECT_TRUE(ring.push(note(i, true)));
        }
        EXPECT_FALSE(ring.push(note(8, true))) << "full: the event is lost, not waited for";
        EXPECT_EQ(scope.count(), 0);
    }
    EXPECT_EQ(ring.lostEvents(), 1u);
    std::vector<TimedMidi> out;
    EXPECT_EQ(ring.drainInto(out), 8u);
    ASSERT_EQ(out.size(), 8u);
    for (std::size_t i = 0; i < out.size(); ++i) {
        EXPECT_EQ(out[i].sampleTime, static_cast<std::int64_t>(i));
    }
    EXPECT_TRUE(ring.push(note(9, true))) << "drained slots are free again";
    EXPECT_EQ(ring.drainInto(out), 1u);
    EXPECT_EQ(RecentMidiRing(5).capacity(), 8u) << "a power of two";
}

TEST(RecentMidiHistory, KeepsTheLastTenMinutes) {
    RecentMidiRing ring(64);
    RecentMidiHistory history(kRate);
    struct Step {
        std::vector<std::int64_t> pushed; // minutes x 1000
        std::optional<std::int64_t> now;
        std::vector<std::int64_t> kept;
    };
    const std::vector<Step> steps{
        {{0, 1000, 2000}, {}, {0, 1000, 2000}},
        {{10000}, {}, {0, 1000, 2000, 10000}},     // exactly ten minutes back stays
        {{10500}, {}, {1000, 2000, 10000, 10500}}, // half a minute later the first goes
        {{}, 12500, {10000, 10500}},               // the time of saving counts too
        {{}, 5000, {10000, 10500}},                // an earlier "now" drops nothing
        {{30000, 30001}, {}, {30000, 30001}},
    };
    for (const Step& s : steps) {
        for (const std::int64_t t : s.pushed) {
            ASSERT_TRUE(ring.push(note(t * kMinute / 1000, true)));
        }
        history.drain(ring, s.now ? std::optional(*s.now * kMinute / 1000) : std::nullopt);
        std::vector<std::int64_t> kept;
        for (const TimedMidi& e : history.events()) {
            kept.push_back(e.sampleTime * 1000 / kMinute);
        }
        EXPECT_EQ(kept, s.kept);
    }
    // The audio engine started again from sample time 0.
    ASSERT_TRUE(ring.push(note(30002 * kMinute / 1000, true)));
    ASSERT_TRUE(ring.push(note(5, true)));
    ASSERT_TRUE(ring.push(note(6, false)));
    history.drain(ring);
    ASSERT_EQ(history.events().size(), 2u);
    EXPECT_EQ(history.events()[0].sampleTime, 5);
    history.clear();
    EXPECT_TRUE(history.events().empty());
}

TEST(RecentMidiHistory, FileHoldsTheNotesAtTheTempoInForce) {
    RecentMidiRing ring;
    RecentMidiHistory history(kRate);
    const auto empty = recentMidiFile(history, {120.0, {}, {}});
    ASSERT_FALSE(empty.ok()) << "an empty history is no file";
    EXPECT_EQ(empty.error().message, "nothing was played in the last 10 minutes");

    ASSERT_TRUE(ring.push(note(100, false, 50))); // its note-on is older than the history
    history.drain(ring);
    EXPECT_FALSE(recentMidiFile(history, {120.0, {}, {}}).ok()) << "no note-on, no file";

    // At 120 BPM and 48000 Hz a tick is 25 samples and a bar 96000.
    const std::int64_t start = 10 * kMinute + 30000;
    for (const TimedMidi& e :
         {note(start, true), note(start + 12000, false), note(start + 24000, true, 62),
          note(start + 36000, false, 62), note(start + 48000, true, 64)}) {
        ASSERT_TRUE(ring.push(e));
    }
    history.drain(ring);
    struct Case {
        const char* name;
        RecentMidiExport options;
        std::vector<std::string> lines;
    };
    const std::vector<Case> cases{
        {"from the first note",
         {120.0, {}, {}},
         {"tempo 0 500000", "on 0 0 60 100", "off 480 0 60 0", "on 960 0 62 100", "off 1440 0 62 0",
          "on 1920 0 64 100", "off 1921 0 64 0", "end 3840"}},
        {"on the pattern's bars, a sounding note ends at the time of saving",
         {120.0, start - 30000 - 96000 * 3, start + 60000},
         {"tempo 0 500000", "on 1200 0 60 100", "off 1680 0 60 0", "on 2160 0 62 100",
          "off 2640 0 62 0", "on 3120 0 64 100", "off 3600 0 64 0", "end 3840"}},
        {"at another tempo",
         {60.0, {}, {}},
         {"tempo 0 1000000", "on 0 0 60 100", "off 240 0 60 0", "on 480 0 62 100", "off 720 0 62 0",
          "on 960 0 64 100", "off 961 0 64 0", "end 3840"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto file = recentMidiFile(history, c.options);
        ASSERT_TRUE(file.ok());
        const auto contents = test::readMidiFile(file.value());
        EXPECT_EQ(test::noteFault(contents, kMidiTicksPerBar), std::nullopt);
        EXPECT_EQ(test::midiFileLines(contents), c.lines);
    }
}
