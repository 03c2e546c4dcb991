// The voice renderer of each instruction set: the lane renderer's block (LaneBlockRender.h and
// the stages it includes, all inline) compiled once per instruction set, with every call
// inlined into the per-set function.
#include "instrument/VoiceRenderer.h"

// Vectors wider than the base instruction set are only ever used inside the functions compiled
// for the wider set (everything the lane headers hold is inlined into them), so the calling
// convention that this warns about never applies.
#pragma GCC diagnostic ignored "-Wpsabi"

#include "instrument/LaneBlockRender.h"
#include "instrument/SquareVoice.h"

namespace wendlethorn::instrument {

namespace {

using lanes::renderVoicesIn;

[[gnu::flatten]] void renderPortable(std::span<SquareVoice> voices, float* left, float* right,
                                     std::int64_t frameCount, VoiceLaneScratch& scratch) noexcept {
    renderVoicesIn<2>(voices, left, right, frameCount, scratch);
}

#if defined(__x86_64__)

[[gnu::target("avx2"), gnu::flatten]] void renderAvx2(std::span<SquareVoice> voices, float* left,
                                                      float* right, std::int64_t frameCount,
                                                      VoiceLaneScratch& scratch) noexcept {
    renderVoicesIn<4>(voices, left, right, frameCount, scratch);
}

[[gnu::target("avx512f,avx512dq,avx512vl,avx512bw"), gnu::flatten]] void
renderAvx512(std::span<SquareVoice> voices, float* left, float* right, std::int64_t frameCount,
             VoiceLaneScratch& scratch) noexcept {
    renderVoicesIn<4>(voices, left, right, frameCount, scratch);
}

#endif

} // namespace

VoiceRenderer voiceRenderer(VoicePath path) noexcept {
#if defined(__x86_64__)
    constexpr PerVoicePath<VoiceRenderer> kRenderers{&renderPortable, &renderAvx2, &renderAvx512};
#else
    constexpr PerVoicePath<VoiceRenderer> kRenderers{&renderPortable};
#endif
    return kRenderers[path];
}

VoiceRenderer bestVoiceRenderer() noexcept {
    return voiceRenderer(supportedVoicePaths().back());
}

} // namespace wendlethorn::instrument
