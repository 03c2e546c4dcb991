// MIDI scheduled through scheduleMIDIEventBlock: which render call it arrives in, at what time,
// in what order among the host's events, and what happens when storage runs out.
#include "RecordingUnit.h"

#include "plugin/MIDIEventQueue.h"
#include "plugin/RenderEventList.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <utility>
#include <vector>

using namespace wendlethorn::plugin;
using wendlethorn::plugin::test::Harness;

namespace {

// An event reduced to what the ordering tests compare: its time and a tag (the note number of a
// MIDI event, 1000 + the address of a parameter event).
using Seen = std::pair<AUEventSampleTime, int>;

std::vector<Seen> seen(const std::vector<AURenderEvent>& events) {
    std::vector<Seen> list;
    for (const AURenderEvent& e : events) {
        // The note number is the second MIDI byte and at most 127, so adding 1000 keeps parameter
        // tags apart from notes. Address 7 becomes 1007.
        const int tag = e.eventType == AURenderEventType::midi
                            ? e.data[1]
                            : 1000 + static_cast<int>(e.parameterAddress);
        list.emplace_back(e.eventSampleTime, tag);
    }
    return list;
}

} // namespace

TEST(MIDIScheduling, EqualTimesPutHostEventsFirstThenScheduledOnesInSchedulingOrder) {
    Harness h;
    h.scheduleNote(1010, 1);
    h.scheduleNote(1005, 2);
    h.scheduleNote(1010, 3);
    h.scheduleNote(1005, 4);
    // The host's events are passed in time order already, one at each of the two times the notes
    // use.
    const AURenderEvent host[] = {AURenderEvent::parameterEvent(1005, 7, 0.5F),
                                  AURenderEvent::midiEvent(1010, 0, 0x80, 9, 0)};
    ASSERT_EQ(h.renderAt(1000.0, 64, host), kNoError);

    // Notes were scheduled as 1, 2, 3, 4. At 1005 the host's parameter comes first, then 2 and 4;
    // at 1010 the host's note 9 comes first, then 1 and 3.
    const std::vector<Seen> expected = {{1005, 1007}, {1005, 2}, {1005, 4},
                                        {1010, 9},    {1010, 1}, {1010, 3}};
    EXPECT_EQ(seen(h.eventsOfCall(0)), expected);
}

TEST(MIDIScheduling, EventsScheduledBeforeTheCallArriveAtItsStartInTimeOrder) {
    Harness h;
    h.scheduleNote(1000, 1);
    h.scheduleNote(990, 2);
    h.scheduleNote(kEventSampleTimeImmediate, 3);
    h.scheduleNote(999, 4);
    const AURenderEvent host[] = {AURenderEvent::midiEvent(1000, 0, 0x90, 9, 1)};
    ASSERT_EQ(h.renderAt(1000.0, 32, host), kNoError);

    // The late ones keep the order of the times they asked for, after the host's event.
    const std::vector<Seen> expected = {{1000, 9}, {1000, 3}, {1000, 2}, {1000, 4}, {1000, 1}};
    EXPECT_EQ(seen(h.eventsOfCall(0)), expected);
}

TEST(MIDIScheduling, EventsAtOrAfterTheCallEndWaitForTheCallThatCoversThem) {
    Harness h;
    h.scheduleNote(1063, 1); // last frame of the first call
    h.scheduleNote(1064, 2); // first frame of the second
    h.scheduleNote(1200, 3); // third call
    h.scheduleNote(1500, 4); // in frames no call renders: the timeline jumps past it

    ASSERT_EQ(h.renderAt(1000.0, 64), kNoError);
    ASSERT_EQ(h.renderAt(1064.0, 64), kNoError);
    ASSERT_EQ(h.renderAt(1128.0, 128), kNoError);
    // The previous call ended at 1256, so 1500 was skipped. The note is now late and is delivered
    // at the start of this call, 2000, rather than dropped.
    ASSERT_EQ(h.renderAt(2000.0, 64), kNoError);

    EXPECT_EQ(seen(h.eventsOfCall(0)), (std::vector<Seen>{{1063, 1}}));
    EXPECT_EQ(seen(h.eventsOfCall(1)), (std::vector<Seen>{{1064, 2}}));
    EXPECT_EQ(seen(h.eventsOfCall(2)), (std::vector<Seen>{{1200, 3}}));
    EXPECT_EQ(seen(h.eventsOfCall(3)), (std::vector<Seen>{{2000, 4}}));
}

