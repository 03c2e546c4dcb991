// MIDI learn for the knobs, cycle by cycle as the audio engine runs it: the next controller is
// learnt on any channel, drives its knob as value / 127 in the cycle it arrives in, moves over
// from another knob, stops when forgotten; channel-mode controllers are never learnt; no cycle
// allocates.
#include "host/core/KnobLearning.h"
#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <vector>

namespace wendlethorn::test {
namespace {

using host::IncomingMidi;
using host::KnobLearning;

constexpr int kWater = 3;
constexpr int kEarth = 0;
constexpr int kAir = 1;

[[nodiscard]] IncomingMidi message(std::uint8_t status, std::uint8_t data1, std::uint8_t data2,
                                   std::uint8_t length = 3) {
    IncomingMidi m;
    m.bytes = {status, data1, data2};
    m.length = length;
    return m;
}

// The channel counts from 0 and must stay within 0 to 15, as it is ORed into the status: channel 9
// gives 0xB9.
[[nodiscard]] IncomingMidi controlChange(int channel, int controller, int value) {
    return message(static_cast<std::uint8_t>(0xB0 | channel), static_cast<std::uint8_t>(controller),
                   static_cast<std::uint8_t>(value));
}

// The kernel is never rendered here: cycleStarts alone sets the knobs, which the tests read back
// right after.
struct Learning {
    std::shared_ptr<instrument::WendlethornInstrumentKernel> kernel =
        std::make_shared<instrument::WendlethornInstrumentKernel>();
    KnobLearning learning{kernel};

