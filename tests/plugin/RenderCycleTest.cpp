// The render wrapper: render observers around the plug-in's render, rendering only between
// allocation and deallocation, allocation checks, and no allocation on the render path.
#include "RecordingUnit.h"

#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <vector>

using namespace wendlethorn::plugin;
using wendlethorn::plugin::test::Harness;
using wendlethorn::plugin::test::RecordingUnit;

namespace {

// What one observer saw, in fixed storage so that it can record inside allocation checks.
struct ObserverLog {
    // bus and at start at -1, which neither the output bus 0 nor a sequence number can equal, so
    // an unfilled record is easy to spot.
    struct Call {
        AudioUnitRenderActionFlags flags = 0;
        double sampleTime = 0.0;
        AUAudioFrameCount frames = 0;
        std::int64_t bus = -1;
        int at = -1;
    };
    // Holds 64 records, after which further calls are dropped and count stays at 64. The
    // allocation test makes 50 renders, thus 100 observer calls, and relies on this bound.
    std::array<Call, 64> calls{};
    std::size_t count = 0;
    std::atomic<int>* sequence = nullptr;

    // The closure keeps a pointer to this log, so the log must not be moved or destroyed while
    // renders can still reach it.
    AURenderObserver observer() {
        return [this](AudioUnitRenderActionFlags flags, const AudioTimeStamp& timestamp,
                      AUAudioFrameCount frames, std::int64_t bus) {
            if (count < calls.size()) {
                calls[count++] = {flags, timestamp.sampleTime, frames, bus,
                                  sequence != nullptr ? sequence->fetch_add(1) : -1};
            }
        };
    }
};

} // namespace

TEST(RenderCycle, ObserversRunBeforeAndAfterTheRenderWithTheirFlags) {
    Harness h;
    std::atomic<int> sequence{0};
    // Kernel and log draw from one counter, which turns three separate records into a single order
    // of events.
    h.unit->kernel->sequence = &sequence;
    ObserverLog log;
    log.sequence = &sequence;
    ASSERT_TRUE(h.unit->tokenByAddingRenderObserver(log.observer()).ok());

    // A bit supplied by the host that has to come through to the observers together with the phase
    // bit.
    const AudioUnitRenderActionFlags hostFlags = 0x10;
    ASSERT_EQ(h.renderAt(4410.0, 256, {}, hostFlags), kNoError);

    // One render makes two observer calls, one for each phase.
    ASSERT_EQ(log.count, 2U);
    EXPECT_EQ(log.calls[0].flags, hostFlags | kRenderActionPreRender);
    EXPECT_EQ(log.calls[1].flags, hostFlags | kRenderActionPostRender);
    // Both phases must describe the same slice of time: same start, length and bus.
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(log.calls[i].sampleTime, 4410.0);
        EXPECT_EQ(log.calls[i].frames, 256U);
        EXPECT_EQ(log.calls[i].bus, 0);
    }
    // 0, 1, 2: the observer, then the plug-in, then the observer again.
    EXPECT_EQ(log.calls[0].at, 0);
    EXPECT_EQ(h.unit->kernel->renderedAt, 1);
    EXPECT_EQ(log.calls[1].at, 2);
}

TEST(RenderCycle, AFailingRenderIsReportedToPostRenderObserversAndTheCaller) {
    Harness h;
    // The closure still runs in full but returns -7, which must reach the caller unchanged.
    h.unit->kernel->status = -7;
    ObserverLog log;
    ASSERT_TRUE(h.unit->tokenByAddingRenderObserver(log.observer()).ok());
    EXPECT_EQ(h.renderAt(0.0, 16), -7);
    ASSERT_EQ(log.count, 2U);
    // The error bit is added to the post-render bit and does not replace it, so an observer that
    // tests only for post-render still works.
    EXPECT_EQ(log.calls[1].flags, kRenderActionPostRender | kRenderActionPostRenderError);
}

TEST(RenderCycle, ARemovedObserverIsNeverCalledAgainAndTheOthersStay) {
    Harness h;
    ObserverLog kept;
    ObserverLog removed;
    const auto keptToken = h.unit->tokenByAddingRenderObserver(kept.observer());
    const auto removedToken = h.unit->tokenByAddingRenderObserver(removed.observer());
    ASSERT_TRUE(keptToken.ok());
    ASSERT_TRUE(removedToken.ok());
    EXPECT_NE(*keptToken, *removedToken);

    // A first render with both observers in place, to show that the removed one was really active
    // before.
    ASSERT_EQ(h.renderAt(0.0, 16), kNoError);
    h.unit->removeRenderObserver(*removedToken);
    h.unit->removeRenderObserver(*removedToken); // twice: ignored
    h.unit->removeRenderObserver(987654);        // never handed out: ignored
    ASSERT_EQ(h.renderAt(16.0, 16), kNoError);
    ASSERT_EQ(h.renderAt(32.0, 16), kNoError);

    // Two calls per render: the removed observer took part in one render, giving 2, and the kept
    // one in three, giving 6.
    EXPECT_EQ(removed.count, 2U);
    EXPECT_EQ(kept.count, 6U);
}

