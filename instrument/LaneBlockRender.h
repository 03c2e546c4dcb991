// One block of the pool's voices through the lanes: which voice takes which lane, the lane
// state in and out, and each chunk's groups rendered and then mixed in voice order.
#pragma once

#include "instrument/LaneGroupRender.h"
#include "instrument/LaneStereoOffset.h"
#include "instrument/SquareVoice.h"
#include "instrument/VoiceLaneState.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace wendlethorn::instrument::lanes {

template <int W>
[[gnu::always_inline]] inline void renderVoicesIn(std::span<SquareVoice> voices, float* left,
                                                  float* right, std::int64_t frameCount,
                                                  VoiceLaneScratch& scratch) {
    // Sounding voices take lanes in index order; draining ones only mix.
    constexpr std::size_t kNone = kMaxLanes;
    std::array<std::size_t, kMaxLanes> laneOf{};
    std::array<bool, kMaxLanes> drainingAtStart{};
    const std::size_t voiceCount = std::min(voices.size(), kMaxLanes);
    std::size_t lanesUsed = 0;
    for (std::size_t i = 0; i < voiceCount; ++i) {
        SquareVoice& v = voices[i];
        laneOf[i] = kNone;
        if (!v.active || !v.delayLine) {
            continue;
        }
        drainingAtStart[i] = v.draining;
        if (!v.draining) {
            laneOf[i] = lanesUsed;
            copyIntoLane(scratch.lanes, lanesUsed, v);
            ++lanesUsed;
        }
    }
    // The last group's spare lanes play a copy of its last voice (spreadLast).
    const std::size_t groups = (lanesUsed + W - 1) / W;

    for (std::int64_t start = 0; start < frameCount; start += kLaneChunk) {
        const std::int64_t frames = std::min(kLaneChunk, frameCount - start);
        for (std::size_t group = 0; group < groups; ++group) {
            renderGroup<W>(scratch.lanes, group * W,
                           std::min<std::size_t>(W, lanesUsed - group * W), frames, scratch.out);
        }
        // The mix adds the voices in index order, frame by frame.
        for (std::size_t i = 0; i < voiceCount; ++i) {
            SquareVoice& v = voices[i];
            if (laneOf[i] != kNone) {
                delayTap(v, scratch.out, laneOf[i], left + start, right + start, frames);
            } else if (drainingAtStart[i] && v.active) {
                drain(v, left + start, right + start, frames);
            }
        }
    }

    for (std::size_t i = 0; i < voiceCount; ++i) {
        SquareVoice& v = voices[i];
        if (laneOf[i] != kNone) {
            copyOutOfLane(scratch.lanes, laneOf[i], v);
            v.endBlock();
        } else if (drainingAtStart[i] && v.active && frameCount <= 0) {
            drain(v, left, right, 0);
        }
    }
}

} // namespace wendlethorn::instrument::lanes
