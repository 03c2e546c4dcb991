// The lane renderer against the exact voice: within a millionth with the LFOs running, bit for
// bit without them; the same bits from every instruction set and every block size; and the
// render call's flush-to-zero setting.
#include "ExactVoiceOracle.h"
#include "InstrumentTestSupport.h"

#include "instrument/DenormalGuard.h"
#include "instrument/VoiceRenderer.h"
#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#if defined(__x86_64__)
#include <xmmintrin.h>
#endif

using namespace wendlethorn::instrument;
using namespace wendlethorn::instrument::test;

namespace {

constexpr double kRate = 48000.0;
constexpr std::int64_t kFrames = 96000; // two seconds

struct MidiAt {
    std::int64_t frame;
    std::uint8_t status, data1, data2;
};

// Twenty-two notes over two seconds: chords, a steal of the oldest voice, repeated notes,
// releases during the attack, and all-notes-off.
std::vector<MidiAt> script() {
    std::vector<MidiAt> s;
    for (int i = 0; i < 18; ++i) {
        const auto at = static_cast<std::int64_t>(i) * 2003;
        s.push_back({at, 0x90, static_cast<std::uint8_t>(30 + 5 * i),
                     static_cast<std::uint8_t>(40 + 4 * i)});
        if (i % 3 == 1) {
            s.push_back({at + 7001, 0x80, static_cast<std::uint8_t>(30 + 5 * i), 0});
        }
    }
    s.push_back({50000, 0x91, 60, 127});
    s.push_back({50000, 0x91, 60, 90});
    s.push_back({51000, 0x91, 60, 0});
    s.push_back({60000, 0xB0, 123, 0});
    s.push_back({70000, 0x92, 100, 110});
    s.push_back({70500, 0x92, 127, 110});
    std::stable_sort(s.begin(), s.end(),
                     [](const MidiAt& a, const MidiAt& b) { return a.frame < b.frame; });
    return s;
}

struct KnobSet {
    const char* name;
    float earth, air, fire, water, alacrity, bravado, chemistry, dispersion;
};

// Every stage on, and settings that stress one stage each.
const KnobSet kKnobSets[] = {
    {"every feature", 1.0f, 0.5f, 1.0f, 0.7f, 0.3f, 0.7f, 0.6f, 1.0f},
    {"fixed spread, deepest vibrato and tremolo", 0.6f, 0.8f, 0.4f, 0.5f, 0.5f, 1.0f, 0.3f, 0.0f},
    {"fast LFOs, plucks, pure noise", 0.3f, 1.0f, 0.9f, 1.0f, 1.0f, 0.2f, 1.0f, 0.8f},
    {"defaults", 0.0f, 0.0f, 0.0f, 0.0f, 0.5f, 0.5f, 0.5f, 0.5f},
};

// Settings without any LFO: Dispersion at its centre stops the rotation and the tremolo.
const KnobSet kWithoutLfos[] = {
    {"sub, noise and offsets", 0.8f, 0.6f, 1.0f, 0.6f, 0.2f, 0.9f, 0.7f, 0.5f},
    {"plucks", 0.2f, 0.3f, 0.5f, 0.3f, 1.0f, 0.4f, 0.1f, 0.5f},
};

// The engine's output for the script, the voices played by renderer (the engine's own choice
// when null), in render calls of at most block frames that split at every MIDI event.
Stereo play(const KnobSet& k, VoiceRenderer renderer, std::int64_t block,
            std::int64_t frames = kFrames) {
    WendlethornInstrumentKernel kernel;
    EXPECT_TRUE(kernel.allocate(4096, kRate));
    setKnobs(kernel, {{KnobAddress::Earth, k.earth},
                      {KnobAddress::Air, k.air},
                      {KnobAddress::Fire, k.fire},
                      {KnobAddress::Water, k.water},
                      {KnobAddress::Alacrity, k.alacrity},
                      {KnobAddress::Bravado, k.bravado},
                      {KnobAddress::Chemistry, k.chemistry},
                      {KnobAddress::Dispersion, k.dispersion}});
    if (renderer != nullptr) {
        kernel.pool->renderer = renderer;
    }
    const std::vector<MidiAt> events = script();
    Stereo out{std::vector<float>(static_cast<std::size_t>(frames)),
               std::vector<float>(static_cast<std::size_t>(frames))};
    std::size_t next = 0;
    std::int64_t done = 0;
    while (done < frames) {
        while (next < events.size() && events[next].frame <= done) {
            kernel.handleMidiMessage(events[next].status, events[next].data1, events[next].data2);
            ++next;
        }
        std::int64_t end = std::min(done + block, frames);
        if (next < events.size()) {
            end = std::min(end, events[next].frame);
        }
        kernel.render(out.left.data() + done, out.right.data() + done, end - done);
        done = end;
    }
    return out;
}

float largestDifference(const Stereo& a, const Stereo& b) {
    float worst = 0.0f;
    for (std::size_t i = 0; i < a.left.size(); ++i) {
        worst =
            std::max({worst, std::fabs(a.left[i] - b.left[i]), std::fabs(a.right[i] - b.right[i])});
    }
    return worst;
}

bool sameBits(const Stereo& a, const Stereo& b) {
    return a.left.size() == b.left.size() &&
           std::memcmp(a.left.data(), b.left.data(), a.left.size() * sizeof(float)) == 0 &&
           std::memcmp(a.right.data(), b.right.data(), a.right.size() * sizeof(float)) == 0;
}

bool audible(const Stereo& s) {
    return std::any_of(s.left.begin(), s.left.end(), [](float v) { return v != 0.0f; });
}

} // namespace

