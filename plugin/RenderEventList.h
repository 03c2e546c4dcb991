// The event list of one render call: the host's events merged by time with the scheduled MIDI
// that falls in the call, from fixed storage.
#pragma once

#include "plugin/AudioTypes.h"
#include "plugin/MIDIEventQueue.h"
#include "plugin/RenderEvent.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace wendlethorn::plugin {

// Scheduled events wait here, ordered by time, until the render call that covers them. Events
// scheduled for a time before a call's start arrive at that start (their time is moved to it);
// events at or after the call's end wait for a later call. In the merged list, events of equal
// time keep this order: the host's first (in its order), then scheduled ones in the order they
// reached the waiting store: events the render thread inserts directly when it schedules them,
// events from the queue when collect drains it.
class RenderEventList {
public:
    // Room for a full queue on top of as much again scheduled directly by the render thread.
    static constexpr std::size_t kPendingCapacity = 2 * MIDIEventQueue::kCapacity;
    static constexpr std::size_t kMaximumHostEvents = 2048;
    static constexpr std::size_t kCapacity = kPendingCapacity + kMaximumHostEvents;

    // Main thread, while not rendering: allocates the storage once (later calls keep it).
    // May throw std::bad_alloc.
    void allocate();
    [[nodiscard]] bool isAllocated() const noexcept { return !merged_.empty(); }

    // Main thread, while not rendering: forgets every waiting event, and every event still in
    // the queue (the caller stands in as its consumer).
    void clear(MIDIEventQueue& queue) noexcept;

    // Render thread, inside a render call of the owner (e.g. from a render observer): adds one
    // event straight to the waiting storage, bypassing the queue. Counted when it is full.
    void insert(const AURenderEvent& event) noexcept;

    // Render thread: moves what is in the queue (at most its capacity, so that busy producers
    // cannot keep it here) into waiting storage, then returns this
    // call's list (valid until the next collect): hostEvents (expected in time order) merged
    // with the waiting events before start + frameCount. Needs allocate(). Host events past
    // kMaximumHostEvents and events that find the waiting storage full are dropped and counted.
    [[nodiscard]] std::span<const AURenderEvent> collect(MIDIEventQueue& queue,
                                                         std::span<const AURenderEvent> hostEvents,
                                                         AUEventSampleTime start,
                                                         AUAudioFrameCount frameCount) noexcept;

    // Render thread (or while not rendering): events waiting for a later call.
    [[nodiscard]] std::size_t pendingCount() const noexcept { return tail_ - head_; }

    // Any thread: events dropped by collect since creation.
    [[nodiscard]] std::uint64_t overflowCount() const noexcept {
        return overflow_.load(std::memory_order_relaxed);
    }

private:
    void countOverflow(std::uint64_t n) noexcept {
        overflow_.fetch_add(n, std::memory_order_relaxed);
    }

    // pending_[head_, tail_) is sorted by time; equal times in arrival order.
    std::vector<AURenderEvent> pending_;
    std::size_t head_ = 0;
    std::size_t tail_ = 0;
    std::vector<AURenderEvent> merged_;
    std::atomic<std::uint64_t> overflow_{0};
};

} // namespace wendlethorn::plugin
