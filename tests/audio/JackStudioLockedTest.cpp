// The program's engine on JACK with a locked pattern, following a timebase master: a locate to
// bar 9 plays from there, once its catch-up thread has the state, what a play from bar 1 plays;
// a second locate there comes in on bar 9 at once.
#include "JackStudio.h"
#include "JackTestServer.h"

#include "host/core/CatchUpWorker.h"
#include "sync/PatternCueRender.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace wendlethorn::test {
namespace {

using namespace std::chrono_literals;

constexpr const char* kLockedPreset = "Clockwork";
constexpr std::uint64_t kSeed = 9;
// 16000 frames to a beat at 48 kHz: every bar line on a whole frame.
constexpr double kBpm = 180.0;
constexpr std::int64_t kFramesPerBar = 64000;
constexpr std::int64_t kLocateBar = 8; // bar 9 counted from 1
// A note-on may lie this many frames from where the play from bar 1 puts it: the transport's
// frames are read once per cycle.
constexpr std::int64_t kFrameTolerance = 1;

// A note-on in bar `bar` (from 0), `offset` frames from its line.
struct BarNote {
    std::int64_t bar = 0;
    std::int64_t offset = 0;
    std::array<std::uint8_t, 3> bytes{};
};

// The bar and offset of a frame counted from bar 0's line; a note a frame early still belongs
// to the bar whose line it stands for.
BarNote barNoteAt(std::int64_t frame, const std::array<std::uint8_t, 3>& bytes) {
    const std::int64_t bar = (frame + kFrameTolerance) / kFramesPerBar;
    return {bar, frame - bar * kFramesPerBar, bytes};
}

// The locked preset played from bar 0 for `bars` bars as a followed clock plays it, offline.
std::vector<BarNote> playFromBarOne(std::size_t preset, std::int64_t bars) {
    auto unit = sequencer::WendlethornSequencerAudioUnit::create().value();
    EXPECT_TRUE(unit->outputBus->setFormat(plugin::AudioFormat::standard(kRate, 2)).ok());
    unit->setMaximumFramesToRender(kPeriod);
    std::vector<BarNote> notes;
    unit->setMIDIOutputEventBlock([&notes](plugin::AUEventSampleTime t, std::uint8_t,
                                           std::size_t length, const std::uint8_t* b) {
        if (length == 3 && startsNote({b[0], b[1], b[2]})) {
            notes.push_back(barNoteAt(t, {b[0], b[1], b[2]}));
        }
        return plugin::kNoError;
    });
    EXPECT_TRUE(unit->allocateRenderResources().ok());
    unit->setCurrentPreset(unit->factoryPresets().at(preset));
    unit->kernel->setPatternLock({true, kSeed});
    for (std::int64_t t = 0; t < bars * kFramesPerBar; t += kPeriod) {
        sync::PatternCue cue;
        cue.tempo = kBpm;
        cue.playing = true;
        cue.barZeroOffset = t == 0 ? 0 : sync::kNoCue;
        EXPECT_TRUE(sync::renderPatternCue(*unit, cue, t, kPeriod));
    }
    return notes;
}

std::vector<BarNote> inBar(const std::vector<BarNote>& notes, std::int64_t bar) {
    std::vector<BarNote> out;
    for (const BarNote& n : notes) {
        if (n.bar == bar) {
            out.push_back(n);
        }
    }
    return out;
}

// Whether `played` is the start of `reference` (all of it when `whole`): the same bytes in the
// same order, each within kFrameTolerance frames of the reference's offset.
testing::AssertionResult startsAs(const std::vector<BarNote>& played,
                                  const std::vector<BarNote>& reference, bool whole) {
    if (played.size() > reference.size() || (whole && played.size() != reference.size())) {
        return testing::AssertionFailure()
               << played.size() << " note-ons where the play from bar 1 has " << reference.size();
    }
    for (std::size_t i = 0; i < played.size(); ++i) {
        if (played[i].bytes != reference[i].bytes ||
            std::llabs(played[i].offset - reference[i].offset) > kFrameTolerance) {
            return testing::AssertionFailure()
                   << "note-on " << i << ": " << int{played[i].bytes[1]} << " at +"
                   << played[i].offset << " where the play from bar 1 has "
                   << int{reference[i].bytes[1]} << " at +" << reference[i].offset;
        }
    }
    return testing::AssertionSuccess();
}

class JackStudioLocked : public JackServerTest {};

TEST_F(JackStudioLocked, ALocateToBarNinePlaysBarsNineOnOfAPlayFromBarOneAndAtOnceTheSecondTime) {
    const std::size_t preset = presets::WendlethornFactory::indexOf(kLockedPreset).value();
    Studio studio;
    ASSERT_TRUE(studio.wire(preset));
    ASSERT_EQ(studio.engine.apiName(), "JACK");
    studio.sequencer->kernel->setPatternLock({true, kSeed});
    // As in the program: jumps of the locked pattern are caught up on a thread of their own.
    const host::CatchUpWorker catchUpWorker(studio.sequencer);
    FollowWatch watch(studio, kBpm);
    ASSERT_TRUE(watch.open());
    ASSERT_DOUBLE_EQ(watch.master.frameOfBeats(4.0), static_cast<double>(kFramesPerBar));

    std::this_thread::sleep_for(300ms);
    const int xrunsBefore = watch.xruns.xruns();
    watch.master.startFrom(0);
    std::this_thread::sleep_for(1000ms);
    const std::int64_t locateFrame = kLocateBar * kFramesPerBar;
    watch.master.locate(locateFrame);
    // Bar 9 while the thread catches up, then three bars and a part.
    std::this_thread::sleep_for(std::chrono::milliseconds(kFramesPerBar * 4300 / kRate));
    // Back to bar 9, which the thread kept on its way: at once this time.
    watch.master.locate(locateFrame);
    std::this_thread::sleep_for(std::chrono::milliseconds(kFramesPerBar * 2500 / kRate));
    watch.master.stop();
    const int xruns = watch.xruns.xruns() - xrunsBefore;
    std::this_thread::sleep_for(300ms);
    watch.detach(studio);

    // The note-ons after each locate, on the transport's bars: a new stretch wherever the
    // transport's frame goes back.
    std::vector<std::vector<BarNote>> stretches;
    std::int64_t previousFrame = -1;
    const std::size_t count = studio.tap.count.load(std::memory_order_acquire);
    for (std::size_t i = 0; i < count; ++i) {
        const std::int64_t frame = watch.log.frameAt(studio.tap.times[i]);
        if (frame < 0) {
            continue;
        }
        if (frame >= locateFrame && (previousFrame < locateFrame || frame < previousFrame)) {
            stretches.emplace_back();
        }
        previousFrame = frame;
        if (startsNote(studio.tap.bytes[i]) && frame >= locateFrame) {
            stretches.back().push_back(barNoteAt(frame, studio.tap.bytes[i]));
        }
    }
    ASSERT_GE(stretches.size(), 2U) << "two locates";
    std::int64_t lastBar = 0;
    for (const auto& stretch : stretches) {
        ASSERT_FALSE(stretch.empty()) << "nothing after a locate";
        lastBar = std::max(lastBar, stretch.back().bar);
    }
    const std::vector<BarNote> reference = playFromBarOne(preset, lastBar + 1);
    std::int64_t farthest = 0;
    std::vector<std::int64_t> entries;
    for (std::size_t s = 0; s < stretches.size(); ++s) {
        const std::vector<BarNote>& played = stretches[s];
        const std::int64_t entryBar = played.front().bar;
        const std::int64_t endBar = played.back().bar;
        entries.push_back(entryBar);
        std::printf("[ measured ] locate %zu to bar %lld: the pattern came in on bar %lld and "
                    "played up to bar %lld (counted from 1), %d xrun(s) in all\n",
                    s + 1, static_cast<long long>(kLocateBar + 1),
                    static_cast<long long>(entryBar + 1), static_cast<long long>(endBar + 1),
                    xruns);
        EXPECT_GE(entryBar, kLocateBar);
        for (std::int64_t bar = entryBar; bar <= endBar; ++bar) {
            SCOPED_TRACE("locate " + std::to_string(s + 1) + ", bar " + std::to_string(bar + 1) +
                         " counted from 1");
            // A bar cut short (by the next locate, the stop, or a cycle the server skipped,
            // after which the pattern catches up again) plays the start of the bar; a bar played
            // through plays all of it.
            const bool cutShort = bar == endBar || xruns > 0;
            const auto mine = inBar(played, bar);
            const auto theirs = inBar(reference, bar);
            EXPECT_TRUE(startsAs(mine, theirs, !cutShort));
            for (std::size_t i = 0; i < std::min(mine.size(), theirs.size()); ++i) {
                farthest =
                    std::max<std::int64_t>(farthest, std::llabs(mine[i].offset - theirs[i].offset));
            }
        }
    }
    std::printf("[ measured ] the farthest note-on %lld frame(s) from the play from bar 1\n",
                static_cast<long long>(farthest));
    if (xruns == 0) {
        ASSERT_EQ(stretches.size(), 2U);
        // The first time the thread has a bar's time: the pattern enters on the bar line after
        // the locate's. The second time bar 9 is kept and it enters on bar 9's own line.
        EXPECT_EQ(entries[0], kLocateBar + 1);
        EXPECT_EQ(entries[1], kLocateBar);
        EXPECT_GE(stretches[0].back().bar, entries[0] + 2);
    }
    EXPECT_EQ(watch.allocations.worst.load(), 0) << "the audio thread allocated";
}

} // namespace
} // namespace wendlethorn::test
