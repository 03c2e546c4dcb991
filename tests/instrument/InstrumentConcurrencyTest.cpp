// The knobs shared between threads: a render thread plays notes while another thread writes
// and reads knobs by address, for about two seconds. Run under ThreadSanitizer, any
// unsynchronised access is reported; the test itself checks that the output stays finite.
#include "instrument/InstrumentParameters.h"
#include "instrument/WendlethornInstrumentKernel.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <random>
#include <thread>

using namespace wendlethorn::instrument;

TEST(InstrumentConcurrency, RenderThreadAndKnobWriterShareTheKnobsSafely) {
    const std::uint32_t seed = std::random_device{}();
    SCOPED_TRACE(::testing::Message() << "seed " << seed);

    WendlethornInstrumentKernel kernel;
    ASSERT_TRUE(kernel.allocate(256, 48000.0));

    std::atomic<bool> stop{false};
    std::atomic<bool> nonFinite{false};
    std::atomic<std::int64_t> blocks{0};

    std::thread render([&] {
        std::array<float, 256> left{};
        std::array<float, 256> right{};
        std::uint8_t note = 36;
        while (!stop.load(std::memory_order_relaxed)) {
            kernel.handleMidiMessage(0x90, note, 100);
            kernel.render(left.data(), right.data(), 128);
            kernel.handleMidiMessage(0x80, static_cast<std::uint8_t>(note - 12), 0);
            kernel.render(left.data() + 128, right.data() + 128, 128);
            // Parameter events reach the knobs from the render thread too.
            kernel.setKnob(static_cast<std::uint64_t>(KnobAddress::Water),
                           kernel.knob(static_cast<std::uint64_t>(KnobAddress::Water)));
            for (std::size_t i = 0; i < left.size(); ++i) {
                if (!std::isfinite(left[i]) || !std::isfinite(right[i])) {
                    nonFinite.store(true, std::memory_order_relaxed);
                }
            }
            note = static_cast<std::uint8_t>(note >= 96 ? 36 : note + 5);
            blocks.fetch_add(1, std::memory_order_relaxed);
        }
    });

    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> value(-0.2f, 1.2f);
    std::uniform_int_distribution<std::uint64_t> address(0, kParameterCount);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    std::int64_t writes = 0;
    float sum = 0.0f;
    while (std::chrono::steady_clock::now() < end) {
        const std::uint64_t a = address(rng); // 8 is outside the table and is refused
        EXPECT_EQ(kernel.setKnob(a, value(rng)), a < kParameterCount);
        sum += kernel.knob(a);
        (void)kernel.makeModulation();
        ++writes;
        if (writes % 64 == 0) {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    }
    stop.store(true, std::memory_order_relaxed);
    render.join();

    EXPECT_FALSE(nonFinite.load());
    EXPECT_GT(blocks.load(), 10);
    EXPECT_GT(writes, 1000);
    EXPECT_TRUE(std::isfinite(sum));
}
