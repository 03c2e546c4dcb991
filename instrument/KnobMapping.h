// How the eight knob values become sound: the voice modulation record, the envelope of a new
// note (Alacrity) and the echo settings of a block (Water, Chemistry, Dispersion).
#pragma once

#include "instrument/VoiceModulation.h"

namespace wendlethorn::instrument {

// A knob value as every use reads it: clamped to [0, 1], with NaN and negatives read as 0.
[[nodiscard]] constexpr float clampKnob(float v) noexcept {
    return v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f;
}

// One reading of the eight knobs, in address order, not yet clamped.
struct KnobValues {
    float earth = 0.0f;
    float air = 0.0f;
    float fire = 0.0f;
    float water = 0.0f;
    float alacrity = 0.5f;
    float bravado = 0.5f;
    float chemistry = 0.5f;
    float dispersion = 0.5f;
};

// Whether two readings hold the same bits in every knob (NaN included), so that everything
// made from one holds for the other.
[[nodiscard]] bool sameKnobBits(const KnobValues& a, const KnobValues& b) noexcept;

// The voice modulation for these knob values at sampleRate (Hz).
[[nodiscard]] VoiceModulation makeModulation(const KnobValues& knobs, double sampleRate) noexcept;

// Envelope of a note started now, from the Alacrity knob. Seconds, and a level 0-1.
struct EnvelopeTimes {
    float attack = 0.0f;
    float decay = 0.0f;
    float sustain = 1.0f;
    float release = 0.0f;
};

[[nodiscard]] EnvelopeTimes envelopeForAlacrity(float alacrity) noexcept;

// Echo settings for one block.
struct EchoSettings {
    float wet = 0.0f;          // echo output level and feedback, 0-0.7
    float delaySeconds = 0.0f; // echo time, 0-1 s
    float cross = 0.0f;        // bleed of each channel's echo into the other, 0-0.3
};

[[nodiscard]] EchoSettings echoForKnobs(const KnobValues& knobs) noexcept;

} // namespace wendlethorn::instrument
