// Whole renders of the factory presets, the sequencer playing the instrument as in the desktop
// program: the lane renderer against the exact voice at three sample rates, and a long echo
// tail that never leaves a subnormal number behind.
#include "ExactVoiceOracle.h"

#include "host/core/OfflineEngine.h"
#include "host/core/WendlethornDriver.h"
#include "presets/WendlethornFactory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>

using namespace wendlethorn;
using namespace wendlethorn::plugin;

namespace {

// Plays each factory preset through a sequencer and an instrument joined by a driver, and pulls
// the audio out of an offline engine in blocks of kBlock frames. A Pipeline holds one such chain;
// the accuracy test runs two of them side by side, one with the engine's own voice renderer and
// one with the exact voices, and keeps the largest difference it meets. The tail test runs a
// single chain for ten minutes of playing and ten stopped, then looks into the kernel's echo lines
// and voices.
constexpr AUAudioFrameCount kBlock = 256;

// Both plug-ins wired by the driver, playing factory preset index at rate Hz, the instrument's
// voices played by renderer (the engine's own choice when null).
struct Pipeline {
    // Members are destroyed in reverse order, so the engine and the driver go before the two
    // plug-ins they were built on.
    std::shared_ptr<sequencer::WendlethornSequencerAudioUnit> sequencer;
    std::shared_ptr<instrument::WendlethornInstrumentAudioUnit> instrument;
    std::unique_ptr<host::WendlethornDriver> driver;
    std::unique_ptr<host::OfflineEngine> engine;

    Pipeline(std::size_t index, double rate, instrument::VoiceRenderer renderer = nullptr) {
        const auto& entry = presets::WendlethornFactory::entries().at(index);
        sequencer = sequencer::WendlethornSequencerAudioUnit::create().value();
        instrument = instrument::WendlethornInstrumentAudioUnit::create().value();
        const AUAudioUnitPreset preset{static_cast<std::int64_t>(index), entry.name};
        sequencer->setCurrentPreset(preset);
        instrument->setCurrentPreset(preset);
        sequencer->kernel->internalTempo = entry.tempo;
        // The output format carries the sample rate, so it has to be in place before the
        // allocation below.
        EXPECT_TRUE((*instrument->outputBusses())[0]->setFormat(AudioFormat::standard(rate, 2)));
        instrument->setMaximumFramesToRender(kBlock);
        EXPECT_TRUE(instrument->allocateRenderResources());
        if (renderer != nullptr) {
            // Replaced only after allocation, so that the choice lands in the pool the renders
            // will use.
            instrument->kernel->pool->renderer = renderer;
        }
        driver = std::make_unique<host::WendlethornDriver>(sequencer, instrument);
        EXPECT_TRUE(driver->configure());
        engine = std::make_unique<host::OfflineEngine>(instrument);
    }
};

// In the value's own width: a subnormal float is a normal double.
template <typename T> bool isSubnormal(T v) {
    return std::fpclassify(v) == FP_SUBNORMAL;
}

struct PresetAtRate {
    std::size_t preset;
    double rate;
};

// GoogleTest accepts only letters, digits and underscores in a case name, so every other character
// becomes an underscore: Echo Drone at 48000 Hz gives Echo_Drone_48000.
std::string caseName(const testing::TestParamInfo<PresetAtRate>& info) {
    std::string name = presets::WendlethornFactory::entries().at(info.param.preset).name;
    std::replace_if(
        name.begin(), name.end(), [](char c) { return !std::isalnum(c); }, '_');
    return name + "_" + std::to_string(static_cast<int>(info.param.rate));
}

// Each preset yields three cases in a row, so case 4 is preset 1 at 48000 Hz, counting from 0.
std::vector<PresetAtRate> everyPresetAtEveryRate() {
    std::vector<PresetAtRate> cases;
    for (std::size_t i = 0; i < presets::WendlethornFactory::entries().size(); ++i) {
        for (const double rate : {44100.0, 48000.0, 96000.0}) {
            cases.push_back({i, rate});
        }
    }
    return cases;
}

class FactoryPresetRender : public testing::TestWithParam<PresetAtRate> {};

} // namespace

