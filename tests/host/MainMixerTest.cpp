// The audio engine's main mixer without a device: it plays a node exactly as the offline engine
// does, pulls cycles longer than the node's block limit in pieces, folds to mono by the mean of
// both sides, keeps the running sample time and renders without allocating.
#include "host/audio/MainMixer.h"
#include "host/core/OfflinePipeline.h"
#include "presets/WendlethornFactory.h"

#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

using namespace wendlethorn;
using namespace wendlethorn::host;
using namespace wendlethorn::plugin;

namespace {

constexpr double kRate = 48000.0;
constexpr AUAudioFrameCount kBlock = 256;
// About four seconds, a whole number of four-block cycles.
constexpr int kBlocks = 768;

// Both plug-ins prepared at kRate and kBlock with the factory preset "Clockwork" playing.
std::unique_ptr<OfflinePipeline> playingClockwork() {
    auto pipeline = OfflinePipeline::create().value();
    EXPECT_FALSE(pipeline->prepare(kRate, kBlock).has_value());
    const std::size_t index = presets::WendlethornFactory::indexOf("Clockwork").value();
    pipeline->sequencer->setCurrentPreset(pipeline->sequencer->factoryPresets().at(index));
    pipeline->instrument->setCurrentPreset(pipeline->instrument->factoryPresets().at(index));
    pipeline->sequencer->setTempo(
        std::round(presets::WendlethornFactory::entries().at(index).tempo));
    pipeline->sequencer->setPlaying(true);
    return pipeline;
}

struct Stereo {
    std::vector<float> left;
    std::vector<float> right;
};

// The mixer on the pipeline's instrument, in cycles of `cycle` frames, as two buffers.
Stereo mixStereo(OfflinePipeline& pipeline, unsigned cycle) {
    MainMixer mixer;
    EXPECT_TRUE(mixer.prepare({pipeline.instrument}, kRate, kBlock).ok());
    const std::size_t total = static_cast<std::size_t>(kBlocks) * kBlock;
    Stereo out{std::vector<float>(total), std::vector<float>(total)};
    for (std::size_t at = 0; at < total; at += cycle) {
        mixer.renderStereo(out.left.data() + at, out.right.data() + at, cycle);
    }
    EXPECT_EQ(mixer.sampleTime(), static_cast<std::int64_t>(total));
    return out;
}

// The mixer in cycles of kBlock frames into an interleaved buffer of `channels` per frame.
std::vector<float> mixInterleaved(OfflinePipeline& pipeline, unsigned channels) {
    MainMixer mixer;
    EXPECT_TRUE(mixer.prepare({pipeline.instrument}, kRate, kBlock).ok());
    std::vector<float> out(static_cast<std::size_t>(kBlocks) * kBlock * channels);
    for (int b = 0; b < kBlocks; ++b) {
        mixer.renderInterleaved(out.data() + static_cast<std::size_t>(b) * kBlock * channels,
                                channels, kBlock);
    }
    return out;
}

} // namespace

TEST(MainMixer, PlaysANodeBitForBitAsTheOfflineEngineDoes) {
    auto reference = playingClockwork();
    Stereo expected;
    for (int b = 0; b < kBlocks; ++b) {
        ASSERT_EQ(reference->engine().render(kBlock), kNoError);
        const auto left = reference->engine().left();
        const auto right = reference->engine().right();
        expected.left.insert(expected.left.end(), left.begin(), left.end());
        expected.right.insert(expected.right.end(), right.begin(), right.end());
    }
    auto mixed = playingClockwork();
    const Stereo got = mixStereo(*mixed, kBlock);
    float peak = 0.0F;
    for (const float v : expected.left) {
        peak = std::max(peak, std::fabs(v));
    }
    ASSERT_GT(peak, 0.01F) << "the preset plays";
    EXPECT_EQ(got.left, expected.left);
    EXPECT_EQ(got.right, expected.right);
}

TEST(MainMixer, CyclesLongerThanTheBlockLimitArePulledInPieces) {
    auto blockwise = playingClockwork();
    auto longCycles = playingClockwork();
    const Stereo expected = mixStereo(*blockwise, kBlock);
    const Stereo got = mixStereo(*longCycles, kBlock * 4);
    EXPECT_EQ(got.left, expected.left);
    EXPECT_EQ(got.right, expected.right);
}

TEST(MainMixer, InterleavedStereoAndMonoFollowTheTwoSides) {
    auto stereoRun = playingClockwork();
    auto interleavedRun = playingClockwork();
    auto monoRun = playingClockwork();
    const Stereo sides = mixStereo(*stereoRun, kBlock);
    const std::vector<float> interleaved = mixInterleaved(*interleavedRun, 2);
    const std::vector<float> mono = mixInterleaved(*monoRun, 1);
    ASSERT_EQ(mono.size(), sides.left.size());
    for (std::size_t f = 0; f < sides.left.size(); ++f) {
        ASSERT_EQ(interleaved[2 * f], sides.left[f]) << "frame " << f;
        ASSERT_EQ(interleaved[2 * f + 1], sides.right[f]) << "frame " << f;
        ASSERT_EQ(mono[f], 0.5F * (sides.left[f] + sides.right[f])) << "frame " << f;
    }
}

TEST(MainMixer, RendersWithoutAllocating) {
    auto pipeline = playingClockwork();
    MainMixer mixer;
    ASSERT_TRUE(mixer.prepare({pipeline->instrument}, kRate, kBlock).ok());
    std::vector<float> left(kBlock * 4);
    std::vector<float> right(kBlock * 4);
    std::vector<float> interleaved(kBlock * 2);
    const test::AllocationScope scope;
    for (int b = 0; b < kBlocks / 4; ++b) {
        mixer.renderStereo(left.data(), right.data(), kBlock * 4);
        mixer.renderInterleaved(interleaved.data(), 2, kBlock);
    }
    EXPECT_EQ(scope.count(), 0);
}