TEST(VoiceLanes, EveryInstructionSetStaysWithinAMillionthOfTheExactVoiceWithTheSameBits) {
    const auto paths = supportedVoicePaths();
    ASSERT_FALSE(paths.empty());
    EXPECT_EQ(paths.front(), VoicePath::portable);
    for (const KnobSet& k : kKnobSets) {
        SCOPED_TRACE(k.name);
        const Stereo exact = play(k, &renderExactVoices, 256);
        ASSERT_TRUE(audible(exact));
        const Stereo first = play(k, voiceRenderer(paths.front()), 256);
        EXPECT_LE(largestDifference(first, exact), 1e-6f);
        for (const VoicePath path : paths) {
            SCOPED_TRACE(voicePathName(path));
            ASSERT_NE(voiceRenderer(path), nullptr);
            EXPECT_TRUE(sameBits(play(k, voiceRenderer(path), 256), first));
        }
    }
}

TEST(VoiceLanes, WithoutLfosTheLanesGiveTheExactVoiceBitForBit) {
    for (const KnobSet& k : kWithoutLfos) {
        SCOPED_TRACE(k.name);
        const Stereo exact = play(k, &renderExactVoices, 256);
        ASSERT_TRUE(audible(exact));
        for (const VoicePath path : supportedVoicePaths()) {
            SCOPED_TRACE(voicePathName(path));
            EXPECT_TRUE(sameBits(play(k, voiceRenderer(path), 256), exact));
        }
    }
}

// A note ends at the end of the block in which it faded, so renders in which notes end differ
// between block sizes by design (the exact voice's too, and the next note may then take another
// voice). With Alacrity 0 no note of the script's first 1.2 seconds ends: the notes released
// during their slow attack are still fading.
TEST(VoiceLanes, EveryBlockSizeGivesTheSameBitsOnEveryInstructionSet) {
    constexpr std::int64_t kHeldFrames = 57600;
    const KnobSet held[] = {
        {"every feature, held", 1.0f, 0.5f, 1.0f, 0.7f, 0.0f, 0.7f, 0.6f, 1.0f},
        {"fast LFOs and fixed spread, held", 0.4f, 0.9f, 0.6f, 1.0f, 0.0f, 0.3f, 1.0f, 0.1f},
    };
    for (const KnobSet& k : held) {
        SCOPED_TRACE(k.name);
        const Stereo reference = play(k, nullptr, 256, kHeldFrames);
        ASSERT_TRUE(audible(reference));
        EXPECT_LE(largestDifference(play(k, &renderExactVoices, 256, kHeldFrames), reference),
                  1e-6f);
        for (const VoicePath path : supportedVoicePaths()) {
            for (const std::int64_t block : {1, 37, 256, 4096}) {
                SCOPED_TRACE(std::string(voicePathName(path)) + ", block " + std::to_string(block));
                EXPECT_TRUE(sameBits(play(k, voiceRenderer(path), block, kHeldFrames), reference));
            }
        }
    }
}

