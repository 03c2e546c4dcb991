// A small plug-in for the plug-in model's tests: one stereo output, and a render closure that
// records every event it receives and the order in which it was called, without allocating.
#pragma once

#include "plugin/AUAudioUnit.h"
#include "plugin/AudioPCMBuffer.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace wendlethorn::plugin::test {

// Default component for RecordingUnit, so tests need not name one. inline lets several test files
// include this header and still share one definition.
inline constexpr AudioComponentDescription kTestInstrument{
    kComponentTypeMusicDevice, fourCharCode("Test"), fourCharCode("hm*r"), 0, 0};

// What the render closure shares with the test: fixed storage only.
struct RecordingKernel {
    // Limits of 65,536 events and 4,096 calls. What goes past them is silently not recorded, so a
    // test that needs more must raise them.
    static constexpr std::size_t kMaximumEvents = 1 << 16;
    static constexpr std::size_t kMaximumCalls = 1 << 12;

    std::array<AURenderEvent, kMaximumEvents> events{};
    // Runs parallel to events: entry i holds the 0-based number of the render call that delivered
    // event i. Harness::eventsOfCall relies on this pairing.
    std::array<std::uint32_t, kMaximumEvents> callOfEvent{};
    std::size_t eventCount = 0;
    std::array<AUEventSampleTime, kMaximumCalls> callStart{};
    // Counts every call, even beyond kMaximumCalls, so it can grow larger than the number of
    // filled callStart entries.
    std::uint32_t calls = 0;
    // Incremented by every participant of a render cycle, to see who ran when.
    std::atomic<int>* sequence = nullptr;
    // Stays -1 until a render runs with sequence set.
    int renderedAt = -1;
    // Returned from each render. A test sets it to something other than kNoError to play a failing
    // plug-in.
    AUAudioUnitStatus status = kNoError;
    // Not zero, so rendered samples can be told from silence.
    float fill = 0.25F;
};

class RecordingUnit : public AUAudioUnit {
public:
    // value() relies on the fixed 44.1 kHz stereo format being valid.
    explicit RecordingUnit(const AudioComponentDescription& description = kTestInstrument)
        : AUAudioUnit(description),
          outputBus_(AUAudioUnitBus::create(AudioFormat::standard(44100.0, 2)).value()) {}

    // Held by shared pointer because the render closure keeps its own reference: a test can read
    // the records, and the closure can write them, after the unit is gone. The arrays are also too
    // large to place comfortably on a stack.
    std::shared_ptr<RecordingKernel> kernel = std::make_shared<RecordingKernel>();

    // Makes a new array on each call, but around the same bus object, so a format set through
    // outputBus() is seen by everyone who asks.
    std::shared_ptr<AUAudioUnitBusArray> outputBusses() override {
        return std::make_shared<AUAudioUnitBusArray>(
            AUAudioUnitBusType::output, std::vector<std::shared_ptr<AUAudioUnitBus>>{outputBus_});
    }
    // One pair: no input channels, two output channels. A mono output format therefore makes
    // allocation fail.
    std::vector<int> channelCapabilities() const override { return {0, 2}; }
    AUAudioUnitBus& outputBus() { return *outputBus_; }

    AUInternalRenderBlock internalRenderBlock() override {
        // Captures the kernel and not this, so the closure does not depend on the unit's lifetime.
        return [k = kernel](AudioUnitRenderActionFlags&, const AudioTimeStamp& timestamp,
                            AUAudioFrameCount frameCount, std::int64_t, AudioBufferList& output,
                            std::span<const AURenderEvent> events,
                            const AURenderPullInputBlock*) noexcept {
            if (k->sequence != nullptr) {
                // fetch_add returns the number before the increment. With one observer around the
                // render, the pre-render call takes 0, this one 1 and the post-render call 2.
                k->renderedAt = k->sequence->fetch_add(1);
            }
            const std::uint32_t call = k->calls;
            if (call < RecordingKernel::kMaximumCalls) {
                k->callStart[call] = truncateSampleTime(timestamp.sampleTime);
            }
            for (const AURenderEvent& e : events) {
                if (k->eventCount < RecordingKernel::kMaximumEvents) {
                    // Must come before the next line, which advances eventCount. Swapped, the call
                    // number would land one entry too far.
                    k->callOfEvent[k->eventCount] = call;
                    k->events[k->eventCount++] = e;
                }
            }
            for (AudioBuffer& buffer : output) {
                // A buffer may come without storage and is then skipped.
                if (buffer.data != nullptr) {
                    for (AUAudioFrameCount i = 0; i < frameCount; ++i) {
                        buffer.data[i] = k->fill;
                    }
                }
            }
            // Advanced last, so all events of one call carry the same number. Calls that return a
            // failing status count too.
            ++k->calls;
            return k->status;
        };
    }

private:
    std::shared_ptr<AUAudioUnitBus> outputBus_;
};

// A unit, its blocks and a buffer, ready to render.
struct Harness {
    std::shared_ptr<RecordingUnit> unit;
    AURenderBlock render;
    AUScheduleMIDIEventBlock schedule;
    std::shared_ptr<AudioPCMBuffer> buffer;

    // The frame limit is set before allocating, because allocation checks it. Pass allocate =
    // false to test the unallocated state. The result of allocation is dropped here, so a failure
    // shows up only when a render is refused.
    explicit Harness(AUAudioFrameCount maximumFrames = 4096, bool allocate = true)
        : unit(std::make_shared<RecordingUnit>()) {
        unit->setMaximumFramesToRender(maximumFrames);
        if (allocate) {
            (void)unit->allocateRenderResources();
        }
        // The blocks may be fetched before allocation and remain usable once the unit is allocated
        // later.
        render = unit->renderBlock();
        schedule = unit->scheduleMIDIEventBlock();
        buffer = AudioPCMBuffer::create(AudioFormat::standard(44100.0, 2), maximumFrames).value();
    }

    // One render call of frames frames at sampleTime.
    AUAudioUnitStatus renderAt(double sampleTime, AUAudioFrameCount frames,
                               std::span<const AURenderEvent> hostEvents = {},
                               AudioUnitRenderActionFlags flags = 0) {
        buffer->setFrameLength(frames);
        AudioTimeStamp timestamp{sampleTime};
        // flags is this function's own copy, so changes made during the render do not reach the
        // test. There is no pull-input block because the unit has no inputs.
        return render(flags, timestamp, frames, 0, buffer->mutableAudioBufferList(), hostEvents,
                      nullptr);
    }

    // Schedules a note-on whose note number tells events apart.
    void scheduleNote(AUEventSampleTime time, std::uint8_t note) {
        // The velocity is not zero, since MIDI treats a note-on with velocity 0 as a note-off.
        const std::uint8_t bytes[3] = {0x90, note, 100};
        schedule(time, 0, 3, bytes);
    }

    // The events delivered in call `call` (0-based).
    [[nodiscard]] std::vector<AURenderEvent> eventsOfCall(std::uint32_t call) const {
        // Scans all recorded events and copies the matches in delivery order. A call that received
        // none, or has not happened, gives an empty list. The vector allocates, so keep this
        // outside allocation checks.
        std::vector<AURenderEvent> list;
        for (std::size_t i = 0; i < unit->kernel->eventCount; ++i) {
            if (unit->kernel->callOfEvent[i] == call) {
                list.push_back(unit->kernel->events[i]);
            }
        }
        return list;
    }
};

} // namespace wendlethorn::plugin::test
