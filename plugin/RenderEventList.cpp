// Merging the host's events with scheduled MIDI for one render call.
#include "plugin/RenderEventList.h"

#include <algorithm>
#include <limits>

namespace wendlethorn::plugin {

// Builds the event list of one render call from two time-ordered sources, in vectors sized
// beforehand. Events scheduled through the queue enter in collect, which has insert sort each one
// into the live range of pending_, then merges those that are due with the host's events into
// merged_. head_ and tail_ carry the events not yet due from one call to the next. allocate has to
// come first: until then insert only counts a drop and collect returns an empty list.
void RenderEventList::allocate() {
    if (isAllocated()) {
        return;
    }
    pending_.resize(kPendingCapacity);
    // Sized last because isAllocated() looks at merged_ alone: if either resize throws, a later
    // call tries again.
    merged_.resize(kCapacity);
    head_ = 0;
    tail_ = 0;
}

void RenderEventList::clear(MIDIEventQueue& queue) noexcept {
    AURenderEvent discarded;
    while (queue.pop(discarded)) {
    }
    head_ = 0;
    tail_ = 0;
}

void RenderEventList::insert(const AURenderEvent& event) noexcept {
    if (!isAllocated()) {
        countOverflow(1);
        return;
    }
    if (tail_ == pending_.size()) {
        if (head_ == 0) {
            countOverflow(1);
            return;
        }
        // Slides the waiting events over the slots that delivered ones left before head_, so the
        // storage is full only when head_ is 0.
        std::move(pending_.begin() + static_cast<std::ptrdiff_t>(head_),
                  pending_.begin() + static_cast<std::ptrdiff_t>(tail_), pending_.begin());
        tail_ -= head_;
        head_ = 0;
    }
    // Events mostly arrive in time order, so this usually stops at once. Stopping at an equal
    // time keeps equal times in arrival (scheduling) order.
    std::size_t position = tail_;
    while (position > head_ && pending_[position - 1].eventSampleTime > event.eventSampleTime) {
        pending_[position] = pending_[position - 1];
        --position;
    }
    pending_[position] = event;
    ++tail_;
}

std::span<const AURenderEvent> RenderEventList::collect(MIDIEventQueue& queue,
                                                        std::span<const AURenderEvent> hostEvents,
                                                        AUEventSampleTime start,
                                                        AUAudioFrameCount frameCount) noexcept {
    if (!isAllocated()) {
        return {};
    }
    AURenderEvent event;
    for (std::size_t n = 0; n < MIDIEventQueue::kCapacity && queue.pop(event); ++n) {
        insert(event);
    }

    // Compared by subtraction because start + frameCount could overflow.
    constexpr AUEventSampleTime kLatest = std::numeric_limits<AUEventSampleTime>::max();
    const AUEventSampleTime end = start > kLatest - static_cast<AUEventSampleTime>(frameCount)
                                      ? kLatest
                                      : start + static_cast<AUEventSampleTime>(frameCount);
    // The end is exclusive: with start 100 and 64 frames, an event at 163 is due and one at 164
    // waits.
    std::size_t dueEnd = head_;
    while (dueEnd < tail_ && pending_[dueEnd].eventSampleTime < end) {
        ++dueEnd;
    }

    // This cap plus kPendingCapacity is kCapacity, so the writes into merged_ below need no bounds
    // check.
    if (hostEvents.size() > kMaximumHostEvents) {
        countOverflow(hostEvents.size() - kMaximumHostEvents);
        hostEvents = hostEvents.first(kMaximumHostEvents);
    }

    std::size_t count = 0;
    std::size_t host = 0;
    std::size_t due = head_;
    while (host < hostEvents.size() || due < dueEnd) {
        // A late event competes at start, the time it will be given: with start 100, a host event
        // at 100 still precedes one scheduled for 90.
        const bool takeHost = due == dueEnd || (host < hostEvents.size() &&
                                                hostEvents[host].eventSampleTime <=
                                                    std::max(pending_[due].eventSampleTime, start));
        if (takeHost) {
            merged_[count++] = hostEvents[host++];
        } else {
            AURenderEvent& out = merged_[count++];
            out = pending_[due++];
            out.eventSampleTime = std::max(out.eventSampleTime, start);
        }
    }

    head_ = dueEnd;
    if (head_ == tail_) {
        head_ = 0;
        tail_ = 0;
    }
    return {merged_.data(), count};
}

} // namespace wendlethorn::plugin
