// The echo line: pass-through before preparation, sizing, integer and fractional delays,
// the glide of the delay time, feedback and reset; the engine's two lines side by side.
#include "instrument/SimpleDelayKernel.h"
#include "instrument/WendlethornInstrumentKernel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <iterator>
#include <random>
#include <vector>

using namespace wendlethorn::instrument;

namespace {

// A line at rate with its delay time settled at seconds (no glide left).
SimpleDelayKernel settledLine(double rate, float seconds) {
    SimpleDelayKernel d;
    d.prepare(rate);
    d.setDelaySeconds(seconds);
    d.currentDelay = d.targetDelay;
    return d;
}

// A line at rate whose delay time glided toward seconds (or, with hair, toward 2^-40 samples
// past the nearest whole sample, where the read positions far from the writer round to whole
// samples and those near it do not) until it no longer moves: where a glide ends, a hair off
// the time asked for.
SimpleDelayKernel glidedLine(double rate, float seconds, bool hair) {
    SimpleDelayKernel d;
    d.prepare(rate);
    d.setDelaySeconds(seconds);
    if (hair) {
        d.targetDelay = (std::round(d.targetDelay * rate) + 0x1p-40) / rate;
    }
    for (double before = -1.0; d.currentDelay != before;) {
        before = d.currentDelay;
        (void)d.process(0.0f);
    }
    return d;
}

// Two lines processing one sample at a time, with the stereo echo's cross bleed: what the
// engine's echo must equal. prevL and prevR carry each line's last output between blocks.
struct SampleBySampleEcho {
    SimpleDelayKernel l;
    SimpleDelayKernel r;
    float prevL = 0.0f;
    float prevR = 0.0f;

    // The block of the mix with the echo added, as the engine's echoBoth adds it.
    void run(std::vector<float>& mixL, std::vector<float>& mixR, const EchoSettings& echo) {
        for (std::size_t i = 0; i < mixL.size(); ++i) {
            const float yL = l.process(mixL[i] + echo.cross * prevR);
            const float yR = r.process(mixR[i] + echo.cross * prevL);
            mixL[i] += echo.wet * yL;
            mixR[i] += echo.wet * yR;
            prevL = yL;
            prevR = yR;
        }
    }
};

// Seeded noise in [-1, 1), a block at a time.
struct NoiseBlocks {
    std::mt19937 generator;
    std::uniform_real_distribution<float> sample{-1.0f, 1.0f};

    std::vector<float> next(std::int64_t n) {
        std::vector<float> block(static_cast<std::size_t>(n));
        for (float& v : block) {
            v = sample(generator);
        }
        return block;
    }
};

} // namespace

TEST(SimpleDelayKernel, UnpreparedLinePassesInputThrough) {
    SimpleDelayKernel d;
    EXPECT_EQ(d.bufferLength, 0);
    for (const float x : {0.5f, -2.0f, 0.0f}) {
        EXPECT_EQ(d.process(x), x);
    }
    d.reset();
    EXPECT_EQ(d.process(0.25f), 0.25f);
}

TEST(SimpleDelayKernel, PrepareSizesTheLineForOneSecondAndKeepsTheRequestedTime) {
    SimpleDelayKernel d;
    d.prepare(48000.0);
    EXPECT_EQ(d.bufferLength, 48001);
    EXPECT_EQ(d.buffer.size(), 48001u);
    EXPECT_EQ(d.currentDelay, 0.25);
    EXPECT_EQ(d.targetDelay, 0.25);
    d.prepare(44100.5);
    EXPECT_EQ(d.bufferLength, 44102);

    d.prepare(48000.0);
    d.setDelaySeconds(3.0f); // more than the line holds
    EXPECT_EQ(d.delaySeconds, 3.0f);
    EXPECT_EQ(d.targetDelay, 1.0);
    d.setDelaySeconds(std::nanf(""));
    EXPECT_EQ(d.targetDelay, 0.0);
}

TEST(SimpleDelayKernel, IntegerDelayReturnsTheInputThatManySamplesLater) {
    for (const int samples : {0, 1, 37, 48000}) {
        SCOPED_TRACE(samples);
        SimpleDelayKernel d = settledLine(48000.0, static_cast<float>(samples) / 48000.0f);
        std::vector<float> out;
        for (int i = 0; i < samples + 64; ++i) {
            out.push_back(d.process(static_cast<float>(i + 1)));
        }
        for (int i = 0; i < samples + 64; ++i) {
            const float expected = i >= samples ? static_cast<float>(i - samples + 1) : 0.0f;
            ASSERT_NEAR(out[static_cast<std::size_t>(i)], expected, 2e-3f * expected + 1e-5f) << i;
        }
    }
}

