// The MIDI output queue's limits: bad lengths refused, a full queue refuses and counts, and
// the render thread's side never allocates.
#include "host/core/MidiOutputQueue.h"

#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <memory>

using namespace wendlethorn::host;

TEST(MidiOutputQueue, RefusesBadLengthsAndCountsOverflow) {
    auto queue = std::make_unique<MidiOutputQueue>();
    const std::uint8_t bytes[3] = {0x90, 60, 100};
    EXPECT_FALSE(queue->push(0, nullptr, 3));
    EXPECT_FALSE(queue->push(0, bytes, 0));
    EXPECT_FALSE(queue->push(0, bytes, 4));
    EXPECT_EQ(queue->lostCount(), 0U);
    const wendlethorn::test::AllocationScope allocations;
    for (std::size_t i = 0; i < MidiOutputQueue::kCapacity; ++i) {
        ASSERT_TRUE(queue->push(static_cast<std::int64_t>(i), bytes, 3));
    }
    EXPECT_FALSE(queue->push(0, bytes, 3));
    EXPECT_EQ(allocations.count(), 0) << "pushing, full or not, never allocates";
    EXPECT_EQ(queue->lostCount(), 1U);
    OutgoingMidi m;
    ASSERT_TRUE(queue->pop(m));
    EXPECT_EQ(m.sampleTime, 0);
    EXPECT_TRUE(queue->push(99, bytes, 3)) << "a freed slot takes the next message";
}