TEST(MIDIScheduling, FractionalTimestampsAreTruncatedToTheCallStart) {
    Harness h;
    h.scheduleNote(1000, 1);
    h.scheduleNote(1064, 2);
    // Truncated, the call covers 1000 to 1063, so note 1 is on time and note 2 waits. Rounding up
    // to 1001 would move note 1 and let in the one at 1064.
    ASSERT_EQ(h.renderAt(1000.75, 64), kNoError);
    EXPECT_EQ(seen(h.eventsOfCall(0)), (std::vector<Seen>{{1000, 1}}));
}

TEST(MIDIScheduling, EveryEventArrivesOnceAtItsTimeWhateverTheBlockSize) {
    const unsigned seed = 20240611;
    // A block of 1 makes every frame its own call, 7 puts call boundaries at uneven places, and
    // 4096 fills the harness's maximum.
    for (const AUAudioFrameCount block : {1U, 7U, 64U, 512U, 4096U}) {
        SCOPED_TRACE(testing::Message() << "block " << block << ", seed " << seed);
        Harness h(4096);
        std::mt19937 random(seed);
        // 600 draws from 20001 possible times make a few shared times likely, which is what puts
        // the order among equals to the test.
        std::uniform_int_distribution<AUEventSampleTime> time(0, 20000);
        std::vector<Seen> scheduled;
        for (int i = 0; i < 600; ++i) {
            const AUEventSampleTime t = time(random);
            h.scheduleNote(t, static_cast<std::uint8_t>(i % 128));
            scheduled.emplace_back(t, i % 128);
        }
        // Equal times stay in scheduling order.
        std::stable_sort(scheduled.begin(), scheduled.end(),
                         [](const Seen& a, const Seen& b) { return a.first < b.first; });

        std::uint32_t calls = 0;
        // Runs until the last possible time, 20000, is covered. With blocks of 4096 the final call
        // starts at 16384 and reaches 20479.
        for (AUEventSampleTime start = 0; start <= 20000; start += block) {
            ASSERT_EQ(h.renderAt(static_cast<double>(start), block), kNoError);
            for (const AURenderEvent& e : h.eventsOfCall(calls)) {
                ASSERT_GE(e.eventSampleTime, start);
                ASSERT_LT(e.eventSampleTime, start + static_cast<AUEventSampleTime>(block));
            }
            ++calls;
        }
        // The kernel stores the events of successive calls one after another, so its used part is
        // the whole run in delivery order. Comparing that with the sorted schedule finds a lost,
        // repeated, moved or reordered event in one step.
        std::vector<AURenderEvent> all(h.unit->kernel->events.begin(),
                                       h.unit->kernel->events.begin() +
                                           static_cast<std::ptrdiff_t>(h.unit->kernel->eventCount));
        EXPECT_EQ(seen(all), scheduled);
        EXPECT_EQ(h.unit->eventOverflowCount(), 0U);
    }
}

TEST(MIDIScheduling, APatternBurstFromAPreRenderObserverArrivesWholeInTheSameCall) {
    // The most a pattern makes in a 4096-frame call: 64 note-ons and 64 note-offs at one sample
    // time, and hundreds more spread over the call.
    Harness h(4096);
    auto schedule = h.schedule;
    auto token = h.unit->tokenByAddingRenderObserver(
        [schedule](AudioUnitRenderActionFlags flags, const AudioTimeStamp& timestamp,
                   AUAudioFrameCount frameCount, std::int64_t) {
            if ((flags & kRenderActionPreRender) == 0) {
                return;
            }
            const auto start = truncateSampleTime(timestamp.sampleTime);
            for (std::uint8_t note = 0; note < 64; ++note) {
                const std::uint8_t off[3] = {0x80, note, 0};
                const std::uint8_t on[3] = {0x90, note, 100};
                // The off goes before the on for the same note and time. Delivered the other way
                // round, the off would end the note that had just begun.
                schedule(start + 100, 0, 3, off);
                schedule(start + 100, 0, 3, on);
            }
            // Steps of 8 over 4096 frames make 512 events. Offset 100 is not a multiple of 8, so
            // none of them lands on the burst, and note 127 lies outside its range of 0 to 63.
            for (AUAudioFrameCount f = 0; f < frameCount; f += 8) {
                const std::uint8_t on[3] = {0x90, 127, 100};
                schedule(start + f, 0, 3, on);
            }
        });
    ASSERT_TRUE(token.ok());
    ASSERT_EQ(h.renderAt(8192.0, 4096), kNoError);

    const std::vector<AURenderEvent> events = h.eventsOfCall(0);
    EXPECT_EQ(events.size(), 128U + 512U);
    EXPECT_TRUE(std::is_sorted(events.begin(), events.end(), [](const auto& a, const auto& b) {
        return a.eventSampleTime < b.eventSampleTime;
    }));
    // At the shared time: the observer's offs and ons alternate as scheduled.
    std::vector<std::uint8_t> atBurst;
    for (const AURenderEvent& e : events) {
        if (e.eventSampleTime == 8192 + 100 && e.data[1] != 127) {
            atBurst.push_back(e.data[0]);
        }
    }
    ASSERT_EQ(atBurst.size(), 128U);
    for (std::size_t i = 0; i < atBurst.size(); ++i) {
        // Even places must hold note-offs and odd ones note-ons. A sort that is not stable could
        // break this pattern, since all 128 times are equal.
        EXPECT_EQ(atBurst[i], i % 2 == 0 ? 0x80 : 0x90) << "at " << i;
    }
    EXPECT_EQ(h.unit->eventOverflowCount(), 0U);
}

