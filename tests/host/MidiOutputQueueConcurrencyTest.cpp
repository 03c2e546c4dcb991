// The render thread fills the MIDI output queue in cycles while the sending thread empties it.
#include "host/core/MidiOutputQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <random>
#include <thread>

using namespace wendlethorn::host;

// Pushes 200000 numbered messages from one thread while the test's own thread pops them, and
// checks that each one either arrives intact or is counted as lost. The number travels as the
// sample time, and the length, status and data bytes all follow from it, so the receiver can work
// out what a message should hold.
TEST(MidiOutputQueueConcurrency, EveryMessageArrivesWholeOnceInOrderOrIsCountedLost) {
    const auto seed = std::random_device{}();
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    auto queue = std::make_unique<MidiOutputQueue>();
    constexpr std::int64_t kMessages = 200000;
    std::atomic<bool> done{false};
    std::thread render([&] {
        std::mt19937 random(seed);
        std::int64_t i = 0;
        while (i < kMessages) {
            // A cycle's worth: a burst of up to a few hundred messages, then a pause.
            const auto burst = static_cast<std::int64_t>(random() % 300);
            for (std::int64_t k = 0; k < burst && i < kMessages; ++k, ++i) {
                const std::uint8_t bytes[3] = {static_cast<std::uint8_t>(i % 2 ? 0x80 : 0x90),
                                               static_cast<std::uint8_t>(i % 128),
                                               static_cast<std::uint8_t>((i >> 7) % 128)};
                (void)queue->push(i, bytes, 1 + static_cast<std::size_t>(i % 3));
            }
            std::this_thread::yield();
        }
        done.store(true, std::memory_order_release);
    });
    std::int64_t received = 0;
    std::int64_t last = -1;
    // A failed ASSERT returns from this lambda only, so the test still reaches the join.
    const auto drain = [&] {
        OutgoingMidi m;
        while (queue->pop(m)) {
            const std::int64_t i = m.sampleTime;
            ASSERT_GT(i, last) << "in order, once";
            ASSERT_EQ(m.length, 1 + i % 3);
            ASSERT_EQ(m.bytes[0], i % 2 ? 0x80 : 0x90);
            // Bytes beyond the length must read 0: message 300 has length 1, so both data bytes
            // are checked against 0.
            ASSERT_EQ(m.bytes[1], m.length >= 2 ? i % 128 : 0) << "whole: the slot is its own";
            ASSERT_EQ(m.bytes[2], m.length == 3 ? (i >> 7) % 128 : 0);
            last = i;
            ++received;
        }
    };
    while (!done.load(std::memory_order_acquire)) {
        drain();
        std::this_thread::yield();
    }
    render.join();
    // Messages pushed after the loop's last drain are still queued here, and the sum below needs
    // them.
    drain();
    EXPECT_EQ(received + static_cast<std::int64_t>(queue->lostCount()), kMessages);
    EXPECT_GT(received, 0);
}
