// MIDI learn for the instrument's eight knobs: which controller drives which knob, the knob
// waiting for a controller, and the controllers' moves applied to the instrument in the cycle
// they arrive in.
#pragma once

#include "host/core/RenderCycleClient.h"
#include "instrument/InstrumentParameters.h"
#include "instrument/WendlethornInstrumentKernel.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>

namespace wendlethorn::host {

// A learnt controller drives its knob from every MIDI channel: value / 127 onto the knob's 0-1.
// A knob has at most one controller and a controller drives at most one knob; learning a
// controller that drives another knob moves it over. Controllers 120-127, the channel-mode
// messages (all sound off, reset, local control, all notes off, omni and mono/poly), keep their
// own meaning: they are never learnt and never move a knob.
//
// Threads: the map is written by the main thread alone. The render thread writes the knob
// waiting for a controller (taking it when the controller comes) and the controller it learnt,
// which it applies at once and which the main thread then puts into the map (commitLearnt, also
// done by every main-thread call that changes the map). The render thread writes a moved knob
// straight into the instrument's engine (so the sound follows in the same cycle) and leaves the
// move for the main thread, which turns the knob on screen and sets the parameter as a knob
// turned by hand does (takeMove). Nothing here allocates, locks or waits after construction.
// The kernel must outlive the render calls.
class KnobLearning final : public RenderCycleClient {
public:
    static constexpr int kKnobCount = static_cast<int>(instrument::kParameterCount);
    static constexpr int kControllerCount = 128;
    // Controllers from here on are channel-mode messages.
    static constexpr int kFirstChannelModeController = 120;
    // The largest controller value, which sets a knob to 1.
    static constexpr float kControllerValueMaximum = 127.0F;

    explicit KnobLearning(std::shared_ptr<instrument::WendlethornInstrumentKernel> kernel);

    // Whether a controller can be learnt: 0-119.
    [[nodiscard]] static constexpr bool isLearnable(int controller) noexcept {
        return controller >= 0 && controller < kFirstChannelModeController;
    }

    // Main thread: the next learnable controller that arrives, on any channel, drives knob
    // (0-7; another number changes nothing). Replaces a knob waiting before.
    void learn(int knob) noexcept;
    // Main thread: puts a controller the render thread learnt into the map.
    void commitLearnt() noexcept;
    // Main thread: no knob waits any more.
    void cancelLearning() noexcept;
    // Any thread: the knob waiting for a controller, if one is.
    [[nodiscard]] std::optional<int> learningKnob() const noexcept;

    // Main thread: the knob's controller no longer drives it.
    void forget(int knob) noexcept;
    // Main thread: controller drives knob from now on, as if learnt (a remembered map). Does
    // nothing for a knob outside 0-7 or a controller that cannot be learnt.
    void assign(int controller, int knob) noexcept;
    // Main thread: the controller that drives a knob, if any (one just learnt included).
    [[nodiscard]] std::optional<int> controllerOf(int knob) const noexcept;
    // Any thread: how many controllers the render thread has learnt since construction; the
    // main thread compares it with the number it last saw to remember the map.
    [[nodiscard]] std::uint64_t learntCount() const noexcept {
        return learnt_.load(std::memory_order_acquire);
    }

    // Main thread: the value a controller last moved the knob to, when it moved since the last
    // call for that knob.
    [[nodiscard]] std::optional<float> takeMove(int knob) noexcept;

    // Render thread: learns and applies the cycle's control changes before the nodes render.
    void cycleStarts(const RenderCycle& cycle,
                     std::span<const IncomingMidi> input) noexcept override;
    // Render thread: adds nothing to the MIDI output.
    std::size_t cycleEnds(const RenderCycle& cycle,
                          std::span<sync::SyncMidiMessage> out) noexcept override;

private:
    static constexpr std::int8_t kNone = -1;
    // A learnt controller not yet in the map: controller | knob << 8, or kNoLearnt.
    static constexpr std::uint16_t kNoLearnt = 0xFFFF;
    static constexpr unsigned kLearntKnobShift = 8;
    static constexpr std::uint16_t kLearntControllerMask = 0xFF;

    // Both halves of the map; main thread.
    void link(int controller, int knob) noexcept;
    void unlinkKnob(int knob) noexcept;
    // The knob a controller drives, a learnt one not yet in the map included, or kNone.
    [[nodiscard]] int knobOf(int controller) const noexcept;
    // Render thread: one control change (controller 0-127, value 0-127).
    void controlChange(int controller, int value) noexcept;

    std::shared_ptr<instrument::WendlethornInstrumentKernel> kernel_;
    std::array<std::atomic<std::int8_t>, kControllerCount> knobOfController_{};
    std::array<std::atomic<std::int8_t>, kKnobCount> controllerOfKnob_{};
    std::atomic<std::int8_t> waiting_{kNone};
    std::atomic<std::uint16_t> learntPending_{kNoLearnt};
    std::atomic<std::uint64_t> learnt_{0};
    // Each knob's last learnt move and how many moves it has had; the main thread's count of the
    // moves it has taken.
    std::array<std::atomic<float>, kKnobCount> moved_{};
    std::array<std::atomic<std::uint32_t>, kKnobCount> moves_{};
    std::array<std::uint32_t, kKnobCount> movesTaken_{};
};

} // namespace wendlethorn::host
