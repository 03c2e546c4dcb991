// The lock-free MIDI scheduling queue.
#include "plugin/MIDIEventQueue.h"

#include <optional>

namespace wendlethorn::plugin {

// Passes events between threads through a ring of cells, using a sequence number in each cell
// instead of a lock. A sequence equal to a position lets a producer fill the cell, and one more
// lets the consumer read it. Cell i therefore starts at i, which makes the ring empty. Each side
// claims a position by compare-exchange, copies the event, then stores the next sequence with
// release order, so that the other side's acquire load also sees the copy.
MIDIEventQueue::MIDIEventQueue() : cells_(std::make_unique<Cell[]>(kCapacity)) {
    for (std::size_t i = 0; i < kCapacity; ++i) {
        cells_[i].sequence.store(i, std::memory_order_relaxed);
    }
}

bool MIDIEventQueue::schedule(AUEventSampleTime eventSampleTime, std::uint8_t cable,
                              std::size_t length, const std::uint8_t* bytes) noexcept {
    const std::optional<AURenderEvent> event =
        AURenderEvent::midiBytes(eventSampleTime, cable, length, bytes);
    return event.has_value() && push(*event);
}

bool MIDIEventQueue::push(const AURenderEvent& event) noexcept {
    std::uint64_t position = enqueuePosition_.load(std::memory_order_relaxed);
    Cell* cell = nullptr;
    for (;;) {
        cell = &cells_[position & kMask];
        const std::uint64_t sequence = cell->sequence.load(std::memory_order_acquire);
        // Position 2048 maps to cell 0; if that still holds unread event 0, its sequence is 1 and
        // the lag is -2047.
        const auto lag = static_cast<std::int64_t>(sequence - position);
        if (lag == 0) {
            // The cell is free for this position: claim the position.
            if (enqueuePosition_.compare_exchange_weak(position, position + 1,
                                                       std::memory_order_relaxed)) {
                break;
            }
        } else if (lag < 0) {
            // The cell still holds the event of the previous lap: full.
            overflow_.fetch_add(1, std::memory_order_relaxed);
            return false;
        } else {
            // Another producer has taken this position, so catch up and retry.
            position = enqueuePosition_.load(std::memory_order_relaxed);
        }
    }
    cell->event = event;
    cell->sequence.store(position + 1, std::memory_order_release);
    return true;
}

bool MIDIEventQueue::pop(AURenderEvent& event) noexcept {
    std::uint64_t position = dequeuePosition_.load(std::memory_order_relaxed);
    Cell* cell = nullptr;
    for (;;) {
        cell = &cells_[position & kMask];
        const std::uint64_t sequence = cell->sequence.load(std::memory_order_acquire);
        const auto lag = static_cast<std::int64_t>(sequence - (position + 1));
        if (lag == 0) {
            if (dequeuePosition_.compare_exchange_weak(position, position + 1,
                                                       std::memory_order_relaxed)) {
                break;
            }
        } else if (lag < 0) {
            return false; // nothing written at this position yet
        } else {
            position = dequeuePosition_.load(std::memory_order_relaxed);
        }
    }
    event = cell->event;
    // Frees the cell for the next lap: after position 5 it holds 2053, which the push at 2053
    // expects.
    cell->sequence.store(position + kCapacity, std::memory_order_release);
    return true;
}

} // namespace wendlethorn::plugin
