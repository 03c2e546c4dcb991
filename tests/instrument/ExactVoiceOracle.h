// The exact voice: the square voice's render written out sample by sample, one voice at a
// time, with a sine and cosine call per sample for its LFOs. Tests and benchmarks compare the
// engine's voices against it.
#pragma once

#include "instrument/InstrumentVoicePool.h"
#include "instrument/SquareVoice.h"

#include <cstdint>
#include <span>

namespace wendlethorn::instrument::test {

// Adds frameCount samples of voice v into left and right, exactly as the formulas say.
// Does nothing while v is inactive or unprepared.
void renderExactVoice(SquareVoice& v, float* left, float* right, std::int64_t frameCount) noexcept;

// A voice renderer for the pool that plays every active voice through renderExactVoice, in
// index order.
void renderExactVoices(std::span<SquareVoice> voices, float* left, float* right,
                       std::int64_t frameCount, VoiceLaneScratch& scratch) noexcept;

} // namespace wendlethorn::instrument::test
