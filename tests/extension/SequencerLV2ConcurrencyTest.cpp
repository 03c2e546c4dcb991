// The LV2 sequencer's audio thread runs while another thread saves and restores its state, as
// hosts do when they save a session or apply a preset during playback.
#include "SequencerLilvTestHost.h"

#include "extension/SequencerStateCodec.h"
#include "presets/WendlethornFactory.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace wendlethorn::test {
namespace {

TEST(SequencerLV2Concurrency, RunGoesOnWhileTheStateIsSavedAndRestored) {
    LilvTestWorld world(extension::kSequencerPluginURI);
    ASSERT_NE(world.plugin, nullptr);
    const auto entries = presets::loadFactoryEntries(WENDLETHORN_PRESETS_DIR);
    ASSERT_GT(entries.size(), 4U);
    const LV2_URID atomString = world.urids.map(LV2_ATOM__String);
    std::vector<std::pair<LV2_URID, std::string>> states;
    for (const presets::Entry& e : entries) {
        if (auto text = extension::encodeSequencerState(e.sequencerState)) {
            states.emplace_back(atomString, *text);
        }
    }
    ASSERT_FALSE(states.empty());
    // URIDs the plug-in and this test use, mapped before the threads start (the map is not
    // thread-safe).
    (void)world.urids.map(extension::kSequencerStateURI);

    SequencerLilvInstance lv2(world, 48000, 256);
    ASSERT_TRUE(lv2.ok());
    std::atomic<bool> stop{false};
    std::atomic<bool> running{false};
    std::int64_t runs = 0;
    std::thread audio([&] {
        while (!stop.load(std::memory_order_relaxed)) {
            lv2.runOnly(256);
            ++runs;
            running.store(true, std::memory_order_release);
        }
    });
    // The saves and restores start once the audio thread runs, so that they meet its runs.
    while (!running.load(std::memory_order_acquire)) {
        std::this_thread::yield();
    }
    std::size_t saved = 0;
    for (int round = 0; round < 300; ++round) {
        lv2.restoreProperty(states[static_cast<std::size_t>(round) % states.size()]);
        if (const auto property = lv2.savedProperty(); property && property->first == atomString) {
            ++saved;
        }
    }
    stop = true;
    audio.join();
    EXPECT_EQ(saved, 300U);
    EXPECT_GT(runs, 0);
}

} // namespace
} // namespace wendlethorn::test
