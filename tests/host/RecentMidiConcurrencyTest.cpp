// The render thread fills the recent-MIDI ring while the main thread drains it into the history.
#include "host/core/RecentMidiHistory.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace wendlethorn::host;

// Pushes 50000 numbered events into a small ring from one thread while the test's thread drains
// them into a history, then checks that kept and lost events add up to the total. An event's
// number is its sample time, and its pitch and status follow from it, so a slot with mixed
// contents shows.
TEST(RecentMidiConcurrency, EveryEventArrivesOnceInOrderOrIsCountedLost) {
    RecentMidiRing ring(256);
    // The huge limit keeps the history from dropping old events, which would be missing from the
    // sum.
    RecentMidiHistory history(48000.0, 1.0e9);
    constexpr std::int64_t kEvents = 50000;
    std::atomic<bool> done{false};
    std::thread render([&] {
        for (std::int64_t i = 0; i < kEvents; ++i) {
            const auto pitch = static_cast<std::uint8_t>(i % 128);
            (void)ring.push({i, static_cast<std::uint8_t>(i % 2 == 0 ? 0x90 : 0x80), pitch,
                             static_cast<std::uint8_t>(i % 2 == 0 ? 100 : 0)});
            if (i % 64 == 0) {
                std::this_thread::yield(); // a render cycle's worth of events
            }
        }
        done.store(true, std::memory_order_release);
    });
    while (!done.load(std::memory_order_acquire)) {
        history.drain(ring);
    }
    render.join();
    // Collects what was pushed after the loop's last drain.
    history.drain(ring);

    const auto events = history.events();
    EXPECT_EQ(static_cast<std::int64_t>(events.size() + ring.lostEvents()), kEvents);
    for (std::size_t i = 0; i < events.size(); ++i) {
        const std::int64_t t = events[i].sampleTime;
        ASSERT_TRUE(i == 0 || t > events[i - 1].sampleTime) << "in order, once";
        ASSERT_EQ(events[i].data1, t % 128) << "whole: every byte of the slot is its own";
        ASSERT_EQ(events[i].status, t % 2 == 0 ? 0x90 : 0x80);
    }
}