TEST(MIDIScheduling, AFullQueueCountsWhatItRefusesAndDeliversTheRest) {
    Harness h(4096);
    const int extra = 100;
    // One note per sample time from 1000 on. For a single call to deliver them all, the queue's
    // capacity must not exceed the call's 4096 frames.
    for (int i = 0; i < static_cast<int>(MIDIEventQueue::kCapacity) + extra; ++i) {
        h.scheduleNote(1000 + i, static_cast<std::uint8_t>(i % 128));
    }
    // Refusals are counted at the moment of scheduling, before any render call has run.
    EXPECT_EQ(h.unit->eventOverflowCount(), static_cast<std::uint64_t>(extra));

    ASSERT_EQ(h.renderAt(1000.0, 4096), kNoError);
    const std::vector<AURenderEvent> events = h.eventsOfCall(0);
    ASSERT_EQ(events.size(), MIDIEventQueue::kCapacity);
    for (std::size_t i = 0; i < events.size(); ++i) {
        // The unbroken run of times from 1000 shows that the earliest notes were kept and that the
        // last 100 were the ones refused. A full queue overwrites nothing.
        ASSERT_EQ(events[i].eventSampleTime, 1000 + static_cast<AUEventSampleTime>(i));
    }
    // Room again after the call drained the queue.
    h.scheduleNote(5096, 1);
    ASSERT_EQ(h.renderAt(5096.0, 64), kNoError);
    EXPECT_EQ(seen(h.eventsOfCall(1)), (std::vector<Seen>{{5096, 1}}));
    EXPECT_EQ(h.unit->eventOverflowCount(), static_cast<std::uint64_t>(extra));
}

TEST(MIDIScheduling, EventsScheduledInsideTheRenderCallNeverQueueBehindOtherThreads) {
    // Another thread has filled the queue; the render thread's own notes still all arrive.
    Harness h(4096);
    // The test thread fills the queue to the last place outside any render call. Note number 1
    // marks these events, and 2 marks those from the render thread.
    for (std::size_t i = 0; i < MIDIEventQueue::kCapacity; ++i) {
        h.scheduleNote(kEventSampleTimeImmediate, 1);
    }
    auto schedule = h.schedule;
    ASSERT_TRUE(h.unit
                    ->tokenByAddingRenderObserver([schedule](AudioUnitRenderActionFlags flags,
                                                             const AudioTimeStamp& timestamp,
                                                             AUAudioFrameCount, std::int64_t) {
                        if ((flags & kRenderActionPreRender) != 0) {
                            const std::uint8_t on[3] = {0x90, 2, 100};
                            for (int i = 0; i < 100; ++i) {
                                // This runs while the queue may still be full. If these notes had
                                // to pass through it, they could be refused and would show up in
                                // the overflow count checked at the end.
                                schedule(truncateSampleTime(timestamp.sampleTime) + i, 0, 3, on);
                            }
                        }
                    })
                    .ok());
    ASSERT_EQ(h.renderAt(0.0, 4096), kNoError);
    const std::vector<AURenderEvent> events = h.eventsOfCall(0);
    EXPECT_EQ(std::count_if(events.begin(), events.end(),
                            [](const AURenderEvent& e) { return e.data[1] == 2; }),
              100);
    EXPECT_EQ(events.size(), MIDIEventQueue::kCapacity + 100);
    EXPECT_EQ(h.unit->eventOverflowCount(), 0U);
}