TEST(SimpleDelayKernel, FractionalDelayInterpolatesBetweenNeighbours) {
    SimpleDelayKernel d = settledLine(1000.0, 0.0025f); // 2.5 samples
    std::vector<float> out;
    for (int i = 0; i < 8; ++i) {
        out.push_back(d.process(i == 0 ? 1.0f : 0.0f));
    }
    EXPECT_NEAR(out[2], 0.5f, 1e-5f);
    EXPECT_NEAR(out[3], 0.5f, 1e-5f);
    EXPECT_NEAR(out[4], 0.0f, 1e-6f);
}

TEST(SimpleDelayKernel, DelayTimeGlidesWithATimeConstantOfTenThousandSamples) {
    SimpleDelayKernel d = settledLine(48000.0, 0.0f);
    d.setDelaySeconds(1.0f);
    for (int i = 0; i < 10000; ++i) {
        (void)d.process(0.0f);
    }
    EXPECT_NEAR(d.currentDelay, 1.0 - std::pow(static_cast<double>(0.9999f), 10000), 1e-6);
    EXPECT_NEAR(d.currentDelay, 0.632, 1e-3);
}

TEST(SimpleDelayKernel, FeedbackRepeatsTheEchoAtItsLevel) {
    SimpleDelayKernel d = settledLine(1000.0, 0.01f); // 10 samples
    d.feedback = 0.5f;
    std::vector<float> out;
    for (int i = 0; i < 40; ++i) {
        out.push_back(d.process(i == 0 ? 1.0f : 0.0f));
    }
    EXPECT_NEAR(out[10], 1.0f, 1e-5f);
    EXPECT_NEAR(out[20], 0.5f, 1e-5f);
    EXPECT_NEAR(out[30], 0.25f, 1e-5f);
    EXPECT_NEAR(out[15], 0.0f, 1e-6f);
}

TEST(SimpleDelayKernel, ResetClearsTheLineAndEndsTheGlide) {
    SimpleDelayKernel d = settledLine(1000.0, 0.005f);
    for (int i = 0; i < 3; ++i) {
        (void)d.process(1.0f);
    }
    d.setDelaySeconds(0.5f);
    d.reset();
    EXPECT_EQ(d.writePos, 0);
    EXPECT_EQ(d.currentDelay, 0.5);
    for (int i = 0; i < 1001; ++i) {
        ASSERT_EQ(d.process(0.0f), 0.0f) << i;
    }
}

// The engine runs both echo lines side by side; over gliding delay times, feedback and cross
// bleed, at every rate and block size, it gives the bits of two lines each processing one
// sample at a time.
TEST(SimpleDelayKernel, TheEnginesStereoEchoEqualsTwoLinesProcessedSampleBySample) {
    struct Case {
        double rate;
        EchoSettings echo;
    };
    const Case cases[] = {{44100.0, {0.35f, 0.4f, 0.15f}},
                          {48000.0, {0.7f, 1.0f, 0.3f}},
                          {96000.0, {0.0f, 0.2f, 0.0f}},
                          {48000.0, {0.5f, 0.0f, 0.3f}}};
    const std::int64_t blocks[] = {1, 7, 64, 512, 4096};
    constexpr std::uint32_t kSeed = 20261219;
    for (const Case& c : cases) {
        WendlethornInstrumentKernel engine;
        engine.delayL.prepare(c.rate);
        engine.delayR.prepare(c.rate);
        SampleBySampleEcho ref{engine.delayL, engine.delayR};
        std::mt19937 noise(kSeed);
        std::uniform_real_distribution<float> sample(-1.0f, 1.0f);
        std::int64_t frame = 0;
        for (int pass = 0; pass < 12; ++pass) {
            const std::int64_t n = blocks[pass % std::size(blocks)];
            // A new time every block keeps the delay gliding.
            const float seconds = c.echo.delaySeconds * static_cast<float>(pass % 3 + 1) / 3.0f;
            for (SimpleDelayKernel* line : {&engine.delayL, &engine.delayR, &ref.l, &ref.r}) {
                line->setDelaySeconds(seconds);
                line->feedback = c.echo.wet;
            }
            std::vector<float> mixL(static_cast<std::size_t>(n));
            std::vector<float> mixR(static_cast<std::size_t>(n));
            for (std::int64_t i = 0; i < n; ++i) {
                mixL[static_cast<std::size_t>(i)] = sample(noise);
                mixR[static_cast<std::size_t>(i)] = sample(noise);
            }
            std::vector<float> wantL = mixL;
            std::vector<float> wantR = mixR;
            ref.run(wantL, wantR, c.echo);
            engine.echoBoth(mixL.data(), mixR.data(), n, c.echo);
            for (std::size_t i = 0; i < mixL.size(); ++i) {
                ASSERT_EQ(mixL[i], wantL[i]) << "left, frame " << frame + std::int64_t(i) << " at "
                                             << c.rate << " Hz, seed " << kSeed;
                ASSERT_EQ(mixR[i], wantR[i]) << "right, frame " << frame + std::int64_t(i) << " at "
                                             << c.rate << " Hz, seed " << kSeed;
            }
            frame += n;
        }
        EXPECT_EQ(engine.delayL.currentDelay, ref.l.currentDelay);
        EXPECT_EQ(engine.delayR.writePos, ref.r.writePos);
    }
}

