// The clock sync on the internal clock, driven cycle by cycle as the audio engine drives it: the
// clock sent starts on the kernel's bar 0 after its warm-up, stays on the grid, stops where the
// kernel stops, ends with Stop when turned off, and follows a received clock's cue instead.
#include "host/core/ClockSync.h"
#include "support/AllocationCounter.h"
#include "sync/MidiRealtime.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <memory>
#include <vector>

namespace wendlethorn::test {
namespace {

constexpr double kRate = 48000.0;
// Not a divisor of the 1000 or 960 frames between the clocks used below, so the clocks fall at
// changing offsets within the cycles.
constexpr std::int64_t kCycle = 256;

struct Sent {
    std::int64_t frame = 0;
    std::uint8_t status = 0;
};

// A kernel on its internal clock and the clock sync around its render, as the engine runs them.
struct InternalClock {
    std::shared_ptr<sequencer::WendlethornSequencerKernel> kernel =
        std::make_shared<sequencer::WendlethornSequencerKernel>();
    host::ClockSync sync{kernel};
    std::int64_t time = 0;
    std::vector<Sent> sent;
    std::array<sync::SyncMidiMessage, 64> out{};

    InternalClock() {
        kernel->prepare(kRate);
        kernel->setTempo(120.0);
        kernel->setPlaying(false);
        sync.setSequencerReady(true);
        sent.reserve(4096);
    }

