// One thread renders (its pre-render observer scheduling MIDI, as the render driver does) while
// the main thread adds and removes render and parameter observers and sets parameters, and a
// third thread schedules MIDI too. Meant for ThreadSanitizer; also checks the promises the
// model makes under this load: sorted event lists, nothing lost, no observer after removal.
#include "RecordingUnit.h"

#include "plugin/ParameterTree.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <thread>

using namespace wendlethorn::plugin;

namespace {

// A render closure that checks each call's events instead of storing them.
class CheckingUnit : public AUAudioUnit {
public:
    // What the render closure shares with the other threads. Each field is atomic because the
    // render thread works on it while the main thread stores knobs and the producer reads calls.
    // The counters are plain tallies that publish no other data, so relaxed order is enough.
    struct Kernel {
        std::atomic<std::uint64_t> midiEvents{0};
        std::atomic<std::uint64_t> unsorted{0};
        std::atomic<std::uint64_t> outsideCall{0};
        std::atomic<std::uint64_t> calls{0};
        std::array<std::atomic<float>, 4> knobs{};
    };

    CheckingUnit() : AUAudioUnit(test::kTestInstrument) {}

    std::shared_ptr<Kernel> kernel = std::make_shared<Kernel>();

    AUInternalRenderBlock internalRenderBlock() override {
        // The closure holds its own reference to the kernel and does not capture the unit, so
        // rendering touches nothing in the object that other threads are changing.
        return [k = kernel](AudioUnitRenderActionFlags&, const AudioTimeStamp& timestamp,
                            AUAudioFrameCount frameCount, std::int64_t, AudioBufferList& output,
                            std::span<const AURenderEvent> events,
                            const AURenderPullInputBlock*) noexcept {
            const AUEventSampleTime start = truncateSampleTime(timestamp.sampleTime);
            // Starting from the call's first frame means that an event earlier than the call
            // counts as unsorted as well as outside it.
            AUEventSampleTime previous = start;
            for (const AURenderEvent& e : events) {
                if (e.eventSampleTime < previous) {
                    k->unsorted.fetch_add(1, std::memory_order_relaxed);
                }
                // The range is half open. For a call at 512 with 256 frames, times 512 to 767 are
                // accepted and 768 belongs to the next call.
                if (e.eventSampleTime < start || e.eventSampleTime >= start + frameCount) {
                    k->outsideCall.fetch_add(1, std::memory_order_relaxed);
                }
                previous = e.eventSampleTime;
                k->midiEvents.fetch_add(1, std::memory_order_relaxed);
            }
            // Reads what the main thread's parameter writes store.
            float sum = 0.0F;
            for (const auto& knob : k->knobs) {
                sum += knob.load(std::memory_order_relaxed);
            }
            for (AudioBuffer& buffer : output) {
                for (AUAudioFrameCount i = 0; buffer.data != nullptr && i < frameCount; ++i) {
                    buffer.data[i] = sum;
                }
            }
            // Counted once the call's work is done. The producer thread paces itself by this
            // number.
            k->calls.fetch_add(1, std::memory_order_relaxed);
            return kNoError;
        };
    }
};

// One observer's life: called only between being added and removal returning.
struct Watched {
    std::atomic<bool> removed{false};
    std::atomic<std::uint64_t> calls{0};
    std::atomic<std::uint64_t> callsAfterRemoval{0};

    void called() {
        calls.fetch_add(1, std::memory_order_relaxed);
        // This acquire load pairs with the release store made after removal has returned. A call
        // that sees the flag set therefore ran when the observer should already have been gone.
        if (removed.load(std::memory_order_acquire)) {
            callsAfterRemoval.fetch_add(1, std::memory_order_relaxed);
        }
    }
};

} // namespace

