// The LV2 sequencer, locked, following a host's time:Position in a lilv host: a start at a song
// position plays there what a play from bar 1 plays, bounced (freewheeling) at once and in real
// time from the bar line its host's worker gets it ready for; a loop repeats every pass.
#include "SequencerLilvTestHost.h"
#include "extension/SequencerStateCodec.h"
#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <lv2/atom/atom.h>

using namespace wendlethorn;
using namespace wendlethorn::test;

namespace {

constexpr double kRate = 48000.0;
constexpr std::uint32_t kBlock = 256;
constexpr float kTempo = 120.0F;
constexpr std::int64_t kFramesPerBar = 96000; // four quarter notes at 120 BPM and 48 kHz

HostPositionAtom rollingAt(std::int64_t bar) {
    HostPositionAtom p;
    p.bar = bar;
    p.barBeat = 0.0F;
    p.beatsPerMinute = kTempo;
    p.speed = 1.0F;
    return p;
}

// The note-ons from frame `from` up to `to`, their frames taken from `from`.
std::vector<LV2MidiEvent> noteOns(const std::vector<LV2MidiEvent>& events, std::int64_t from,
                                  std::int64_t to) {
    std::vector<LV2MidiEvent> out;
    for (LV2MidiEvent e : events) {
        const bool on = e.bytes.size() == 3 && (e.bytes[0] & 0xF0) == 0x90 && e.bytes[2] > 0;
        if (on && e.frame >= from && e.frame < to) {
            e.frame -= from;
            out.push_back(e);
        }
    }
    return out;
}

// A locked factory pattern in the plug-in; the host's worker thread when one is given.
struct LockedPlugin {
    LockedPlugin(LilvTestWorld& world, std::size_t preset, TestHostWorker* worker = nullptr)
        : lv2(world, kRate, kBlock, SequencerLilvInstance::kDefaultOutputCapacity, worker) {
        EXPECT_TRUE(lv2.ok());
        const auto text = extension::encodeSequencerState(factoryEntries()[preset].sequencerState);
        EXPECT_TRUE(text.has_value());
        lv2.restoreProperty(std::pair{world.urids.map(LV2_ATOM__String), text.value_or("")});
        lv2.lock = 1.0F;
    }

    // The host rolls from bar `bar` (from 0) on for `frames` frames. With a worker, as in real
    // time: its job is done within the bar after the jump (the test waits for it after the first
    // cycle, where two seconds of real time would pass).
    void rollFrom(std::int64_t bar, std::int64_t frames, TestHostWorker* worker = nullptr) {
        const std::int64_t end = lv2.sampleTime + frames;
        lv2.sendPosition(0, rollingAt(bar));
        lv2.run(kBlock);
        if (worker != nullptr) {
            worker->drain();
        }
        while (lv2.sampleTime < end) {
            lv2.run(kBlock);
        }
    }

    SequencerLilvInstance lv2;
};

} // namespace

TEST(SequencerLV2SongPosition, AFreewheelingStartAtBarSeventeenPlaysBarSeventeenOfAPlayFromBarOne) {
    LilvTestWorld world(extension::kSequencerPluginURI);
    ASSERT_NE(world.plugin, nullptr);
    constexpr std::int64_t kBar = 16; // bar 17 counted from 1
    for (std::size_t preset = 1; preset < factoryEntries().size(); ++preset) {
        SCOPED_TRACE(factoryEntries()[preset].name);
        LockedPlugin reference(world, preset);
        reference.rollFrom(0, (kBar + 4) * kFramesPerBar);
        const auto expected =
            noteOns(reference.lv2.output, kBar * kFramesPerBar, (kBar + 4) * kFramesPerBar);
        ASSERT_FALSE(expected.empty());

        LockedPlugin late(world, preset);
        late.lv2.freeWheel = 1.0F;
        late.rollFrom(kBar, 4 * kFramesPerBar);
        EXPECT_EQ(noteOns(late.lv2.output, 0, 4 * kFramesPerBar), expected);
    }
}

TEST(SequencerLV2SongPosition, AFreewheelingCatchUpAllocatesNothingOnTheAudioThread) {
    LilvTestWorld world(extension::kSequencerPluginURI);
    ASSERT_NE(world.plugin, nullptr);
    LockedPlugin p(world, 4);
    p.lv2.freeWheel = 1.0F;
    p.lv2.runOnly(kBlock);
    p.lv2.sendPosition(0, rollingAt(40));
    const AllocationScope scope;
    for (int i = 0; i < 8; ++i) {
        p.lv2.runOnly(kBlock);
    }
    EXPECT_EQ(scope.count(), 0);
}

