// MIDI learn for the knobs: the controller map and the render thread's control changes.
#include "host/core/KnobLearning.h"

#include <utility>

namespace wendlethorn::host {

namespace {

// Links MIDI controllers to knobs and turns incoming control changes into knob settings on the
// render thread. Two arrays hold the map, one for each direction. The render thread never writes
// them: it packs a learnt pair into learntPending_, and commitLearnt, which learn, forget and
// assign call first, moves it into the map. Until then controllerOf and knobOf let the pending
// pair override the map, so a new link works at once.
constexpr std::uint8_t kStatusKindMask = 0xF0;
constexpr std::uint8_t kControlChangeStatus = 0xB0;
constexpr std::uint8_t kDataMask = 0x7F;
constexpr std::size_t kControlChangeLength = 3;

[[nodiscard]] bool isKnob(int knob) noexcept {
    return knob >= 0 && knob < KnobLearning::kKnobCount;
}

} // namespace

KnobLearning::KnobLearning(std::shared_ptr<instrument::WendlethornInstrumentKernel> kernel)
    : kernel_(std::move(kernel)) {
    // 0 is a valid knob, so an unlinked controller has to be marked with kNone.
    for (auto& knob : knobOfController_) {
        knob.store(kNone, std::memory_order_relaxed);
    }
    for (auto& controller : controllerOfKnob_) {
        controller.store(kNone, std::memory_order_relaxed);
    }
}

// Commits first because controlChange takes no new controller while a learnt pair is pending. A
// knob out of range starts no wait and leaves an earlier one standing.
void KnobLearning::learn(int knob) noexcept {
    commitLearnt();
    if (isKnob(knob)) {
        waiting_.store(static_cast<std::int8_t>(knob), std::memory_order_release);
    }
}

void KnobLearning::commitLearnt() noexcept {
    const std::uint16_t learnt = learntPending_.load(std::memory_order_acquire);
    if (learnt == kNoLearnt) {
        return;
    }
    link(learnt & kLearntControllerMask, learnt >> kLearntKnobShift);
    // Cleared after link, not before: until the map is written, lookups still find the pair here,
    // and the render thread cannot publish another that this store would wipe out.
    learntPending_.store(kNoLearnt, std::memory_order_release);
}

void KnobLearning::cancelLearning() noexcept {
    waiting_.store(kNone, std::memory_order_release);
}

std::optional<int> KnobLearning::learningKnob() const noexcept {
    const int knob = waiting_.load(std::memory_order_acquire);
    if (!isKnob(knob)) {
        return std::nullopt;
    }
    return knob;
}

// The commit comes first, or a pair this knob has just learnt would enter the map later and undo
// the forgetting.
void KnobLearning::forget(int knob) noexcept {
    commitLearnt();
    if (isKnob(knob)) {
        unlinkKnob(knob);
    }
}

void KnobLearning::assign(int controller, int knob) noexcept {
    commitLearnt();
    if (isKnob(knob) && isLearnable(controller)) {
        link(controller, knob);
    }
}

std::optional<int> KnobLearning::controllerOf(int knob) const noexcept {
    if (!isKnob(knob)) {
        return std::nullopt;
    }
    // With controller 7 mapped to knob 1 and a pending pair of controller 7 and knob 2, knob 2
    // answers 7 and knob 1 answers nothing, although the map still says otherwise.
    const std::uint16_t learnt = learntPending_.load(std::memory_order_acquire);
    if (learnt != kNoLearnt && (learnt >> kLearntKnobShift) == knob) {
        return learnt & kLearntControllerMask;
    }
    const int controller =
        controllerOfKnob_[static_cast<std::size_t>(knob)].load(std::memory_order_acquire);
    // A controller just learnt by another knob has moved over to it.
    if (!isLearnable(controller) ||
        (learnt != kNoLearnt && (learnt & kLearntControllerMask) == controller)) {
        return std::nullopt;
    }
    return controller;
}

// The controller indexes the array unchecked, so the caller must have tested it, as controlChange
// does with isLearnable.
int KnobLearning::knobOf(int controller) const noexcept {
    const std::uint16_t learnt = learntPending_.load(std::memory_order_acquire);
    if (learnt != kNoLearnt && (learnt & kLearntControllerMask) == controller) {
        return learnt >> kLearntKnobShift;
    }
    const int knob =
        knobOfController_[static_cast<std::size_t>(controller)].load(std::memory_order_acquire);
    // The knob that just learnt another controller no longer follows this one.
    if (learnt != kNoLearnt && (learnt >> kLearntKnobShift) == knob) {
        return kNone;
    }
    return knob;
}

// Compares move counts, not values, so a move to the same value still counts, and several moves
// between two calls yield just the latest value. movesTaken_ is plain memory, so calls must come
// from one thread.
std::optional<float> KnobLearning::takeMove(int knob) noexcept {
    if (!isKnob(knob)) {
        return std::nullopt;
    }
    const auto k = static_cast<std::size_t>(knob);
    const std::uint32_t moves = moves_[k].load(std::memory_order_acquire);
    if (moves == movesTaken_[k]) {
        return std::nullopt;
    }
    movesTaken_[k] = moves;
    return moved_[k].load(std::memory_order_relaxed);
}

// Keeps the map one to one by clearing both old partners. With controller 7 on knob 1 and
// controller 10 on knob 2, link(7, 2) frees controller 10, then knob 1, and leaves 7 with knob 2.
// Both arguments must be in range.
void KnobLearning::link(int controller, int knob) noexcept {
    unlinkKnob(knob);
    auto& previousKnob = knobOfController_[static_cast<std::size_t>(controller)];
    const int taken = previousKnob.load(std::memory_order_relaxed);
    if (isKnob(taken)) {
        controllerOfKnob_[static_cast<std::size_t>(taken)].store(kNone, std::memory_order_release);
    }
    previousKnob.store(static_cast<std::int8_t>(knob), std::memory_order_release);
    controllerOfKnob_[static_cast<std::size_t>(knob)].store(static_cast<std::int8_t>(controller),
                                                            std::memory_order_release);
}

void KnobLearning::unlinkKnob(int knob) noexcept {
    auto& controller = controllerOfKnob_[static_cast<std::size_t>(knob)];
    const int old = controller.load(std::memory_order_relaxed);
    controller.store(kNone, std::memory_order_release);
    if (isLearnable(old)) {
        knobOfController_[static_cast<std::size_t>(old)].store(kNone, std::memory_order_release);
    }
}

void KnobLearning::controlChange(int controller, int value) noexcept {
    if (!isLearnable(controller)) {
        return;
    }
    // The exchange fails if the wait was cancelled or changed since this load; the message is then
    // handled as an ordinary move. On success the local copy still holds the knob, which is packed
    // above the controller's bits.
    std::int8_t waiting = waiting_.load(std::memory_order_acquire);
    // A controller learnt before waits for the main thread, which commits it before it lets
    // another knob wait; until then a second one is not taken.
    if (isKnob(waiting) && learntPending_.load(std::memory_order_acquire) == kNoLearnt &&
        waiting_.compare_exchange_strong(waiting, kNone, std::memory_order_acq_rel)) {
        learntPending_.store(static_cast<std::uint16_t>(controller | (waiting << kLearntKnobShift)),
                             std::memory_order_release);
        learnt_.fetch_add(1, std::memory_order_acq_rel);
    }
    // Looked up after the learning step, so the message that teaches a controller also moves its
    // new knob.
    const int knob = knobOf(controller);
    if (!isKnob(knob)) {
        return;
    }
    const float knobValue = static_cast<float>(value) / kControllerValueMaximum;
    const auto k = static_cast<std::size_t>(knob);
    (void)kernel_->setKnob(k, knobValue);
    // The value is stored before the count is raised with release; takeMove reads them the other
    // way round, so a new count never comes with a value older than its move.
    moved_[k].store(knobValue, std::memory_order_relaxed);
    moves_[k].fetch_add(1, std::memory_order_release);
}

void KnobLearning::cycleStarts(const RenderCycle& /*cycle*/,
                               std::span<const IncomingMidi> input) noexcept {
    for (const IncomingMidi& message : input) {
        // The mask drops the channel: 0xB0 and 0xB5 both count as control changes, so one
        // controller number drives the same knob on every channel.
        if (message.length == kControlChangeLength &&
            (message.bytes[0] & kStatusKindMask) == kControlChangeStatus) {
            controlChange(message.bytes[1] & kDataMask, message.bytes[2] & kDataMask);
        }
    }
}

std::size_t KnobLearning::cycleEnds(const RenderCycle& /*cycle*/,
                                    std::span<sync::SyncMidiMessage> /*out*/) noexcept {
    return 0;
}

} // namespace wendlethorn::host
