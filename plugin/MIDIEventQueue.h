// The fixed-capacity, lock-free queue behind scheduleMIDIEventBlock: producers push MIDI events,
// the render call of the plug-in pops them.
#pragma once

#include "plugin/AudioTypes.h"
#include "plugin/RenderEvent.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace wendlethorn::plugin {

// A bounded multi-producer queue (each cell carries a sequence number that says whose turn it
// is), so that any number of threads may schedule. Events leave in the order they were pushed.
// A push into a full queue is refused and counted, never blocks or grows.
//
// A producer that is pre-empted between claiming a cell and filling it holds up the consumer
// until it resumes, which is why the plug-in lets its own render thread bypass this queue (see
// AUAudioUnit::scheduleMIDIEventBlock); the queue carries what other threads schedule.
//
// The capacity covers the most a pattern produces in one call of the largest block: up to 64
// note-ons per sixty-fourth note, each with its note-off, makes hundreds of events in a
// 4096-frame call and about a hundred at one sample time.
class MIDIEventQueue {
public:
    static constexpr std::size_t kCapacity = 2048; // a power of two

    // Main thread: allocates the cells.
    MIDIEventQueue();
    MIDIEventQueue(const MIDIEventQueue&) = delete;
    MIDIEventQueue& operator=(const MIDIEventQueue&) = delete;

    // Any thread, lock-free. Queues length (1 to 3) bytes as a MIDI event. Returns false, queuing
    // nothing, when bytes is null or length is outside 1-3 (not counted) or the queue is full
    // (counted in overflowCount()).
    bool schedule(AUEventSampleTime eventSampleTime, std::uint8_t cable, std::size_t length,
                  const std::uint8_t* bytes) noexcept;

    // Any thread, lock-free: queues a prepared event; false (and counted) when full.
    bool push(const AURenderEvent& event) noexcept;

    // The consumer (the plug-in's render thread, or the main thread while the plug-in does not
    // render): the oldest event, or false when none is ready.
    bool pop(AURenderEvent& event) noexcept;

    // Any thread: events refused because the queue was full, since creation.
    [[nodiscard]] std::uint64_t overflowCount() const noexcept {
        return overflow_.load(std::memory_order_relaxed);
    }

private:
    struct Cell {
        std::atomic<std::uint64_t> sequence{0};
        AURenderEvent event;
    };

    static constexpr std::size_t kMask = kCapacity - 1;
    static_assert((kCapacity & kMask) == 0, "the capacity must be a power of two");

    std::unique_ptr<Cell[]> cells_;
    alignas(64) std::atomic<std::uint64_t> enqueuePosition_{0};
    alignas(64) std::atomic<std::uint64_t> dequeuePosition_{0};
    alignas(64) std::atomic<std::uint64_t> overflow_{0};
};

} // namespace wendlethorn::plugin
