// The sixteen voices of the instrument, the order in which they were started, and the
// modulation record that new notes take.
#pragma once

#include "instrument/KnobMapping.h"
#include "instrument/SquareVoice.h"
#include "instrument/VoiceModulation.h"
#include "instrument/VoiceRenderer.h"
#include "instrument/VoiceStartOrder.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace wendlethorn::instrument {

inline constexpr std::size_t kVoiceCount = 16;
static_assert(kVoiceCount <= kMaxLanes, "every voice needs a lane");

// The generator seed of voice i: a different sequence for every voice.
[[nodiscard]] constexpr std::uint64_t voiceSeed(std::size_t i) noexcept {
    return SquareVoice::kDefaultSeed + static_cast<std::uint64_t>(i) * 0x3c6ef372fe94f82aULL;
}

class InstrumentVoicePool {
public:
    // Creates and prepares the voices for sampleRate (Hz), each with its own seed.
    // Allocates: main thread, while render resources are allocated.
    explicit InstrumentVoicePool(double sampleRate);

    // Starts a note on the lowest free voice, or on the voice started longest ago when all
    // sixteen sound. Repeating a sounding note layers a second voice. Render thread.
    void noteOn(std::uint8_t channel, std::uint8_t note, std::uint8_t velocity,
                const EnvelopeTimes& envelope) noexcept;

    // Releases every sounding, not yet releasing voice of this channel and note. Render thread.
    void releaseMatching(std::uint8_t channel, std::uint8_t note) noexcept;

    // Releases every sounding voice of every channel; each fades with its own release.
    // Render thread.
    void releaseAll() noexcept;

    // Drops the voices that have finished from order, keeping the others' order.
    // Render thread, at the end of every render.
    void compactOrder() noexcept;

    // Makes every voice free at once, without a fade. Main thread, while not rendering.
    void silence() noexcept;

    // Adds frameCount frames of every active voice into left and right (distinct buffers), in
    // voice order, through renderer. Render thread.
    void render(float* left, float* right, std::int64_t frameCount) noexcept;

    std::array<SquareVoice, kVoiceCount> voices;
    VoiceStartOrder<kVoiceCount> order; // sounding voices, oldest start first
    VoiceModulation modulation;         // what new notes take

    // The lane renderer of the best instruction set this processor has; tests put a chosen
    // one (or another renderer) here.
    VoiceRenderer renderer = bestVoiceRenderer();
    std::unique_ptr<VoiceLaneScratch> scratch = std::make_unique<VoiceLaneScratch>();
};

} // namespace wendlethorn::instrument
