// What the instrument editor needs of a MIDI learn for its knobs, where the program offers one.
#pragma once

#include <optional>

namespace wendlethorn::editors {

// MIDI learn by knob index (= parameter address, 0 Earth ... 7 Dispersion): the controller that
// drives a knob, and the requests to learn or forget one. The program implements it; an editor
// without it (the LV2 UI, whose host learns controllers itself) offers no learn menu.
// Main thread only.
class KnobLearnAccess {
public:
    KnobLearnAccess() = default;
    KnobLearnAccess(const KnobLearnAccess&) = delete;
    KnobLearnAccess& operator=(const KnobLearnAccess&) = delete;
    virtual ~KnobLearnAccess() = default;

    // The MIDI controller number (0-119) that drives the knob, if one does.
    [[nodiscard]] virtual std::optional<int> controllerOf(int knob) const = 0;
    // Whether the knob waits for the next controller to arrive.
    [[nodiscard]] virtual bool isLearning(int knob) const = 0;
    // The next controller that arrives drives the knob.
    virtual void learn(int knob) = 0;
    // No controller drives the knob any more (and it no longer waits for one).
    virtual void forget(int knob) = 0;
};

} // namespace wendlethorn::editors
