// MIDI learn between the main thread (learning, forgetting, taking the moves) and the render
// thread (the cycles' control changes): free of data races, and the map always a map.
#include "host/core/KnobLearning.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <random>
#include <thread>
#include <vector>

using namespace wendlethorn;
using namespace wendlethorn::host;

TEST(KnobLearningConcurrency, LearningAndForgettingWhileCyclesRunLeaveAConsistentMap) {
    const auto seed = std::random_device{}();
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    auto kernel = std::make_shared<instrument::WendlethornInstrumentKernel>();
    KnobLearning learning(kernel);
    std::atomic<bool> done{false};
    std::atomic<int> cycles{0};
    std::thread render([&] {
        std::mt19937 random(seed);
        std::vector<IncomingMidi> input(64);
        while (!done.load(std::memory_order_acquire)) {
            for (IncomingMidi& m : input) {
                m.bytes = {static_cast<std::uint8_t>(0xB0 | random() % 16),
                           static_cast<std::uint8_t>(random() % 128),
                           static_cast<std::uint8_t>(random() % 128)};
                m.length = 3;
            }
            learning.cycleStarts(RenderCycle{0, 64, 48000.0}, input);
            cycles.fetch_add(1, std::memory_order_relaxed);
            std::this_thread::yield();
        }
    });
    std::mt19937 random(seed + 1);
    // Until both sides have done plenty, however the two threads are scheduled.
    for (int i = 0; i < 20000 || cycles.load(std::memory_order_relaxed) < 2000; ++i) {
        const int knob = static_cast<int>(random() % KnobLearning::kKnobCount);
        switch (random() % 4) {
        case 0:
            learning.learn(knob);
            break;
        case 1:
            learning.forget(knob);
            break;
        case 2:
            learning.assign(static_cast<int>(random() % 128), knob);
            break;
        default:
            if (const std::optional<float> v = learning.takeMove(knob)) {
                ASSERT_GE(*v, 0.0F);
                ASSERT_LE(*v, 1.0F);
            }
            break;
        }
        if (const std::optional<int> c = learning.controllerOf(knob)) {
            ASSERT_TRUE(KnobLearning::isLearnable(*c));
        }
    }
    done.store(true, std::memory_order_release);
    render.join();
    learning.commitLearnt();
    // Once the threads are apart, no two knobs share a controller.
    std::vector<int> owners(KnobLearning::kControllerCount, -1);
    for (int k = 0; k < KnobLearning::kKnobCount; ++k) {
        if (const std::optional<int> c = learning.controllerOf(k)) {
            EXPECT_EQ(owners[static_cast<std::size_t>(*c)], -1) << "controller " << *c;
            owners[static_cast<std::size_t>(*c)] = k;
        }
    }
}
