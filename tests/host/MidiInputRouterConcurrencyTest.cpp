// The MIDI input's router between the render thread, which routes cycles of notes, keys and
// program changes, and the main thread, which switches transposition and program changes and
// takes the program requests.
#include "host/core/MidiInputRouter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <random>
#include <thread>

using namespace wendlethorn;
using namespace wendlethorn::host;

// Every program request the main thread takes is one the render thread received while program
// changes were on; every key in force is one that was sent; the instrument gets the notes.
TEST(MidiInputRouterConcurrency, RequestsAndKeysAreWholeWhileTheSwitchesChange) {
    const auto seed = std::random_device{}();
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    auto kernel = std::make_shared<sequencer::WendlethornSequencerKernel>();
    std::atomic<std::int64_t> scheduled{0};
    auto router = std::make_shared<MidiInputRouter>(
        kernel, [&scheduled](plugin::AUEventSampleTime, std::uint8_t, std::size_t,
                             const std::uint8_t*) { scheduled.fetch_add(1); });
    constexpr int kCycles = 200000;
    std::atomic<bool> done{false};
    std::thread render([&] {
        std::mt19937 random(seed);
        MidiInputCycle input;
        for (int c = 0; c < kCycles; ++c) {
            input.clear();
            // Programs 10-19 and keys 70-79 only, so that anything else taken is torn.
            const std::uint8_t program[] = {0xC0, static_cast<std::uint8_t>(10 + random() % 10)};
            const std::uint8_t key[] = {0x90, static_cast<std::uint8_t>(70 + random() % 10), 99};
            const std::uint8_t other[] = {0x91, 30, 99};
            (void)input.add(0, program, 2);
            (void)input.add(1, key, 3);
            (void)input.add(2, other, 3);
            router->cycleStarts({c * 64, 64, 48000.0}, input.events());
        }
        done.store(true, std::memory_order_release);
    });
    int taken = 0;
    for (int i = 0; !done.load(std::memory_order_acquire); ++i) {
        router->setProgramChangeSelectsPreset(i % 3 != 0);
        kernel->transposer.setMode(i % 2 == 0 ? 1 : 0);
        kernel->transposer.setKeyChannel(i % 5 == 0 ? 3 : 0);
        if (const std::optional<int> p = router->takeProgramRequest()) {
            EXPECT_GE(*p, 10);
            EXPECT_LT(*p, 20);
            ++taken;
        }
        const int key = kernel->transposer.key();
        EXPECT_TRUE(key == 60 || (key >= 70 && key < 80)) << key;
        std::this_thread::yield();
    }
    render.join();
    EXPECT_GE(scheduled.load(), kCycles) << "every note on channel 2 reached the instrument";
    std::printf("[ measured ] %d program requests taken\n", taken);
}
