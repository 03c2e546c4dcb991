// The blocks in a chain, as two programs meet on a wire: a followed transport drives our clock
// out, and a second engine follows that clock. Bar 0, tempo, stops and relocations arrive intact.
#include "sync/BarLineFollower.h"
#include "sync/MidiClockFollower.h"
#include "sync/MidiClockGenerator.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

using namespace wendlethorn::sync;

namespace {

constexpr double kRate = 48000.0;
constexpr std::int64_t kBlock = 256;

// What both ends did in one cycle.
struct ChainCycle {
    std::int64_t frame;
    PatternCue sent;     // the cue our engine followed (from the transport)
    PatternCue received; // the cue the engine that follows our clock followed
};

// Runs a 4/4 transport at `bpm` (changed to `laterBpm` at `changeAt`, located to `locateTo`
// beats at `locateAt`) through the whole chain for `cycles` cycles.
std::vector<ChainCycle> runChain(double bpm, double laterBpm, std::int64_t changeAt,
                                 std::int64_t locateAt, double locateTo, int cycles) {
    BarLineFollower transport(kRate);
    MidiClockGenerator out(kRate);
    MidiClockFollower in(kRate);
    std::array<SyncMidiMessage, 64> wire{};
    std::vector<ChainCycle> seen;
    double beats = 0.5; // the transport starts half a beat into bar 0
    std::int64_t transportFrame = 0;
    for (int i = 0; i < cycles; ++i) {
        const std::int64_t frame = i * kBlock;
        const double tempo = frame >= changeAt ? laterBpm : bpm;
        if (frame == locateAt) {
            beats = locateTo;
            transportFrame += 100000; // any jump of the frame counts
        }
        const double bar = std::floor(beats / 4);
        TransportCycle t;
        t.rolling = true;
        t.frame = transportFrame;
        t.beatsPerMinute = tempo;
        t.hasBarBeat = true;
        t.bar = bar;
        t.barBeat = beats - bar * 4;
        const PatternCue sent = transport.follow(t, kBlock, 120.0);
        const std::size_t n = out.render(sent, kBlock, wire);
        for (std::size_t k = 0; k < n; ++k) {
            in.receive(wire[k].bytes.data(), wire[k].length, wire[k].offset);
        }
        seen.push_back({frame, sent, in.finishCycle(kBlock, 100.0)});
        beats += static_cast<double>(kBlock) * tempo / (60.0 * kRate);
        transportFrame += kBlock;
    }
    return seen;
}

std::vector<std::int64_t> barZeros(const std::vector<ChainCycle>& seen, bool received) {
    std::vector<std::int64_t> frames;
    for (const ChainCycle& c : seen) {
        const PatternCue& cue = received ? c.received : c.sent;
        if (cue.barZeroOffset != kNoCue) {
            frames.push_back(c.frame + cue.barZeroOffset);
        }
    }
    return frames;
}

} // namespace

TEST(SyncChain, TheFollowingEngineStartsOnOurBarZeroAndHearsOurTempo) {
    const std::vector<ChainCycle> seen = runChain(97, 97, INT64_MAX, -1, 0, 3000);
    const std::vector<std::int64_t> ours = barZeros(seen, false);
    ASSERT_EQ(ours.size(), 1u);
    EXPECT_EQ(barZeros(seen, true), ours);
    EXPECT_NEAR(static_cast<double>(ours[0]), 3.5 * 60.0 * kRate / 97, 1.0);
    for (const ChainCycle& c : seen) {
        if (c.frame > ours[0] + 2 * 29691) {
            ASSERT_NEAR(c.received.tempo, 97.0, 0.01) << "at frame " << c.frame;
            ASSERT_TRUE(c.received.playing);
        }
    }
}

TEST(SyncChain, ATempoChangeReachesTheFollowingEngineWithinABeat) {
    constexpr std::int64_t kChange = 1000 * kBlock;
    const std::vector<ChainCycle> seen = runChain(97, 131, kChange, -1, 0, 2000);
    const auto beatLater = kChange + static_cast<std::int64_t>(60.0 * kRate / 131);
    for (const ChainCycle& c : seen) {
        if (c.frame >= beatLater) {
            ASSERT_NEAR(c.received.tempo, 131.0, 0.05) << "at frame " << c.frame;
        }
        ASSERT_EQ(c.received.stopOffset, kNoCue);
    }
}

TEST(SyncChain, ARelocationReachesTheFollowingEngineAsAStopAndABarTrueResume) {
    constexpr std::int64_t kLocate = 800 * kBlock;
    const std::vector<ChainCycle> seen = runChain(120, 120, INT64_MAX, kLocate, 16 * 4 + 1.0, 2000);
    const std::vector<std::int64_t> ours = barZeros(seen, false);
    ASSERT_EQ(ours.size(), 2u);
    EXPECT_EQ(barZeros(seen, true), ours);
    // The new bar 0 is bar 17 of the transport (counting from 0): three beats after the locate.
    EXPECT_EQ(ours[1], kLocate + 3 * 24000);
    int stops = 0;
    for (const ChainCycle& c : seen) {
        if (c.received.stopOffset != kNoCue) {
            ++stops;
            EXPECT_EQ(c.frame + c.received.stopOffset, kLocate);
        }
        if (c.frame + kBlock > ours[1] && c.received.barZeroOffset != kNoCue) {
            EXPECT_TRUE(c.received.barZeroResumes);
            EXPECT_EQ(c.received.barZeroSongPosition, 17 * 16);
        }
    }
    EXPECT_EQ(stops, 1);
}