// Where notes do end, each block size still stays within a millionth of the exact voice at
// that block size.
TEST(VoiceLanes, EndingNotesFollowTheExactVoiceAtEveryBlockSize) {
    const KnobSet& k = kKnobSets[2];
    for (const std::int64_t block : {1, 37, 4096}) {
        SCOPED_TRACE(block);
        EXPECT_LE(largestDifference(play(k, nullptr, block), play(k, &renderExactVoices, block)),
                  1e-6f);
    }
}

// A lane keeps its voice's fixed settings from call to call; a knob moved between calls, a
// note started again in its voice and a voice stolen for another note each bring new settings,
// which the next call must take.
TEST(VoiceLanes, SettingsChangedBetweenSmallCallsReachTheLanes) {
    constexpr std::int64_t kBlock = 32;
    constexpr std::int64_t kMoveEvery = 64 * kBlock;
    constexpr std::int64_t kLength = 40 * kMoveEvery;
    const auto playMoving = [&](VoiceRenderer renderer) {
        WendlethornInstrumentKernel kernel;
        EXPECT_TRUE(kernel.allocate(kBlock, kRate));
        kernel.pool->renderer = renderer;
        setKnobs(kernel, {{KnobAddress::Water, 0.5f}, {KnobAddress::Dispersion, 0.7f}});
        Stereo out{std::vector<float>(kLength), std::vector<float>(kLength)};
        for (std::int64_t done = 0; done < kLength; done += kBlock) {
            if (done % kMoveEvery == 0) {
                const auto step = static_cast<int>(done / kMoveEvery);
                const float swing = static_cast<float>(step % 5) / 4.0f;
                setKnobs(kernel, {{KnobAddress::Earth, swing},
                                  {KnobAddress::Air, 1.0f - swing},
                                  {KnobAddress::Fire, static_cast<float>(step % 3) / 2.0f},
                                  {KnobAddress::Alacrity, static_cast<float>(step % 4) / 3.0f},
                                  {KnobAddress::Bravado, static_cast<float>(step % 7) / 6.0f}});
                // Seventeen notes in turn: every voice is started, stolen and started again.
                kernel.noteOn(0, static_cast<std::uint8_t>(40 + (step * 5) % 17), 90);
                if (step % 3 == 2) {
                    kernel.releaseMatching(0, static_cast<std::uint8_t>(40 + (step * 5 - 10) % 17));
                }
            }
            const auto at = static_cast<std::size_t>(done);
            kernel.render(out.left.data() + at, out.right.data() + at, kBlock);
        }
        return out;
    };
    const Stereo exact = playMoving(&renderExactVoices);
    ASSERT_TRUE(audible(exact));
    const Stereo first = playMoving(voiceRenderer(VoicePath::portable));
    EXPECT_LE(largestDifference(first, exact), 1e-6f);
    for (const VoicePath path : supportedVoicePaths()) {
        SCOPED_TRACE(voicePathName(path));
        EXPECT_TRUE(sameBits(playMoving(voiceRenderer(path)), first));
    }
}

TEST(VoiceLanes, UnsupportedPathsHaveNoRenderer) {
    const auto paths = supportedVoicePaths();
    for (const VoicePath path : {VoicePath::portable, VoicePath::avx2, VoicePath::avx512}) {
        const bool supported = std::find(paths.begin(), paths.end(), path) != paths.end();
        EXPECT_EQ(voiceRenderer(path) != nullptr, supported) << voicePathName(path);
    }
    EXPECT_EQ(bestVoiceRenderer(), voiceRenderer(paths.back()));
}