TEST(PluginConcurrency, RenderingWhileObserversComeAndGoAndParametersChange) {
    auto unit = std::make_shared<CheckingUnit>();
    // Matches the 256 frames that each render below asks for, and is set before the resources are
    // allocated.
    unit->setMaximumFramesToRender(256);
    auto tree = ParameterTree::create({{"a", "A", 0}, {"b", "B", 1}, {"c", "C", 2}, {"d", "D", 3}});
    // The addresses 0 to 3 map straight onto the four knobs. This observer and the provider below
    // capture the kernel rather than the unit, so the tree the unit is given holds no reference
    // back to it.
    tree->setImplementorValueObserver([k = unit->kernel](AUParameter& p, AUValue v) {
        k->knobs[p.address() % 4].store(v, std::memory_order_relaxed);
    });
    tree->setImplementorValueProvider([k = unit->kernel](const AUParameter& p) {
        return k->knobs[p.address() % 4].load(std::memory_order_relaxed);
    });
    unit->setParameterTree(tree);
    ASSERT_TRUE(unit->allocateRenderResources().ok());

    // The driver's observer: schedules four notes into this very call.
    const AUScheduleMIDIEventBlock schedule = unit->scheduleMIDIEventBlock();
    std::atomic<std::uint64_t> scheduledByObserver{0};
    ASSERT_TRUE(unit->tokenByAddingRenderObserver([&](AudioUnitRenderActionFlags flags,
                                                      const AudioTimeStamp& timestamp,
                                                      AUAudioFrameCount frames, std::int64_t) {
                        // Acts on the pre-render notification alone, so the notes are in before
                        // the kernel runs and are scheduled once per call.
                        if ((flags & kRenderActionPreRender) == 0) {
                            return;
                        }
                        const auto start = truncateSampleTime(timestamp.sampleTime);
                        // With 256 frames the step is 64, which gives notes at offsets 0, 64, 128
                        // and 192. The step relies on calls of at least 4 frames.
                        for (AUAudioFrameCount f = 0; f < frames; f += frames / 4) {
                            const std::uint8_t on[3] = {0x90, 60, 100};
                            schedule(start + f, 0, 3, on);
                            scheduledByObserver.fetch_add(1, std::memory_order_relaxed);
                        }
                    })
                    .ok());

    std::atomic<bool> stop{false};
    std::thread renderer([&] {
        const AURenderBlock render = unit->renderBlock();
        auto buffer = AudioPCMBuffer::create(AudioFormat::standard(44100.0, 2), 256).value();
        buffer->setFrameLength(256);
        double sampleTime = 0.0;
        while (!stop.load(std::memory_order_relaxed)) {
            // The flags start from zero for every call, because they are passed by reference and
            // one call's changes must not leak into the next.
            AudioUnitRenderActionFlags flags = 0;
            (void)render(flags, {sampleTime}, 256, 0, buffer->mutableAudioBufferList(), {},
                         nullptr);
            // The calls follow one another without a gap, so each sample time falls into exactly
            // one of them.
            sampleTime += 256.0;
        }
        // One more call delivers what the other producer scheduled last.
        AudioUnitRenderActionFlags flags = 0;
        (void)render(flags, {sampleTime}, 256, 0, buffer->mutableAudioBufferList(), {}, nullptr);
    });
    std::atomic<bool> producerStop{false};
    std::atomic<std::uint64_t> scheduledByProducer{0};
    std::thread producer([&] {
        // At most one event per render call, so that a render thread the machine holds up for
        // a while cannot make the queue overflow: this test is about races, not capacity.
        std::uint64_t lastCall = 0;
        while (!producerStop.load(std::memory_order_relaxed)) {
            // Since lastCall starts at 0, nothing is scheduled until the first render call has
            // finished.
            const std::uint64_t call = unit->kernel->calls.load(std::memory_order_relaxed);
            if (call == lastCall) {
                std::this_thread::yield();
                continue;
            }
            lastCall = call;
            const std::uint8_t off[3] = {0x80, 60, 0};
            // An immediate event is delivered at the start of the call that picks it up, so it
            // must pass the kernel's range and order checks too.
            schedule(kEventSampleTimeImmediate, 0, 3, off);
            scheduledByProducer.fetch_add(1, std::memory_order_relaxed);
        }
    });

    // Two slots take turns, so a removed observer's flag stays set for a whole further round. A
    // late call from round 0 during round 1 is still caught, because slot 0 is not reset before
    // round 2.
    std::array<Watched, 2> renderWatch;
    std::array<Watched, 2> parameterWatch;
    std::uint64_t rounds = 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (std::chrono::steady_clock::now() < until) {
        Watched& r = renderWatch[rounds % 2];
        Watched& p = parameterWatch[rounds % 2];
        r.removed.store(false, std::memory_order_release);
        p.removed.store(false, std::memory_order_release);
        const auto renderToken = unit->tokenByAddingRenderObserver(
            [&r](AudioUnitRenderActionFlags, const AudioTimeStamp&, AUAudioFrameCount,
                 std::int64_t) { r.called(); });
        const auto parameterToken =
            tree->tokenByAddingParameterObserver([&p](AUParameterAddress, AUValue) { p.called(); });
        ASSERT_TRUE(renderToken.ok());
        ASSERT_TRUE(parameterToken.ok());

        for (AUParameterAddress a = 0; a < 4; ++a) {
            // The value changes from round to round: round 250 stores 0.5. Reading it back on the
            // next line puts the tree's read path under the same load.
            tree->parameterWithAddress(a)->setValue(static_cast<float>(rounds % 100) / 100.0F);
            (void)tree->parameterWithAddress(a)->value();
        }
        // Waits between 0 and 300 microseconds in steps of 50, so removal falls at varying points
        // of a render call. Round 9, for example, waits 100.
        std::this_thread::sleep_for(std::chrono::microseconds(rounds % 7 * 50));

        unit->removeRenderObserver(*renderToken);
        // Raised only after removal has returned. A call still running during the removal is
        // allowed, and setting the flag earlier would count it as an error.
        r.removed.store(true, std::memory_order_release);
        tree->removeParameterObserver(*parameterToken);
        p.removed.store(true, std::memory_order_release);
        // A parameter set after removal must not reach the removed observer.
        tree->parameterWithAddress(0)->setValue(0.0F);
        ++rounds;
    }
    // The order matters. Once the producer has been joined it can add nothing more, so the
    // renderer's final call picks up everything left over. Stopping the renderer first could leave
    // events in the queue and break the totals compared at the end.
    producerStop.store(true);
    producer.join();
    stop.store(true);
    renderer.join();

    std::uint64_t renderCalls = 0;
    for (const Watched& w : renderWatch) {
        EXPECT_EQ(w.callsAfterRemoval.load(), 0U);
        renderCalls += w.calls.load();
    }
    for (const Watched& w : parameterWatch) {
        EXPECT_EQ(w.callsAfterRemoval.load(), 0U);
    }
    const auto& k = *unit->kernel;
    // These lower bounds guard against an empty pass: without enough calls and rounds, the zero
    // counts below would prove nothing.
    EXPECT_GT(k.calls.load(), 100U);
    EXPECT_GT(rounds, 100U);
    EXPECT_GT(renderCalls, 0U) << "the added render observers never ran";
    EXPECT_EQ(k.unsorted.load(), 0U);
    EXPECT_EQ(k.outsideCall.load(), 0U);
    EXPECT_EQ(unit->eventOverflowCount(), 0U);
    // Both threads have been joined, so the counts are final. Equality means that no event was
    // lost and none was delivered twice.
    EXPECT_EQ(k.midiEvents.load(), scheduledByObserver.load() + scheduledByProducer.load());
}
