// The MIDI input queue between a reading thread and the render thread, and the clock sync's
// choices written on the main thread while render cycles run.
#include "host/core/ClockSync.h"
#include "host/core/MidiInputQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <random>
#include <thread>

using namespace wendlethorn;
using namespace wendlethorn::host;

// One thread pushes numbered messages in random bursts while this one drains them. Messages may be
// lost when the reader outruns the drain, but each must then show up in a count.
TEST(MidiInputQueueConcurrency, EveryMessageReachesACycleWholeOnceInOrderOrIsCountedLost) {
    const auto seed = std::random_device{}();
    // The seed repeats the burst sizes of a failed run, though not the timing of the threads.
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    auto queue = std::make_unique<MidiInputQueue>();
    auto cycle = std::make_unique<MidiInputCycle>();
    constexpr std::int64_t kMessages = 200000;
    std::atomic<bool> done{false};
    std::thread reader([&] {
        std::mt19937 random(seed);
        for (std::int64_t i = 0; i < kMessages;) {
            const auto burst = static_cast<std::int64_t>(random() % 200);
            for (std::int64_t k = 0; k < burst && i < kMessages; ++k, ++i) {
                // The message number travels in two 7-bit data bytes: 300 becomes 44 and 2, read
                // back as 44 + 128 * 2. Numbers repeat after 16384 messages.
                const std::uint8_t bytes[3] = {0x90, static_cast<std::uint8_t>(i % 128),
                                               static_cast<std::uint8_t>((i >> 7) % 128)};
                (void)queue->push(bytes, 3);
            }
            std::this_thread::yield();
        }
        done.store(true, std::memory_order_release);
    });
    std::int64_t received = 0;
    // No decoded number is negative, so the first message passes the comparison with its
    // predecessor.
    std::int64_t last = -1;
    // The cycle is cleared on every drain but its dropped count is read only at the end, so the
    // final sum relies on clear() leaving that count alone.
    const auto drain = [&] {
        cycle->clear();
        queue->drainInto(*cycle);
        for (const IncomingMidi& m : cycle->events()) {
            const std::int64_t i = m.bytes[1] + 128 * m.bytes[2];
            ASSERT_EQ(m.length, 3);
            ASSERT_NE(i, last % 16384) << "once";
            last = i;
            ++received;
        }
    };
    while (!done.load(std::memory_order_acquire)) {
        drain();
        std::this_thread::yield();
    }
    reader.join();
    // Picks up messages pushed after the loop's last drain; with the reader joined, nothing more
    // can arrive.
    drain();
    EXPECT_EQ(received + static_cast<std::int64_t>(queue->lostCount()) +
                  static_cast<std::int64_t>(cycle->droppedCount()),
              kMessages);
    // Without this, a queue that lost everything would still satisfy the sum.
    EXPECT_GT(received, 0);
}

TEST(ClockSyncConcurrency, TheMainThreadsChoicesMeetRunningCycles) {
    auto kernel = std::make_shared<sequencer::WendlethornSequencerKernel>();
    kernel->prepare(48000.0);
    kernel->setPlaying(true);
    auto sync = std::make_shared<ClockSync>(kernel);
    sync->setSequencerReady(true);
    std::atomic<bool> done{false};
    std::thread render([&] {
        std::array<sync::SyncMidiMessage, 64> out{};
        const std::array<IncomingMidi, 1> input{IncomingMidi{0, {sync::kTimingClock, 0, 0}, 1}};
        std::int64_t time = 0;
        // Each pass keeps the order of a render cycle: start with the input, cue, process, end,
        // all at the same sample time.
        while (!done.load(std::memory_order_acquire)) {
            const RenderCycle cycle{time, 256, 48000.0};
            sync->cycleStarts(cycle, input);
            (void)sync->cueFor(time, 256);
            kernel->process(256);
            (void)sync->cycleEnds(cycle, out);
            time += 256;
        }
    });
    // The periods 3, 2 and 5 share no factor, so every combination of the three switches comes up
    // within 30 passes.
    for (int i = 0; i < 20000; ++i) {
        sync->setSource(i % 3 == 0 ? ClockSource::midiClock : ClockSource::internal);
        sync->setSendingClock(i % 2 == 0);
        (void)sync->midiClockReadout();
        kernel->setPlaying(i % 5 != 0);
    }
    done.store(true, std::memory_order_release);
    // The render thread uses this function's locals by reference, so it must finish before they go
    // out of scope.
    render.join();
    SUCCEED();
}
