// Turns a mouse wheel's turns into whole steps: one per notch, with the small deltas of a
// fine-grained wheel or a touchpad added up until they make a notch.
#pragma once

namespace wendlethorn::host {

// Main thread only.
class WheelSteps {
public:
    // One notch of a wheel, in the eighths of a degree that wheel events count.
    static constexpr int kDeltaPerStep = 120;

    // angleDelta: eighths of a degree, positive away from the user. Returns the whole steps
    // (positive up) the turns so far add up to, and keeps what is left for the next call.
    [[nodiscard]] int add(int angleDelta) noexcept {
        remainder_ += angleDelta;
        const int steps = remainder_ / kDeltaPerStep;
        remainder_ -= steps * kDeltaPerStep;
        return steps;
    }

private:
    int remainder_ = 0;
};

} // namespace wendlethorn::host