TEST_P(FactoryPresetRender, StaysWithinAMillionthOfTheExactVoiceForThirtySeconds) {
    const auto [preset, rate] = GetParam();
    Pipeline lanes(preset, rate);
    Pipeline exact(preset, rate, &instrument::test::renderExactVoices);
    // 30 s at 44100 Hz is 1323000 frames, not a whole number of blocks, so the loop ends with
    // block 5168 and runs a little past the half minute.
    const auto frames = static_cast<std::int64_t>(30.0 * rate);
    float worst = 0.0f;
    std::int64_t worstFrame = 0;
    bool sounded = false;
    for (std::int64_t done = 0; done < frames; done += kBlock) {
        (void)lanes.engine->render(kBlock);
        (void)exact.engine->render(kBlock);
        for (std::size_t i = 0; i < kBlock; ++i) {
            const float d =
                std::max(std::fabs(lanes.engine->left()[i] - exact.engine->left()[i]),
                         std::fabs(lanes.engine->right()[i] - exact.engine->right()[i]));
            // Two silent renders would agree perfectly, so the test also demands that the exact
            // voice made a sound.
            sounded = sounded || exact.engine->left()[i] != 0.0f;
            if (d > worst) {
                worst = d;
                worstFrame = done + static_cast<std::int64_t>(i);
            }
        }
    }
    EXPECT_TRUE(sounded || preset == 0) << "only Default has an empty grid";
    EXPECT_LE(worst, 1e-6f) << "at frame " << worstFrame;
}

INSTANTIATE_TEST_SUITE_P(EveryPreset, FactoryPresetRender,
                         testing::ValuesIn(everyPresetAtEveryRate()), caseName);

TEST(FactoryPresetTail, EchoDroneLeavesNoSubnormalNumberInTenMinutesAndATenMinuteTail) {
    const auto& entries = presets::WendlethornFactory::entries();
    const auto found = std::find_if(entries.begin(), entries.end(),
                                    [](const auto& e) { return e.name == "Echo Drone"; });
    ASSERT_NE(found, entries.end());
    constexpr double kRate = 48000.0;
    Pipeline p(static_cast<std::size_t>(found - entries.begin()), kRate);

    std::int64_t subnormalSamples = 0;
    float lastPeak = 0.0f;
    // One pass with the sequencer running, one with it stopped, each 112500 blocks long; the
    // second carries on from the state the first left.
    for (const bool playing : {true, false}) {
        p.sequencer->kernel->internalPlaying = playing;
        const auto frames = static_cast<std::int64_t>(600.0 * kRate);
        for (std::int64_t done = 0; done < frames; done += kBlock) {
            (void)p.engine->render(kBlock);
            // Cleared for each block, so after the loops it holds the peak of the very last block
            // alone.
            lastPeak = 0.0f;
            for (std::size_t i = 0; i < kBlock; ++i) {
                const float l = p.engine->left()[i];
                const float r = p.engine->right()[i];
                subnormalSamples += (isSubnormal(l) ? 1 : 0) + (isSubnormal(r) ? 1 : 0);
                lastPeak = std::max({lastPeak, std::fabs(l), std::fabs(r)});
            }
        }
    }
    EXPECT_EQ(subnormalSamples, 0);
    EXPECT_EQ(lastPeak, 0.0f) << "the tail has died away to silence";

    // Nor does the state the tail leaves behind hold any.
    const auto& kernel = *p.instrument->kernel;
    // The echo buffers are searched directly, because a subnormal number left in them need not
    // show up in the output already checked.
    for (const auto* line : {&kernel.delayL, &kernel.delayR}) {
        EXPECT_TRUE(std::none_of(line->buffer.begin(), line->buffer.end(),
                                 [](float v) { return isSubnormal(v); }));
    }
    for (const auto& v : kernel.pool->voices) {
        for (const double state : {v.fz1, v.fz2, v.pink0, v.pink1, v.pink2}) {
            EXPECT_FALSE(isSubnormal(state));
        }
        EXPECT_FALSE(isSubnormal(v.env));
    }
    EXPECT_FALSE(isSubnormal(kernel.lastWetL));
    EXPECT_FALSE(isSubnormal(kernel.lastWetR));
}