TEST(RenderCycle, TheObserverTableHasAFixedCapacityAndFreedSlotsAreReused) {
    Harness h;
    std::vector<ObserverToken> tokens;
    for (std::size_t i = 0; i < AUAudioUnit::kMaximumRenderObservers; ++i) {
        // The generic lambda takes whatever the observer signature passes and does nothing. Only
        // its place in the table matters.
        auto token = h.unit->tokenByAddingRenderObserver([](auto, const auto&, auto, auto) {});
        ASSERT_TRUE(token.ok());
        tokens.push_back(*token);
    }
    const auto refused = h.unit->tokenByAddingRenderObserver([](auto, const auto&, auto, auto) {});
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().code, ErrorCode::observerTableFull);
    // The table is still full here, yet the answer is invalidPropertyValue: an empty observer is
    // rejected for what it is before capacity is considered.
    EXPECT_EQ(h.unit->tokenByAddingRenderObserver({}).error().code,
              ErrorCode::invalidPropertyValue);

    // Frees a place in the middle, not at the end, so the next addition has to find the gap.
    h.unit->removeRenderObserver(tokens[3]);
    const auto again = h.unit->tokenByAddingRenderObserver([](auto, const auto&, auto, auto) {});
    ASSERT_TRUE(again.ok());
    // The list still contains the token just removed. Were it handed out again, a late second
    // removal by its old owner would take out the new observer.
    for (ObserverToken t : tokens) {
        EXPECT_NE(*again, t); // tokens are never reused
    }
}

TEST(RenderCycle, RenderingIsRefusedOutsideAllocationAndAboveTheFrameLimit) {
    Harness h(512, /*allocate=*/false);
    ObserverLog log;
    ASSERT_TRUE(h.unit->tokenByAddingRenderObserver(log.observer()).ok());

    // Before allocation: refused, nothing runs, scheduled MIDI waits.
    h.scheduleNote(10, 1);
    EXPECT_FALSE(h.unit->renderResourcesAllocated());
    // The render block reports its own refusals as the error code's number cast to a status, in
    // the same return value a plug-in's status uses.
    EXPECT_EQ(h.renderAt(0.0, 64), static_cast<AUAudioUnitStatus>(ErrorCode::uninitialized));
    EXPECT_EQ(log.count, 0U);
    EXPECT_EQ(h.unit->kernel->calls, 0U);

    ASSERT_TRUE(h.unit->allocateRenderResources().ok());
    EXPECT_TRUE(h.unit->renderResourcesAllocated());
    // One frame above the limit of 512. The refusal comes before the observers and the plug-in
    // run, so the log stays empty, and the waiting note is not used up.
    EXPECT_EQ(h.renderAt(0.0, 513),
              static_cast<AUAudioUnitStatus>(ErrorCode::tooManyFramesToProcess));
    EXPECT_EQ(log.count, 0U);
    // Exactly the limit is allowed. The call covers samples 0 to 511, so the note scheduled for
    // sample 10 before allocation arrives now, after two refused renders.
    ASSERT_EQ(h.renderAt(0.0, 512), kNoError);
    EXPECT_EQ(h.eventsOfCall(0).size(), 1U);
    EXPECT_EQ(log.count, 2U);

    // After deallocation: refused again, and what was scheduled meanwhile is dropped.
    h.scheduleNote(600, 2);
    h.unit->deallocateRenderResources();
    EXPECT_FALSE(h.unit->renderResourcesAllocated());
    EXPECT_EQ(h.renderAt(512.0, 64), static_cast<AUAudioUnitStatus>(ErrorCode::uninitialized));
    // Still the one successful render from before: the refused call never reached the plug-in.
    EXPECT_EQ(h.unit->kernel->calls, 1U);

    ASSERT_TRUE(h.unit->allocateRenderResources().ok());
    // Covers samples 512 to 1023, which includes 600. If the second note had survived
    // deallocation, it would appear in this call.
    ASSERT_EQ(h.renderAt(512.0, 512), kNoError);
    EXPECT_TRUE(h.eventsOfCall(1).empty());
}