// Once the delay time has settled the engine reads runs of frames ahead of writing them; at
// every delay, from none through the few samples where a read meets the run's own writes to
// the whole line, and across the line's end, set exactly or where a glide ends (a hair off a
// whole sample, where a read position's rounding can reach the next sample), it still gives
// the bits of two lines processed sample by sample.
TEST(SimpleDelayKernel, TheEnginesSettledEchoEqualsTwoLinesProcessedSampleBySample) {
    const double rates[] = {44100.0, 48000.0};
    // Delays in samples at 48 kHz (scaled with the rate), and beyond the line (clamped).
    const double delays[] = {0.0,     1.5,     2.0,   2.9,     3.0,     3.25,
                             4.0,     8.5,     65.0,  1000.3,  47990.5, 47998.0,
                             47999.0, 47999.5, 48000, 48000.5, 96000.0};
    const std::int64_t blocks[] = {1, 7, 64, 100, 512, 4096, 3};
    constexpr std::uint32_t kSeed = 20261220;
    constexpr std::int64_t kFrames = 60'000; // past the line's end
    enum class Start { exact, glided, hairPast };
    for (const Start start : {Start::exact, Start::glided, Start::hairPast}) {
        for (const double rate : rates) {
            for (const double delay : delays) {
                const auto seconds = static_cast<float>(delay / 48000.0);
                const EchoSettings echo{0.7f, seconds, 0.3f};
                WendlethornInstrumentKernel engine;
                engine.delayL = start == Start::exact
                                    ? settledLine(rate, seconds)
                                    : glidedLine(rate, seconds, start == Start::hairPast);
                engine.delayR = engine.delayL;
                engine.delayR.feedback = engine.delayL.feedback = echo.wet;
                SampleBySampleEcho ref{engine.delayL, engine.delayR};
                NoiseBlocks noise{std::mt19937(kSeed)};
                double lastDelay = -1.0;
                for (std::int64_t frame = 0, pass = 0; frame < kFrames; ++pass) {
                    const std::int64_t n = blocks[pass % std::ssize(blocks)];
                    std::vector<float> mixL = noise.next(n);
                    std::vector<float> mixR = noise.next(n);
                    std::vector<float> wantL = mixL;
                    std::vector<float> wantR = mixR;
                    ref.run(wantL, wantR, echo);
                    lastDelay = engine.delayL.currentDelay;
                    engine.echoBoth(mixL.data(), mixR.data(), n, echo);
                    ASSERT_EQ(mixL, wantL)
                        << "left, block at frame " << frame << ", delay " << delay << " at " << rate
                        << " Hz, start " << static_cast<int>(start) << ", seed " << kSeed;
                    ASSERT_EQ(mixR, wantR)
                        << "right, block at frame " << frame << ", delay " << delay << " at "
                        << rate << " Hz, start " << static_cast<int>(start) << ", seed " << kSeed;
                    frame += n;
                }
                EXPECT_EQ(engine.delayL.currentDelay, lastDelay) << "the glide settled, " << delay;
                EXPECT_EQ(engine.delayR.writePos, ref.r.writePos);
                EXPECT_EQ(engine.lastWetL, ref.prevL);
            }
        }
    }
}
