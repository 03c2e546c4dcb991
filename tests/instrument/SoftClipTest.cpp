// The soft clip against std::tanh over its whole input range, the same bits from every
// instruction set and block length, and what becomes of zeros, huge and non-finite samples.
#include "InstrumentTestSupport.h"

#include "instrument/DenormalGuard.h"
#include "instrument/SoftClip.h"
#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

using namespace wendlethorn::instrument;
using namespace wendlethorn::instrument::test;

namespace {

// Bit patterns from 0 to the largest finite float in steps of a prime, so that every binade and
// every low-bit pattern is visited; with both signs about 17 million samples.
constexpr std::uint32_t kStride = 127;
constexpr std::uint32_t kLargestFinite = 0x7f7fffffu;

std::vector<float> samplesOfTheWholeRange() {
    std::vector<float> v;
    v.reserve(2 * (kLargestFinite / kStride + 1));
    for (std::uint32_t b = 0; b <= kLargestFinite; b += kStride) {
        const auto x = std::bit_cast<float>(b);
        v.push_back(x);
        v.push_back(-x);
    }
    return v;
}

// Every float near the places where the clip changes its formula or saturates: |0.25 v| at
// 2^-10 (the small-signal form), at 1, and where tanh reaches 1 in 32-bit (about 9.01) and
// where the clip stops computing it (9.5).
std::vector<float> samplesNearTheSeams() {
    std::vector<float> v;
    for (const float seam : {0x1p-8f, 4.0f, 36.04f, 38.0f}) {
        float x = seam;
        for (int i = 0; i < 20000; ++i) {
            x = std::nextafter(x, 0.0f);
        }
        for (int i = 0; i < 40000; ++i) {
            v.push_back(x);
            v.push_back(-x);
            x = std::nextafter(x, 1e9f);
        }
    }
    return v;
}

bool sameBits(const std::vector<float>& a, const std::vector<float>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

// The first sample whose clip is off the bound, as text, or "" when there is none.
std::string firstOffTheBound(const std::vector<float>& in, const std::vector<float>& out) {
    for (std::size_t i = 0; i < in.size(); ++i) {
        if (!withinClipBound(out[i], in[i])) {
            return "v = " + std::to_string(in[i]) + " (bits " +
                   std::to_string(std::bit_cast<std::uint32_t>(in[i])) + ") clips to " +
                   std::to_string(out[i]);
        }
    }
    return "";
}

} // namespace

TEST(SoftClip, EveryFiniteSampleIsWithinAUnitInTheLastPlaceOfTanh) {
    // The portable clip against the bound; every other instruction set against its bits.
    const DenormalGuard asWhileRendering;
    const auto paths = supportedVoicePaths();
    for (const auto& in : {samplesOfTheWholeRange(), samplesNearTheSeams()}) {
        // The same samples on both channels, the right one reversed.
        const std::vector<float> reversed(in.rbegin(), in.rend());
        const auto n = static_cast<std::int64_t>(in.size());
        std::vector<float> left(in.size());
        std::vector<float> right(in.size());
        softClipper(paths.front())(in.data(), reversed.data(), left.data(), right.data(), n);
        EXPECT_EQ(firstOffTheBound(in, left), "");
        EXPECT_EQ(firstOffTheBound(reversed, right), "");
        for (const VoicePath path : paths) {
            SCOPED_TRACE(voicePathName(path));
            ASSERT_NE(softClipper(path), nullptr);
            std::vector<float> pathLeft(in.size());
            std::vector<float> pathRight(in.size());
            softClipper(path)(in.data(), reversed.data(), pathLeft.data(), pathRight.data(), n);
            EXPECT_TRUE(sameBits(pathLeft, left));
            EXPECT_TRUE(sameBits(pathRight, right));
        }
    }
}

TEST(SoftClip, EveryInstructionSetAndBlockLengthGivesTheBitsOfOneSampleAtATime) {
    const DenormalGuard asWhileRendering;
    std::vector<float> in = samplesNearTheSeams();
    in.resize(4099);
    for (std::size_t i = 0; i < in.size(); i += 7) {
        in[i] = static_cast<float>(i) * 0.01f - 20.0f; // a sweep across the clip's knee
    }
    const auto n = static_cast<std::int64_t>(in.size());
    std::vector<float> one(in.size());
    for (std::size_t i = 0; i < in.size(); ++i) {
        one[i] = softClip(in[i]);
    }
    for (const VoicePath path : supportedVoicePaths()) {
        const SoftClipper clip = softClipper(path);
        for (const std::int64_t block : {1, 3, 4, 7, 8, 32, 256, 4099}) {
            SCOPED_TRACE(std::string(voicePathName(path)) + ", block " + std::to_string(block));
            std::vector<float> left(in.size());
            std::vector<float> right(in.size());
            wendlethorn::test::AllocationScope scope;
            for (std::int64_t done = 0; done < n; done += block) {
                const std::int64_t m = std::min(block, n - done);
                clip(in.data() + done, in.data() + done, left.data() + done, right.data() + done,
                     m);
            }
            EXPECT_EQ(scope.count(), 0);
            EXPECT_TRUE(sameBits(left, one));
            EXPECT_TRUE(sameBits(right, one));
        }
    }
}

TEST(SoftClip, ZerosKeepTheirSignHugeSamplesReachOneAndNonFiniteOnesAreSilence) {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        float in, out;
    };
    const Case cases[] = {
        {0.0f, 0.0f},    {-0.0f, -0.0f}, {40.0f, 1.0f}, {-40.0f, -1.0f}, {3e38f, 1.0f},
        {-3e38f, -1.0f}, {inf, 0.0f},    {-inf, 0.0f},  {nan, 0.0f},     {-nan, 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        for (const VoicePath path : supportedVoicePaths()) {
            float l = 5.0f;
            float r = 5.0f;
            softClipper(path)(&c.in, &c.in, &l, &r, 1);
            EXPECT_EQ(std::bit_cast<std::uint32_t>(l), std::bit_cast<std::uint32_t>(c.out));
            EXPECT_EQ(std::bit_cast<std::uint32_t>(r), std::bit_cast<std::uint32_t>(c.out));
        }
    }
    // One buffer given for both channels ends up with the right.
    const float mixL[5] = {1.0f, 2.0f, 3.0f, 4.0f, 5.0f};
    const float mixR[5] = {-1.0f, -2.0f, -3.0f, -4.0f, -5.0f};
    float shared[5];
    bestSoftClipper()(mixL, mixR, shared, shared, 5);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(shared[i], softClip(mixR[i])) << i;
    }
}
