// The frames of one group of lanes: the stages run one after the other over a few frames at a
// time, with only the runs of frames that each stage needs.
#pragma once

#include "instrument/LaneEnvelopeAndBandPass.h"
#include "instrument/LaneGroup.h"
#include "instrument/LaneLfo.h"
#include "instrument/LanePinkNoise.h"
#include "instrument/LaneSquares.h"
#include "instrument/LaneSubSaw.h"
#include "instrument/LaneVectors.h"
#include "instrument/VoiceLaneState.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace wendlethorn::instrument::lanes {

// The noise of frames begin ... end - 1 mixed into mix, after the sub saw when kWithSub;
// returns end.
template <bool kWithSub, bool kEverySub, bool kEveryNoise, int W, typename Mix>
[[gnu::always_inline]] inline std::size_t subAndNoise(Group<W>& g, Mix& mix, std::size_t begin,
                                                      std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) {
        if constexpr (kWithSub) {
            mix[i] = pinkNoise<kEveryNoise>(g, subSaw<kEverySub>(g, mix[i]));
        } else {
            mix[i] = pinkNoise<kEveryNoise>(g, mix[i]);
        }
    }
    return end;
}

// Frames of one group of valid voices from lane first on: lane l's sample of frame i goes to
// out[i][first + l] (the spare lanes' samples are not used). The stages run
// one after the other over a few frames at a time, each keeping only its own state in
// registers; between them the squares' increments and the mix wait in small arrays.
template <int W>
[[gnu::always_inline]] inline void renderGroup(LaneState& lanes, std::size_t first,
                                               std::size_t valid, std::int64_t frames,
                                               std::array<LaneArray<float>, kLaneChunk>& out) {
    using D = typename Group<W>::D;
    using M = typename Group<W>::M;
    constexpr std::int64_t kStageFrames = 64;
    alignas(64) std::array<D, kStageFrames> inc0;
    alignas(64) std::array<D, kStageFrames> inc1;
    alignas(64) std::array<D, kStageFrames> inc2;
    alignas(64) std::array<D, kStageFrames> mix;
    alignas(64) std::array<std::array<D, 3>, kStageFrames> phases;
    std::array<std::size_t, kStageFrames> edgeFrames;

    Group<W> g;
    g.load(lanes, first, valid);
    for (std::int64_t begin = 0; begin < frames; begin += kStageFrames) {
        const auto n = static_cast<std::size_t>(std::min(kStageFrames, frames - begin));
        // Each run of frames ends where a lane's LFO phasor reaches its next anchor point.
        for (std::size_t i = 0; i < n;) {
            std::size_t run = n - i;
            if (g.anyRotating) {
                run = anchorAndMeasure<D, M>(g.rotating, g.lfoSteps, g.lfoPhase, g.lfoCos, g.lfoSin,
                                             run);
            }
            const std::size_t end = i + run;
            if (g.allRotating) {
                for (; i < end; ++i) {
                    detuneRotation<true>(g);
                    inc0[i] = g.inc0;
                    inc1[i] = g.inc1;
                    inc2[i] = g.inc2;
                }
            } else {
                for (; i < end; ++i) {
                    detuneRotation<false>(g);
                    inc0[i] = g.inc0;
                    inc1[i] = g.inc1;
                    inc2[i] = g.inc2;
                }
            }
            countSteps(g.rotating, g.lfoSteps, run);
        }
        // The squares' levels for every frame, without a branch; then the frames in which a
        // lane lies near a step get the band-limited squares in full.
        std::size_t edges = 0;
        if (g.anyRotating) {
            edges = squareLevels<false, D, M>(g, n, inc0, inc1, inc2, phases, mix, edgeFrames);
        } else {
            edges = squareLevels<true, D, M>(g, n, inc0, inc1, inc2, phases, mix, edgeFrames);
        }
        for (std::size_t e = 0; e < edges; ++e) {
            const std::size_t i = edgeFrames[e];
            mix[i] = squaresNearASample<D, M>(phases[i][0], phases[i][1], phases[i][2], inc0[i],
                                              inc1[i], inc2[i]);
        }
        // With four lanes (the AVX paths, whose registers hold both stages' state) the sub saw
        // and the noise run in one pass, so that their chains of dependent steps overlap; with
        // two, one after the other. Each run of frames ends where a lane's tremolo reaches an
        // anchor point.
        constexpr bool kOnePass = W >= 4;
        if (!kOnePass && g.anySub) {
            if (g.allSub) {
                for (std::size_t i = 0; i < n; ++i) {
                    mix[i] = subSaw<true>(g, mix[i]);
                }
            } else {
                for (std::size_t i = 0; i < n; ++i) {
                    mix[i] = subSaw<false>(g, mix[i]);
                }
            }
        }
        if (g.anyNoise || (kOnePass && g.anySub)) {
            for (std::size_t i = 0; i < n;) {
                std::size_t run = n - i;
                if (g.anyTremolo) {
                    run = anchorAndMeasure<D, M>(g.tremoloOn, g.noiseLfoSteps, g.noiseLfoPhase,
                                                 g.noiseLfoCos, g.noiseLfoSin, run);
                }
                const std::size_t end = i + run;
                if (g.allSub && g.allNoise) {
                    i = subAndNoise<kOnePass, true, true>(g, mix, i, end);
                } else if (g.allSub) {
                    i = subAndNoise<kOnePass, true, false>(g, mix, i, end);
                } else if (g.allNoise) {
                    i = subAndNoise<kOnePass, false, true>(g, mix, i, end);
                } else {
                    i = subAndNoise<kOnePass, false, false>(g, mix, i, end);
                }
                if (g.anyNoise) {
                    countSteps(g.tremoloOn, g.noiseLfoSteps, run);
                }
            }
        }
        if (!anyLane(g.releasing | g.inAttack)) {
            for (std::size_t i = 0; i < n; ++i) {
                const auto o = bandPass(g, mix[i], envelope<true>(g));
                std::memcpy(out[static_cast<std::size_t>(begin) + i].data() + first, &o, sizeof o);
            }
        } else {
            for (std::size_t i = 0; i < n; ++i) {
                const auto o = bandPass(g, mix[i], envelope<false>(g));
                std::memcpy(out[static_cast<std::size_t>(begin) + i].data() + first, &o, sizeof o);
            }
        }
    }
    g.store(lanes, first);
}

} // namespace wendlethorn::instrument::lanes