#if defined(__x86_64__)
TEST(DenormalGuard, FlushesSubnormalsInsideAndRestoresTheCallersSetting) {
    const unsigned before = _mm_getcsr();
    volatile double tiny = std::numeric_limits<double>::min();
    {
        const DenormalGuard guard;
        EXPECT_EQ(_mm_getcsr() & 0x8040u, 0x8040u);
        volatile double half = tiny * 0.5; // subnormal without the guard
        EXPECT_EQ(half, 0.0);
        { const DenormalGuard inner; }
        EXPECT_EQ(_mm_getcsr() & 0x8040u, 0x8040u);
    }
    constexpr unsigned kControlBits = ~0x3Fu; // not the exception flags, which stick
    EXPECT_EQ(_mm_getcsr() & kControlBits, before & kControlBits);
    volatile double half = tiny * 0.5;
    EXPECT_GT(half, 0.0);

    // The engine's render call sets it and gives it back.
    WendlethornInstrumentKernel kernel;
    ASSERT_TRUE(kernel.allocate(64, kRate));
    std::vector<float> l(64);
    std::vector<float> r(64);
    kernel.render(l.data(), r.data(), 64);
    EXPECT_EQ(_mm_getcsr() & kControlBits, before & kControlBits);
}
#endif

// The delay tap copies four frames at a time except where its read lies just ahead of its
// write; every offset, including those next to the line's length, gives the exact voice's bits.
TEST(VoiceLanes, StereoOffsetsNearZeroAndNearTheLineLengthGiveTheExactVoice) {
    SquareVoice probe;
    probe.prepare(kRate);
    const std::int64_t cap = probe.delayCapacity;
    for (const std::int64_t offset :
         {std::int64_t{0}, std::int64_t{1}, std::int64_t{2}, std::int64_t{3}, std::int64_t{4},
          std::int64_t{5}, cap - 5, cap - 4, cap - 3, cap - 2, cap - 1}) {
        for (const std::int64_t block : {37, 256}) {
            SCOPED_TRACE(::testing::Message() << "offset " << offset << ", block " << block);
            const auto play = [&](bool exact) {
                SquareVoice v;
                v.prepare(kRate);
                VoiceModulation m;
                m.filterQ = 3.0;
                m.subMix = 0.4;
                m.noiseMix = 0.2;
                v.start(523.25, 0.8f, 0.01f, 0.3f, 0.6f, 0.2f);
                v.applyModulation(m);
                v.randomizeStereoDelay(0.1);
                v.delaySamples = offset;
                return renderInBlocks(3 * cap, block, [&](float* l, float* r, std::int64_t n) {
                    if (exact) {
                        renderExactVoice(v, l, r, n);
                    } else {
                        v.render(l, r, n);
                    }
                });
            };
            EXPECT_TRUE(sameBits(play(false), play(true)));
        }
    }
}

TEST(VoiceLanes, NoInstructionSetAllocatesWhileRendering) {
    for (const VoicePath path : supportedVoicePaths()) {
        SCOPED_TRACE(voicePathName(path));
        WendlethornInstrumentKernel kernel;
        ASSERT_TRUE(kernel.allocate(512, kRate));
        kernel.pool->renderer = voiceRenderer(path);
        setKnobs(kernel, {{KnobAddress::Earth, 1.0f},
                          {KnobAddress::Air, 0.5f},
                          {KnobAddress::Fire, 1.0f},
                          {KnobAddress::Water, 0.7f},
                          {KnobAddress::Alacrity, 0.6f},
                          {KnobAddress::Dispersion, 0.9f}});
        std::vector<float> l(512);
        std::vector<float> r(512);
        const wendlethorn::test::AllocationScope scope;
        for (int i = 0; i < 40; ++i) {
            kernel.noteOn(0, static_cast<std::uint8_t>(30 + 2 * i), 100);
            kernel.render(l.data(), r.data(), 1 + 37 * (i % 13));
        }
        kernel.releaseAll();
        for (int i = 0; i < 400; ++i) {
            kernel.render(l.data(), r.data(), 512);
        }
        EXPECT_EQ(scope.count(), 0);
    }
}