TEST(RenderCycle, AllocationChecksFormatsAgainstChannelCapabilitiesAndTheFrameLimit) {
    RecordingUnit unit;
    // The bus itself accepts mono. The conflict with the unit's channel capabilities is found only
    // when allocating.
    ASSERT_TRUE(unit.outputBus().setFormat(AudioFormat::standard(48000.0, 1)).ok());
    const auto mono = unit.allocateRenderResources();
    ASSERT_FALSE(mono.ok());
    EXPECT_EQ(mono.error().code, ErrorCode::formatNotSupported);
    // A failed allocation must leave the unit unallocated, so that it can be corrected and tried
    // again as below.
    EXPECT_FALSE(unit.renderResourcesAllocated());

    ASSERT_TRUE(unit.outputBus().setFormat(AudioFormat::standard(48000.0, 2)).ok());
    // A limit of zero is stored without complaint here and rejected by the next allocation.
    unit.setMaximumFramesToRender(0);
    EXPECT_EQ(unit.allocateRenderResources().error().code, ErrorCode::invalidPropertyValue);

    unit.setMaximumFramesToRender(1024);
    ASSERT_TRUE(unit.allocateRenderResources().ok());
    // Allocating twice succeeds and needs no deallocation in between.
    ASSERT_TRUE(unit.allocateRenderResources().ok()); // already allocated: fine
    // A new format is accepted while allocated and applies at the next allocation.
    EXPECT_TRUE(unit.outputBus().setFormat(AudioFormat::standard(96000.0, 2)).ok());
    EXPECT_EQ(unit.outputBus().format().sampleRate, 96000.0);
}

TEST(RenderCycle, InvalidBusFormatsAreRefusedAndLeaveTheFormatAsItWas) {
    RecordingUnit unit;
    const AudioFormat before = unit.outputBus().format();
    // One wrong property per entry: a sample rate that is zero, negative, not a number or far too
    // high, then too few and too many channels. NaN needs its own entry because every ordered
    // comparison with it is false, so a plain "rate <= 0" check would let it through.
    const AudioFormat invalid[] = {
        {0.0, 2},  {-44100.0, 2}, {std::numeric_limits<double>::quiet_NaN(), 2},
        {1e12, 2}, {44100.0, 0},  {44100.0, AudioFormat::kMaximumChannelCount + 1},
    };
    for (const AudioFormat& format : invalid) {
        SCOPED_TRACE(testing::Message() << format.sampleRate << " Hz, " << format.channelCount);
        const auto result = unit.outputBus().setFormat(format);
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error().code, ErrorCode::invalidFormat);
        EXPECT_FALSE(result.error().description().empty());
        // A refused format must not be stored even in part. Because this is checked after every
        // entry, one bad format can't hide behind the next.
        EXPECT_EQ(unit.outputBus().format(), before);
        // Creating a bus rejects the same formats, so a bus can't begin with one that setFormat
        // would refuse.
        EXPECT_FALSE(AUAudioUnitBus::create(format).ok());
    }
    // Three channels make a valid format, but more than this bus now allows. Hence the different
    // code: formatNotSupported, not invalidFormat.
    unit.outputBus().setMaximumChannelCount(2);
    EXPECT_EQ(unit.outputBus().setFormat({44100.0, 3}).error().code, ErrorCode::formatNotSupported);
}