    void cycle(std::vector<IncomingMidi> input) {
        learning.cycleStarts(host::RenderCycle{0, 256, 48000.0}, input);
    }
};

TEST(KnobLearning, TheNextControllerOnAnyChannelIsLearntAndDrivesTheKnobInTheSameCycle) {
    for (int channel : {0, 9, 15}) {
        SCOPED_TRACE(channel);
        Learning l;
        l.learning.learn(kWater);
        EXPECT_EQ(l.learning.learningKnob(), kWater);
        // The note-on is passed over, and the learning knob waits for the control change behind
        // it. That message is both learnt and applied: 127 / 127 = 1.0.
        l.cycle({message(0x90, 60, 100), controlChange(channel, 74, 127)});
        EXPECT_EQ(l.learning.controllerOf(kWater), 74);
        EXPECT_FALSE(l.learning.learningKnob().has_value());
        EXPECT_EQ(l.learning.learntCount(), 1U);
        EXPECT_EQ(l.kernel->knob(kWater), 1.0F);
        EXPECT_EQ(l.learning.takeMove(kWater), 1.0F);
        EXPECT_FALSE(l.learning.takeMove(kWater).has_value()) << "a move is taken once";
        EXPECT_FALSE(l.learning.takeMove(kEarth).has_value());
    }
}

TEST(KnobLearning, ControllerValuesMapOntoTheKnobRangeAsValueOver127) {
    const std::array<std::pair<int, float>, 5> cases{
        {{0, 0.0F}, {1, 1.0F / 127.0F}, {64, 64.0F / 127.0F}, {126, 126.0F / 127.0F}, {127, 1.0F}}};
    Learning l;
    l.learning.assign(7, kAir);
    for (const auto& [value, knob] : cases) {
        SCOPED_TRACE(value);
        // assign takes no channel, so the knob follows controller 7 on channel 2 here and on
        // channel 0 below.
        l.cycle({controlChange(2, 7, value)});
        EXPECT_EQ(l.kernel->knob(kAir), knob);
        EXPECT_EQ(l.learning.takeMove(kAir), knob);
    }
    // Of several moves in one cycle the last one counts.
    l.cycle({controlChange(0, 7, 10), controlChange(0, 7, 20), controlChange(0, 7, 30)});
    EXPECT_EQ(l.kernel->knob(kAir), 30.0F / 127.0F);
    // Moves are not queued: a single takeMove gives the last value, and 10 and 20 are gone.
    EXPECT_EQ(l.learning.takeMove(kAir), 30.0F / 127.0F);
}

TEST(KnobLearning, ChannelModeControllersAreNeverLearntNorMoveAKnob) {
    for (int controller = KnobLearning::kFirstChannelModeController;
         controller < KnobLearning::kControllerCount; ++controller) {
        SCOPED_TRACE(controller);
        Learning l;
        l.learning.learn(kWater);
        l.cycle({controlChange(0, controller, 100)});
        EXPECT_FALSE(l.learning.controllerOf(kWater).has_value());
        EXPECT_EQ(l.learning.learningKnob(), kWater) << "the knob still waits";
        // assign refuses these controllers just as learning does, without a report; it shows only
        // when controllerOf is asked.
        l.learning.assign(controller, kEarth);
        EXPECT_FALSE(l.learning.controllerOf(kEarth).has_value());
        EXPECT_EQ(l.kernel->knob(kWater), 0.0F);
        // The next learnable controller is still the one learnt.
        l.cycle({controlChange(0, controller, 100), controlChange(0, 119, 0)});
        // 119 is the highest controller below the channel-mode ones, and its value 0 is learnt
        // like any other.
        EXPECT_EQ(l.learning.controllerOf(kWater), 119);
    }
}

TEST(KnobLearning, OtherMessagesAreNotControllers) {
    Learning l;
    l.learning.learn(kWater);
    // The last message is a control change cut to two bytes: it has no value, so it is not learnt
    // either.
    l.cycle({message(0x90, 74, 100), message(0x80, 74, 0), message(0xE0, 0, 100),
             message(0xA0, 74, 100), message(0xC0, 74, 0, 2), message(0xF8, 0, 0, 1),
             message(0xB0, 74, 100, 2)});
    EXPECT_FALSE(l.learning.controllerOf(kWater).has_value());
    EXPECT_EQ(l.learning.learningKnob(), kWater);
}

TEST(KnobLearning, AControllerLearntByAnotherKnobMovesOverAndAKnobKeepsOneController) {
    Learning l;
    l.learning.assign(74, kEarth);
    l.learning.assign(10, kAir);
    l.learning.learn(kAir);
    // Air takes 74 from Earth and gives up its own 10, so the map stays one to one.
    l.cycle({controlChange(0, 74, 127)});
    EXPECT_EQ(l.learning.controllerOf(kAir), 74);
    EXPECT_FALSE(l.learning.controllerOf(kEarth).has_value());
    EXPECT_EQ(l.kernel->knob(kAir), 1.0F);
    EXPECT_EQ(l.kernel->knob(kEarth), 0.0F);
    l.cycle({controlChange(0, 10, 127)});
    EXPECT_EQ(l.kernel->knob(kAir), 1.0F) << "controller 10 no longer drives Air";
    // Air already stands at 1.0, so the 127 above would go unnoticed even if controller 10 still
    // drove it; a 0 would pull the knob down.
    l.cycle({controlChange(0, 10, 0)});
    EXPECT_EQ(l.kernel->knob(kAir), 1.0F);
    // assign moves a controller over the same way.
    l.learning.assign(74, kWater);
    EXPECT_FALSE(l.learning.controllerOf(kAir).has_value());
    EXPECT_EQ(l.learning.controllerOf(kWater), 74);
}

TEST(KnobLearning, AForgottenControllerNoLongerDrivesItsKnob) {
    Learning l;
    l.learning.learn(kWater);
    l.cycle({controlChange(3, 21, 64)});
    ASSERT_EQ(l.learning.controllerOf(kWater), 21);
    (void)l.learning.takeMove(kWater);
    // The move from value 64 was taken first, so the empty takeMove at the end can only mean that
    // the 127 left no move.
    l.learning.forget(kWater);
    l.cycle({controlChange(3, 21, 127)});
    EXPECT_FALSE(l.learning.controllerOf(kWater).has_value());
    // Forgetting leaves the knob where it last stood instead of resetting it.
    EXPECT_EQ(l.kernel->knob(kWater), 64.0F / 127.0F);
    EXPECT_FALSE(l.learning.takeMove(kWater).has_value());
}

TEST(KnobLearning, KnobsOutsideTheEightChangeNothing) {
    Learning l;
    // One below the range of 0 to 7, one just above it and one far outside.
    for (int knob : {-1, 8, 127}) {
        l.learning.learn(knob);
        l.learning.assign(5, knob);
        l.learning.forget(knob);
        EXPECT_FALSE(l.learning.learningKnob().has_value());
        EXPECT_FALSE(l.learning.controllerOf(knob).has_value());
        EXPECT_FALSE(l.learning.takeMove(knob).has_value());
    }
    l.learning.learn(kWater);
    l.learning.cancelLearning();
    l.cycle({controlChange(0, 5, 127)});
    EXPECT_FALSE(l.learning.controllerOf(kWater).has_value()) << "learning was cancelled";
}

TEST(KnobLearning, ACycleFullOfControllersDoesNotAllocate) {
    Learning l;
    for (int k = 0; k < KnobLearning::kKnobCount; ++k) {
        l.learning.assign(k + 20, k);
    }
    std::vector<IncomingMidi> input;
    // The messages run through controllers 16 to 31 in turn, of which 20 to 27 are assigned at
    // first, so both mapped and unmapped ones go through. The list is built before the scope
    // opens, as push_back allocates.
    for (int i = 0; i < 1024; ++i) {
        input.push_back(controlChange(i % 16, 16 + i % 16, i % 128));
    }
    const host::RenderCycle cycle{0, 4096, 48000.0};
    AllocationScope scope;
    for (int repeat = 0; repeat < 8; ++repeat) {
        l.learning.learn(repeat);
        l.learning.cycleStarts(cycle, input);
    }
    EXPECT_EQ(scope.count(), 0);
    // Counts the learnings, not the knobs that hold a controller, and leaves out the assign calls
    // above. Each learning takes controller 16, the first in the input, from the knob before: knob
    // 0 learns it, then knob 1, and at the end only knob 7 has it.
    EXPECT_EQ(l.learning.learntCount(), 8U);
}

} // namespace
} // namespace wendlethorn::test