TEST(SequencerLV2SongPosition, InRealTimeTheHostsWorkerCatchesUpAndTheBounceEqualsThePlay) {
    LilvTestWorld world(extension::kSequencerPluginURI);
    ASSERT_NE(world.plugin, nullptr);
    constexpr std::size_t kPreset = 4;
    constexpr std::int64_t kBar = 16;
    TestHostWorker worker;
    LockedPlugin live(world, kPreset, &worker);
    // The worker's state is ready for the bar line after the jump's: the pattern enters there.
    constexpr std::int64_t kEntry = 1;
    const std::int64_t end = (kEntry + 3) * kFramesPerBar;
    live.rollFrom(kBar, end, &worker);

    LockedPlugin bounce(world, kPreset);
    bounce.lv2.freeWheel = 1.0F;
    bounce.rollFrom(kBar, end);
    const auto bounced = noteOns(bounce.lv2.output, kEntry * kFramesPerBar, end);
    ASSERT_FALSE(bounced.empty());
    EXPECT_EQ(noteOns(live.lv2.output, kEntry * kFramesPerBar, end), bounced);
    EXPECT_TRUE(noteOns(live.lv2.output, 0, kEntry * kFramesPerBar).empty()) << "silent until then";
}

TEST(SequencerLV2SongPosition,
     ALoopOfBarsFiveToEightPlaysBarsFiveToEightOfAPlayFromBarOneEveryPass) {
    LilvTestWorld world(extension::kSequencerPluginURI);
    ASSERT_NE(world.plugin, nullptr);
    constexpr std::size_t kPreset = 6;
    constexpr std::int64_t kLoopBar = 4; // bar 5 counted from 1
    constexpr std::int64_t kPass = 4 * kFramesPerBar;
    LockedPlugin reference(world, kPreset);
    reference.rollFrom(0, (kLoopBar + 4) * kFramesPerBar);
    const auto expected =
        noteOns(reference.lv2.output, kLoopBar * kFramesPerBar, (kLoopBar + 4) * kFramesPerBar);
    ASSERT_FALSE(expected.empty());

    for (const bool freeWheeling : {true, false}) {
        SCOPED_TRACE(freeWheeling ? "freewheeling" : "real time with the host's worker");
        TestHostWorker worker;
        LockedPlugin p(world, kPreset, freeWheeling ? nullptr : &worker);
        p.lv2.freeWheel = freeWheeling ? 1.0F : 0.0F;
        // The host plays bars 1-8 once, then jumps back to bar 5 at every end of bar 8.
        p.rollFrom(0, (kLoopBar + 4) * kFramesPerBar);
        constexpr int kLoops = 3;
        for (int pass = 0; pass < kLoops; ++pass) {
            p.rollFrom(kLoopBar, kPass, freeWheeling ? nullptr : &worker);
        }
        const std::int64_t loopStart = (kLoopBar + 4) * kFramesPerBar;
        std::vector<std::vector<LV2MidiEvent>> passes;
        for (int pass = 0; pass < kLoops; ++pass) {
            const std::int64_t from = loopStart + pass * kPass;
            passes.push_back(noteOns(p.lv2.output, from, from + kPass));
        }
        // Bar 5 included: the plug-in played it on the way in, so every jump back comes in on
        // its line at once, with or without a worker.
        for (int pass = 0; pass < kLoops; ++pass) {
            EXPECT_EQ(passes[static_cast<std::size_t>(pass)], expected) << "pass " << pass;
        }
    }
}

TEST(SequencerLV2SongPosition, ALoopStartedOnItsFirstBarComesInOnThatBarFromTheSecondPassOn) {
    LilvTestWorld world(extension::kSequencerPluginURI);
    ASSERT_NE(world.plugin, nullptr);
    constexpr std::size_t kPreset = 6;
    constexpr std::int64_t kLoopBar = 4; // bar 5 counted from 1
    constexpr std::int64_t kPass = 4 * kFramesPerBar;
    constexpr int kLoops = 3;
    LockedPlugin reference(world, kPreset);
    reference.rollFrom(0, (kLoopBar + 4) * kFramesPerBar);
    const auto expected =
        noteOns(reference.lv2.output, kLoopBar * kFramesPerBar, (kLoopBar + 4) * kFramesPerBar);
    ASSERT_FALSE(
        noteOns(reference.lv2.output, kLoopBar * kFramesPerBar, (kLoopBar + 1) * kFramesPerBar)
            .empty());

    // The host starts at bar 5 and jumps back there at every end of bar 8; its worker catches
    // up to bar 6 the first time, keeping bar 5's state on its way.
    TestHostWorker worker;
    LockedPlugin p(world, kPreset, &worker);
    for (int pass = 0; pass < kLoops; ++pass) {
        p.rollFrom(kLoopBar, kPass, &worker);
    }
    EXPECT_TRUE(noteOns(p.lv2.output, 0, kFramesPerBar).empty()) << "bar 5 waits for the worker";
    EXPECT_EQ(noteOns(p.lv2.output, kFramesPerBar, kPass),
              noteOns(reference.lv2.output, (kLoopBar + 1) * kFramesPerBar,
                      (kLoopBar + 4) * kFramesPerBar));
    for (int pass = 1; pass < kLoops; ++pass) {
        EXPECT_EQ(noteOns(p.lv2.output, pass * kPass, (pass + 1) * kPass), expected)
            << "pass " << pass;
    }
}