TEST(RenderCycle, AFullCycleWithObserversAndScheduledMIDIAllocatesNothing) {
    Harness h(4096);
    auto schedule = h.schedule;
    ObserverLog log;
    ASSERT_TRUE(h.unit->tokenByAddingRenderObserver(log.observer()).ok());
    // The driver's pattern: the pre-render observer schedules this call's notes (and a later one).
    ASSERT_TRUE(h.unit
                    ->tokenByAddingRenderObserver(
                        [schedule](AudioUnitRenderActionFlags flags, const AudioTimeStamp& ts,
                                   AUAudioFrameCount frames, std::int64_t) {
                            // The observer also runs after the render. Without this test each note
                            // would be scheduled twice per call.
                            if ((flags & kRenderActionPreRender) != 0) {
                                const auto start = truncateSampleTime(ts.sampleTime);
                                const std::uint8_t on[3] = {0x90, 60, 100};
                                const std::uint8_t off[3] = {0x80, 60, 0};
                                // The middle of the current call: with start 0 and 4096 frames
                                // this is sample 2048. Scheduled in the pre-render phase, it must
                                // still be delivered by the same call.
                                schedule(start + frames / 2, 0, 3, on);
                                // Lies past the end of this call, at 6144 in the same example, so
                                // the event has to wait in the queue. That exercises events held
                                // over from one call to a later one.
                                schedule(start + frames + frames / 2, 0, 3, off);
                            }
                        })
                    .ok());
    const AURenderEvent host[] = {AURenderEvent::parameterEvent(0, 1, 0.5F),
                                  AURenderEvent::parameterRampEvent(0, 2, 1.0F, 64)};
    AudioBufferList& buffers = h.buffer->mutableAudioBufferList();
    AudioUnitRenderActionFlags flags = 0;

    // Everything that may allocate, such as the observers, the host events and the buffer, is set
    // up above. From here on allocations are counted.
    wendlethorn::test::AllocationScope scope;
    for (int call = 0; call < 50; ++call) {
        // Alternates full and short calls, so the block sees changing lengths.
        const AUAudioFrameCount frames = call % 2 == 0 ? 4096 : 100;
        h.buffer->setFrameLength(frames);
        // Starts advance by 4096 even after a call of 100 frames, so the timeline has gaps. A
        // note-off scheduled by a short call falls into one: call 1 starts at 4096 and schedules
        // it for 4246, after its own end at 4196 and before call 2 at 8192.
        const AudioTimeStamp timestamp{call * 4096.0};
        (void)h.render(flags, timestamp, frames, 0, buffers, host, nullptr);
    }
    EXPECT_EQ(scope.count(), 0);
    EXPECT_EQ(h.unit->kernel->calls, 50U);
    // Each of the 50 calls delivers at least the two host events and its own note-on, which makes
    // 150. The held-over note-offs come on top and are not counted exactly.
    EXPECT_GE(h.unit->kernel->eventCount, 150U);
}

TEST(RenderCycle, TheRenderBlockOutlivesThePlugInObject) {
    // Declared outside the inner scope, so the two blocks and the kernel are all that remains when
    // the unit is destroyed.
    AURenderBlock render;
    AUScheduleMIDIEventBlock schedule;
    std::shared_ptr<test::RecordingKernel> kernel;
    {
        auto unit = std::make_shared<RecordingUnit>();
        ASSERT_TRUE(unit->allocateRenderResources().ok());
        render = unit->renderBlock();
        schedule = unit->scheduleMIDIEventBlock();
        kernel = unit->kernel;
    }
    const std::uint8_t bytes[3] = {0x90, 1, 1};
    // Schedules after the unit is gone. Sample 3 falls within the 64 frames rendered next, so the
    // event shows that both blocks still share one queue.
    schedule(3, 0, 3, bytes);
    auto buffer = AudioPCMBuffer::create(AudioFormat::standard(44100.0, 2), 64).value();
    buffer->setFrameLength(64);
    AudioUnitRenderActionFlags flags = 0;
    EXPECT_EQ(render(flags, {0.0}, 64, 0, buffer->mutableAudioBufferList(), {}, nullptr), kNoError);
    EXPECT_EQ(kernel->eventCount, 1U);
    // The last frame of the second channel: the render filled the whole buffer, not just its
    // beginning.
    EXPECT_EQ(buffer->channel(1)[63], kernel->fill);
}

TEST(RenderCycle, DestroyingThePlugInReleasesWhatItsObserversHold) {
    // The observer holds the plug-in's own schedule block, a cycle through the render state
    // that only the plug-in's destruction can break.
    auto held = std::make_shared<int>(0);
    // A weak pointer watches without keeping the value alive.
    const std::weak_ptr<int> watch = held;
    AURenderBlock render;
    {
        auto unit = std::make_shared<RecordingUnit>();
        ASSERT_TRUE(unit->allocateRenderResources().ok());
        // held is moved into the observer, leaving the test without a reference of its own. A copy
        // would keep the value alive and watch could never expire.
        ASSERT_TRUE(unit->tokenByAddingRenderObserver(
                            [held = std::move(held), schedule = unit->scheduleMIDIEventBlock()](
                                AudioUnitRenderActionFlags, const AudioTimeStamp&,
                                AUAudioFrameCount, std::int64_t) {})
                        .ok());
        // Keeps the render block beyond the unit, so the release checked below can't be explained
        // by the render block going away as well.
        render = unit->renderBlock();
    }
    EXPECT_TRUE(watch.expired());
    auto buffer = AudioPCMBuffer::create(AudioFormat::standard(44100.0, 2), 16).value();
    buffer->setFrameLength(16);
    AudioUnitRenderActionFlags flags = 0;
    // The block must still render after the observers were released, with none left to call.
    EXPECT_EQ(render(flags, {0.0}, 16, 0, buffer->mutableAudioBufferList(), {}, nullptr), kNoError);
}
