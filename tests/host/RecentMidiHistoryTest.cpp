// The recent-MIDI history: a ring the render thread fills without allocating, a ten-minute
// history, and its MIDI file.
#include "host/core/RecentMidiHistory.h"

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

// Two takes as the render thread reports them: 2 bars at 120 BPM, a stop of five minutes, then
// 1 bar at 60 BPM. The file holds the takes one bar of rest apart, each at its own tempo; the
// stopped time is not in it.
TEST(RecentMidiHistory, TakesAcrossAPauseAndATempoChangeKeepTheirOwnTempo) {
    RecentMidiRing ring;
    RecentMidiTakeTracker tracker(ring);
    RecentMidiHistory history(kRate);
    constexpr std::int64_t kBlock = 256;
    constexpr std::int64_t kWarmup = 1024;
    // At 120 BPM a bar is 96000 samples, at 60 BPM 192000.
    const std::int64_t start1 = 1000 * kBlock;
    const std::int64_t origin1 = start1 + kWarmup;
    const std::int64_t stop1 = origin1 + 2 * 96000 - 1024 + kBlock; // a cycle start
    const std::int64_t start2 = stop1 + 5 * kMinute;
    const std::int64_t origin2 = start2 + kWarmup;
    const std::vector<TimedMidi> take1{note(origin1, true), note(origin1 + 24000, false),
                                       note(origin1 + 96000, true, 62), note(stop1, false, 62)};
    const std::vector<TimedMidi> take2{note(origin2, true, 64), note(origin2 + 48000, false, 64),
                                       note(origin2 + 96000, true, 65)};
    std::size_t next1 = 0;
    std::size_t next2 = 0;
    std::int64_t renderAllocations = 0;
    for (std::int64_t t = start1 - 4 * kBlock; t < origin2 + 192000; t += kBlock) {
        const test::AllocationScope cycle;
        const bool playing = (t >= start1 && t < stop1) || t >= start2;
        // The sequencer's events of this cycle reach the ring during the render, before the
        // tracker hears of the cycle.
        for (; next1 < take1.size() && take1[next1].sampleTime < t + kBlock; ++next1) {
            ASSERT_TRUE(ring.push(take1[next1]));
        }
        for (; next2 < take2.size() && take2[next2].sampleTime < t + kBlock; ++next2) {
            ASSERT_TRUE(ring.push(take2[next2]));
        }
        tracker.cycleRendered(t, playing, t >= start2 ? 60.0 : 120.0, kWarmup);
        renderAllocations += cycle.count();
        if (t % (64 * kBlock) == 0) {
            history.drain(ring); // the main thread, now and then; allocations are its own
        }
    }
    EXPECT_EQ(renderAllocations, 0) << "the render thread's part allocates nothing";
    history.drain(ring);
    const std::int64_t now = origin2 + 192000;
    history.drain(ring, now);
    ASSERT_EQ(history.takes().size(), 2U);

    const auto file = recentMidiFile(history, {90.0, {}, now});
    ASSERT_TRUE(file.ok());
    const auto contents = test::readMidiFile(file.value());
    EXPECT_EQ(test::noteFault(contents, kMidiTicksPerBar), std::nullopt);
    // A tick is 25 samples at 120 BPM and 50 at 60. Take 1 stops at tick 7649, before its
    // third bar line (7680): take 2 starts one bar of rest later, at 11520, with its own tempo;
    // its sounding note ends at the time of saving.
    EXPECT_EQ(test::midiFileLines(contents),
              (std::vector<std::string>{
                  "tempo 0 500000", "on 0 0 60 100", "off 960 0 60 0", "on 3840 0 62 100",
                  "off 7649 0 62 0", "tempo 11520 1000000", "on 11520 0 64 100", "off 12480 0 64 0",
                  "on 13440 0 65 100", "off 15360 0 65 0", "end 15360"}));
}

TEST(RecentMidiHistory, KeepsTenMinutesOfPlayingTimeWhateverTheStops) {
    RecentMidiRing ring;
    RecentMidiHistory history(kRate);
    const auto take = [&ring](std::int64_t from, std::int64_t minutes) {
        ASSERT_TRUE(ring.push(
            RecentMidiRecord{RecentMidiRecord::Kind::playStarted, {from, 0, 0, 0}, 120.0}));
        for (std::int64_t m = 0; m < minutes; ++m) {
            ASSERT_TRUE(ring.push(note(from + m * kMinute, true)));
            ASSERT_TRUE(ring.push(note(from + m * kMinute + 1000, false)));
        }
        ASSERT_TRUE(ring.push(RecentMidiRecord{
            RecentMidiRecord::Kind::playStopped, {from + minutes * kMinute, 0, 0, 0}, 0.0}));
    };
    take(0, 4);            // 4 minutes, then an hour stopped
    take(64 * kMinute, 4); // 4 more: all 8 are kept
    history.drain(ring);
    ASSERT_EQ(history.takes().size(), 2U);
    EXPECT_EQ(history.events().size(), 16U);
    take(130 * kMinute, 5); // 13 minutes played: the first take loses its first 3 minutes
    history.drain(ring);
    ASSERT_EQ(history.takes().size(), 3U);
    EXPECT_EQ(history.takes().front().origin, 3 * kMinute) << "cut on a bar line";
    EXPECT_EQ(history.events().size(), 2U * (1 + 4 + 5));
    take(140 * kMinute, 10); // ten minutes on their own: only this take is left
    history.drain(ring);
    ASSERT_EQ(history.takes().size(), 1U);
    EXPECT_EQ(history.events().size(), 20U);
}