    // Runs each cycle in the order the sync needs: cycleStarts before the kernel renders,
    // cycleEnds after it, with the same RenderCycle. Input offsets count from the start of a
    // cycle, and with a count above 1 every cycle gets the same input.
    void cycles(std::int64_t count, std::span<const host::IncomingMidi> input = {}) {
        for (std::int64_t c = 0; c < count; ++c) {
            const host::RenderCycle cycle{time, kCycle, kRate};
            sync.cycleStarts(cycle, input);
            kernel->process(kCycle);
            const std::size_t n = sync.cycleEnds(cycle, out);
            for (std::size_t i = 0; i < n; ++i) {
                sent.push_back({time + out[i].offset, out[i].bytes[0]});
            }
            time += kCycle;
        }
    }
};

TEST(ClockSync, TheInternalClockSentStartsOnBarZeroAndStopsWhereTheKernelStops) {
    InternalClock c;
    c.sync.setSendingClock(true);
    c.cycles(4);
    EXPECT_TRUE(c.sent.empty()) << "nothing before the pattern plays";
    c.kernel->setPlaying(true);
    const std::int64_t edge = c.time;
    c.cycles(200);
    ASSERT_GE(c.sent.size(), 2U);
    EXPECT_EQ(c.sent[0].status, sync::kStartMessage);
    EXPECT_EQ(c.sent[0].frame, edge + sequencer::kPlayEdgeWarmupFrames) << "after the warm-up";
    // 120 BPM at 48 kHz: a clock every 1000 frames from bar 0.
    for (std::size_t i = 1; i < c.sent.size(); ++i) {
        ASSERT_EQ(c.sent[i].status, sync::kTimingClock) << i;
        // The first clock shares its frame with Start, hence i - 1: sent[1] is expected 0 frames
        // after sent[0], sent[2] 1000 and sent[3] 2000.
        ASSERT_EQ(c.sent[i].frame, c.sent[0].frame + static_cast<std::int64_t>(i - 1) * 1000) << i;
    }
    c.kernel->setPlaying(false);
    const std::int64_t stop = c.time;
    c.cycles(20);
    // The 20 cycles are 5120 frames, room for five more clocks, so Stop being last also shows that
    // none follows it.
    EXPECT_EQ(c.sent.back().status, sync::kStopMessage);
    EXPECT_EQ(c.sent.back().frame, stop) << "on the first frame of the cycle that stopped";
}

TEST(ClockSync, ARestartWhilePlayingStopsAndStartsTheClockAgainOnTheNewBarZero) {
    InternalClock c;
    c.sync.setSendingClock(true);
    c.kernel->setPlaying(true);
    c.cycles(40);
    c.sent.clear();
    // The kernel is not stopped in between, so Stop and Start must both come from the restart
    // alone.
    c.kernel->restartPending.store(true);
    const std::int64_t restart = c.time;
    c.cycles(10);
    ASSERT_GE(c.sent.size(), 2U);
    EXPECT_EQ(c.sent[0].status, sync::kStopMessage);
    EXPECT_EQ(c.sent[0].frame, restart);
    EXPECT_EQ(c.sent[1].status, sync::kStartMessage);
    EXPECT_EQ(c.sent[1].frame, restart + sequencer::kPlayEdgeWarmupFrames);
}

TEST(ClockSync, TurnedOffWhileRunningTheClockEndsWithStopAndNothingMore) {
    InternalClock c;
    c.sync.setSendingClock(true);
    c.kernel->setPlaying(true);
    c.cycles(40);
    c.sync.setSendingClock(false);
    const std::size_t before = c.sent.size();
    const std::int64_t off = c.time;
    c.cycles(40);
    // The kernel plays on for 10240 frames, enough for about ten clocks, yet the Stop is the one
    // message added.
    ASSERT_EQ(c.sent.size(), before + 1);
    EXPECT_EQ(c.sent.back().status, sync::kStopMessage);
    EXPECT_EQ(c.sent.back().frame, off);
}

TEST(ClockSync, FollowingAReceivedClockCuesThePatternAndReadsItsTempo) {
    InternalClock c;
    c.sync.setSource(host::ClockSource::midiClock);
    c.sync.setSendingClock(true);
    // 125 BPM at 48 kHz: a clock every 960 frames; Start with the first.
    std::int64_t nextClock = 100;
    bool started = false;
    for (int cycle = 0; cycle < 400; ++cycle) {
        std::vector<host::IncomingMidi> input;
        // Gathers the clocks that fall before this cycle's end. The one at frame 100 goes to the
        // cycle starting at 0 with offset 100, the next at 1060 to the cycle starting at 1024 with
        // offset 36; the cycles between get no input.
        while (nextClock < c.time + kCycle) {
            if (!started) {
                // Start goes in ahead of the first clock at the same offset, since a MIDI clock
                // receiver begins counting with the clock after Start.
                input.push_back({nextClock - c.time, {sync::kStartMessage, 0, 0}, 1});
                started = true;
            }
            input.push_back({nextClock - c.time, {sync::kTimingClock, 0, 0}, 1});
            nextClock += 960;
        }
        c.cycles(1, input);
        // cycles has already moved time on, so the cycle just rendered is the one that starts at
        // time - kCycle.
        const sync::PatternCue* cue = c.sync.cueFor(c.time - kCycle, kCycle);
        ASSERT_NE(cue, nullptr) << "the cue is the pattern's while following";
    }
    // 24 clocks of 960 frames make a beat of 23040 frames, and 48000 x 60 / 23040 = 125.
    EXPECT_NEAR(c.sync.midiClockReadout().tempo, 125.0, 0.01);
    EXPECT_TRUE(c.sync.midiClockReadout().playing);
    ASSERT_FALSE(c.sent.empty());
    EXPECT_EQ(c.sent.front().status, sync::kStartMessage) << "the clock sent follows the one in";
    // No warm-up is added, unlike on the internal clock: Start leaves at the frame it came in.
    EXPECT_EQ(c.sent.front().frame, 100);
    c.sync.setSource(host::ClockSource::internal);
    EXPECT_EQ(c.sync.cueFor(c.time, kCycle), nullptr) << "the internal clock renders as usual";
}

TEST(ClockSync, UntilTheSequencerIsReadyTheCyclesLeaveTheKernelAloneAndSendNothing) {
    InternalClock c;
    c.sync.setSequencerReady(false);
    c.sync.setSendingClock(true);
    c.kernel->setPlaying(true);
    c.cycles(40);
    EXPECT_TRUE(c.sent.empty());
    c.sync.setSequencerReady(true);
    // The kernel was already playing while the sync ignored it. Stopping it for two cycles gives
    // the sync a fresh play edge to see, so the first message sent is a Start.
    c.kernel->setPlaying(false);
    c.cycles(2);
    c.kernel->setPlaying(true);
    c.cycles(10);
    ASSERT_FALSE(c.sent.empty());
    EXPECT_EQ(c.sent.front().status, sync::kStartMessage);
}

TEST(ClockSync, CyclesNeverAllocate) {
    InternalClock c;
    c.sync.setSendingClock(true);
    c.kernel->setPlaying(true);
    c.cycles(8);
    const std::array<host::IncomingMidi, 2> input{
        host::IncomingMidi{0, {sync::kTimingClock, 0, 0}, 1},
        host::IncomingMidi{10, {0x90, 60, 100}, 3}};
    const std::int64_t before = allocationsOnThisThread();
    // The steps of InternalClock::cycles by hand, without recording into sent and with cueFor
    // added, so the count covers the sync and the kernel alone.
    for (int i = 0; i < 200; ++i) {
        const host::RenderCycle cycle{c.time, kCycle, kRate};
        c.sync.cycleStarts(cycle, input);
        c.kernel->process(kCycle);
        (void)c.sync.cycleEnds(cycle, c.out);
        (void)c.sync.cueFor(c.time, kCycle);
        c.time += kCycle;
    }
    EXPECT_EQ(allocationsOnThisThread() - before, 0);
}

TEST(MidiInputCycle, KeepsMessagesInOrderUpToItsCapacityAndCountsTheRest) {
    host::MidiInputCycle cycle;
    const std::uint8_t note[3] = {0x90, 60, 100};
    EXPECT_TRUE(cycle.add(40, note, 3));
    EXPECT_TRUE(cycle.add(10, note, 3)) << "an earlier offset moves up";
    // Messages refused for a bad length or missing data are not counted as dropped: the count
    // further down is 1, for the message that found the list full.
    EXPECT_FALSE(cycle.add(50, note, 0));
    EXPECT_FALSE(cycle.add(50, note, 4));
    EXPECT_FALSE(cycle.add(50, nullptr, 3));
    ASSERT_EQ(cycle.events().size(), 2U);
    // Offsets never run backwards in the list: after adds at 40 and then 10, its last entry stands
    // at 40.
    EXPECT_EQ(cycle.events()[1].offset, 40);
    for (std::size_t i = 2; i < host::MidiInputCycle::kCapacity; ++i) {
        ASSERT_TRUE(cycle.add(100, note, 3));
    }
    EXPECT_FALSE(cycle.add(100, note, 3));
    EXPECT_EQ(cycle.droppedCount(), 1U);
    cycle.clear();
    EXPECT_TRUE(cycle.events().empty());
}

TEST(MidiInputCycle, MessageLengthsFollowTheirStatus) {
    // Length 0 marks a status that is not taken as a message: the exclusive bytes 0xF0 and 0xF7,
    // the undefined 0xFD, and 0x40, which is a data byte because its top bit is clear.
    const struct {
        std::uint8_t status;
        std::size_t length;
    } cases[] = {{0x90, 3}, {0x80, 3}, {0xB3, 3}, {0xC0, 2}, {0xD5, 2},
                 {0xE0, 3}, {0xF0, 0}, {0xF7, 0}, {0xF2, 3}, {0xF1, 2},
                 {0xF8, 1}, {0xFA, 1}, {0xFC, 1}, {0xFD, 0}, {0x40, 0}};
    for (const auto& c : cases) {
        EXPECT_EQ(host::midiMessageLength(c.status), c.length) << int{c.status};
    }
}

} // namespace
} // namespace wendlethorn::test