TEST(MIDIScheduling, FullWaitingStorageAndTooManyHostEventsAreCountedNotFatal) {
    // Drives the queue and the list directly, without a unit, so that each one's overflow count
    // can be read separately.
    MIDIEventQueue queue;
    RenderEventList list;
    list.allocate();
    // Far-future events fill the waiting storage over several calls.
    const std::size_t total = RenderEventList::kPendingCapacity + 10;
    AUEventSampleTime start = 0;
    for (std::size_t i = 0; i < total; ++i) {
        ASSERT_TRUE(queue.schedule(1'000'000 + static_cast<AUEventSampleTime>(i), 0, 1,
                                   std::array<std::uint8_t, 1>{0xF8}.data()));
        // Collecting after every 1000 events empties the queue before it can fill, as long as its
        // capacity is at least 1000. Events are then refused for lack of waiting space and not for
        // lack of queue space.
        if (i % 1000 == 999) {
            EXPECT_TRUE(list.collect(queue, {}, start, 64).empty());
            start += 64;
        }
    }
    // Moves over the remainder left after the last full thousand, so the counts below cover all
    // the events.
    EXPECT_TRUE(list.collect(queue, {}, start, 64).empty());
    // Every schedule call succeeded, so these 10 were dropped by the list when its waiting storage
    // was full.
    EXPECT_EQ(list.overflowCount(), 10U);
    EXPECT_EQ(list.pendingCount(), RenderEventList::kPendingCapacity);

    std::vector<AURenderEvent> host(RenderEventList::kMaximumHostEvents + 5,
                                    AURenderEvent::parameterEvent(start, 1, 0.0F));
    // Takes the first kMaximumHostEvents and counts the other 5, which brings the total from 10 to
    // 15. The waiting events are not touched, since their times are still far off.
    const auto events = list.collect(queue, host, start, 64);
    EXPECT_EQ(events.size(), RenderEventList::kMaximumHostEvents);
    EXPECT_EQ(list.overflowCount(), 15U);

    // The waiting events still arrive when their time comes.
    const auto late = list.collect(queue, {}, 1'000'000, 4096);
    // The events lie one sample apart from 1'000'000 on, so one call of 4096 frames can release
    // them all only if the waiting capacity is no larger than that.
    EXPECT_EQ(late.size(), RenderEventList::kPendingCapacity);
    EXPECT_EQ(list.pendingCount(), 0U);
}

TEST(MIDIScheduling, MalformedMessagesAreRefusedWithoutCountingAsOverflow) {
    MIDIEventQueue queue;
    // Four bytes really exist, so the length of 4 below is refused for exceeding the limit of
    // three bytes per event and not for lack of data.
    const std::uint8_t bytes[4] = {0xF0, 1, 2, 0xF7};
    EXPECT_FALSE(queue.schedule(0, 0, 3, nullptr));
    EXPECT_FALSE(queue.schedule(0, 0, 0, bytes));
    EXPECT_FALSE(queue.schedule(0, 0, 4, bytes));
    // The bytes are not judged as MIDI: a message starting with 0xF0 and cut to two bytes is
    // accepted. Pointer and length are what the three refusals above turn on.
    EXPECT_TRUE(queue.schedule(5, 2, 2, bytes));
    EXPECT_EQ(queue.overflowCount(), 0U);

    AURenderEvent event;
    ASSERT_TRUE(queue.pop(event));
    EXPECT_EQ(event.eventType, AURenderEventType::midi);
    EXPECT_EQ(event.eventSampleTime, 5);
    EXPECT_EQ(event.cable, 2);
    EXPECT_EQ(event.length, 2);
    // Just the two requested bytes are copied, and the unused third one is zero.
    EXPECT_EQ(event.data, (std::array<std::uint8_t, 3>{0xF0, 1, 0}));
    // The queue held a single event, so the refused messages left nothing behind.
    EXPECT_FALSE(queue.pop(event));
}

TEST(MIDIScheduling, OnlyPluginsThatTakeMIDIOfferASchedulingBlock) {
    const struct {
        const char* type;
        bool offers;
    } cases[] = {{"aumu", true}, {"aumi", true}, {"aumf", true}, {"aufx", false}, {"augn", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        test::RecordingUnit unit({fourCharCode(c.type), fourCharCode("Test"), 0, 0, 0});
        // A unit of a type that takes no MIDI returns an empty block, so callers must test it
        // before calling.
        EXPECT_EQ(static_cast<bool>(unit.scheduleMIDIEventBlock()), c.offers);
    }
}
