// Everything a play-through has come to, as one plain value: a worker's engine can play a
// pattern silently up to a bar and hand what it reached to the engine that renders, which takes
// it over between two render calls at the cost of a copy.
#pragma once

#include "sequencer/NodeRecord.h"

#include <array>
#include <cstdint>

namespace wendlethorn::sequencer {

inline constexpr std::size_t kPlayThroughCursors = 16;

struct PlayThroughState {
    std::array<std::int64_t, kNodeCount> nodeSpawnCount{};
    std::array<std::int64_t, kNodeCount> nodeFiredAt{};
    std::array<std::int64_t, kPlayThroughCursors> curBirth{};
    std::array<bool, kPlayThroughCursors> curActive{};
    std::array<std::int64_t, kPlayThroughCursors> curRow{};
    std::array<std::int64_t, kPlayThroughCursors> curCol{};
    std::array<std::int64_t, kPlayThroughCursors> curDRow{};
    std::array<std::int64_t, kPlayThroughCursors> curDCol{};
    std::array<double, kPlayThroughCursors> curPhase{};
    std::array<double, kPlayThroughCursors> curRate{};
    std::array<std::int64_t, kPlayThroughCursors> curTRow{};
    std::array<std::int64_t, kPlayThroughCursors> curTCol{};
    std::array<bool, kPlayThroughCursors> curSuspended{};
    std::array<bool, kPlayThroughCursors> curWrap{};
    std::array<std::int64_t, kPlayThroughCursors> curArrivalTick{};
    std::array<std::int64_t, kPlayThroughCursors> curStepTicks{};
    std::int64_t spawnSerial = 0;
    bool barZeroScanned = false;
    std::uint64_t rngState = 0;
    std::int64_t playEdgeWarmup = 0;
    double barPhase = 0.0;
    std::int64_t barIndex = 0;
    bool musicalClock = false;
    std::int64_t musicalNow = 0;
    std::int64_t nextBarTick = 0;
    std::int64_t playFrame = 0;
    double frameAnchor = 0.0;
    double tickAnchor = 0.0;
    double ticksPerFrame = 0.0;
    std::int64_t streamSample = 0; // the frame count the frame-timed entries refer to
};

} // namespace wendlethorn::sequencer
