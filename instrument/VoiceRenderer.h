// The voice renderer: the sounding voices side by side in SIMD lanes, one voice per lane, with
// the instruction set chosen at run time. Every instruction set gives the same bits: each lane
// runs the same IEEE double and float operations in the same order, with no fused
// multiply-adds, and selects where a single voice would branch.
#pragma once

#include "instrument/VoiceLaneState.h"
#include "instrument/VoicePath.h"

#include <cstdint>
#include <span>

namespace wendlethorn::instrument {

class SquareVoice;

// Renders frameCount frames of every active voice of voices, in index order, adding them into
// left and right (which must be distinct), and ends the notes that faded in this block.
// Render thread; never allocates, locks or calls the system.
using VoiceRenderer = void (*)(std::span<SquareVoice> voices, float* left, float* right,
                               std::int64_t frameCount, VoiceLaneScratch& scratch) noexcept;

// The renderer of path, or nullptr when this processor cannot run it. Any thread.
[[nodiscard]] VoiceRenderer voiceRenderer(VoicePath path) noexcept;
// The renderer of the best supported path. Any thread.
[[nodiscard]] VoiceRenderer bestVoiceRenderer() noexcept;

} // namespace wendlethorn::instrument
