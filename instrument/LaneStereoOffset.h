// Each voice's stereo offset as the lanes' output is mixed into the block: its samples go
// straight to one side and through its delay line to the other, and a finished note drains.
#pragma once

#include "instrument/LaneVectors.h"
#include "instrument/SquareVoice.h"
#include "instrument/VoiceLaneState.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace wendlethorn::instrument::lanes {

// The stereo offset: the voice's samples (lane's column of out) go straight to one side and
// through its delay line to the other.
[[gnu::always_inline]] inline void delayTap(SquareVoice& v,
                                            const std::array<LaneArray<float>, kLaneChunk>& out,
                                            std::size_t lane, float* left, float* right,
                                            std::int64_t frames) {
    float* direct = v.delayLeft ? right : left;
    float* delayed = v.delayLeft ? left : right;
    float* line = v.delayLine.get();
    const std::int64_t cap = v.delayCapacity;
    const std::int64_t offset = v.delaySamples;
    std::int64_t w = v.delayWriteIdx;
    std::int64_t readPos = w - offset < 0 ? w - offset + cap : w - offset;
    // Runs of frames in which neither position wraps around the line.
    for (std::int64_t i = 0; i < frames;) {
        const std::int64_t run = std::min({frames - i, cap - w, cap - readPos});
        std::int64_t k = 0;
        // Four frames at a time, writing all four before reading: the same samples as one at a
        // time, unless the read lies just ahead of the write (an offset within three samples
        // of the whole line), where a later write would come before an earlier read.
        if (!(readPos > w && readPos < w + 4)) {
            for (; k + 4 <= run; k += 4) {
                const auto at = static_cast<std::size_t>(i + k);
                const Float4 o = {out[at][lane], out[at + 1][lane], out[at + 2][lane],
                                  out[at + 3][lane]};
                std::memcpy(line + w + k, &o, sizeof o);
                Float4 d;
                std::memcpy(&d, direct + i + k, sizeof d);
                d += o;
                std::memcpy(direct + i + k, &d, sizeof d);
                Float4 q;
                std::memcpy(&q, line + readPos + k, sizeof q);
                Float4 e;
                std::memcpy(&e, delayed + i + k, sizeof e);
                e += q;
                std::memcpy(delayed + i + k, &e, sizeof e);
            }
        }
        for (; k < run; ++k) {
            const float o = out[static_cast<std::size_t>(i + k)][lane];
            line[w + k] = o; // written before the read: an offset of 0 reads this sample
            direct[i + k] += o;
            delayed[i + k] += line[readPos + k];
        }
        i += run;
        w = w + run == cap ? 0 : w + run;
        readPos = readPos + run == cap ? 0 : readPos + run;
    }
    v.delayWriteIdx = w;
}

// A finished note's delayed side plays out the samples its direct side has already played.
[[gnu::always_inline]] inline void drain(SquareVoice& v, float* left, float* right,
                                         std::int64_t frames) {
    const std::int64_t n = std::min(v.drainRemaining, std::max<std::int64_t>(frames, 0));
    float* delayed = v.delayLeft ? left : right;
    float* line = v.delayLine.get();
    std::int64_t w = v.delayWriteIdx;
    for (std::int64_t i = 0; i < n; ++i) {
        line[w] = 0.0f;
        std::int64_t readPos = w - v.delaySamples;
        if (readPos < 0) {
            readPos += v.delayCapacity;
        }
        delayed[i] += line[readPos];
        if (++w == v.delayCapacity) {
            w = 0;
        }
    }
    v.delayWriteIdx = w;
    v.drainRemaining -= n;
    if (v.drainRemaining <= 0) {
        v.active = false;
    }
}

} // namespace wendlethorn::instrument::lanes
