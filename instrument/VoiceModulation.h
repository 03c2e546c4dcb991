// The knob-derived settings that shape every voice, carried from the kernel into the voices.
#pragma once

namespace wendlethorn::instrument {

// A plain value record; two records are equal when all eleven fields are equal.
struct VoiceModulation {
    float staticDetuneCents = 0.0f;  // fixed spread of the three squares, cents
    float rotationDepthCents = 0.0f; // depth of the rotating spread, cents; 0 = off
    double rotationLfoInc = 0.0;     // rotation LFO, cycles per sample
    double filterQ = 0.0;            // bandpass resonance (peak gain); 0 = leave the filter
    double noiseMix = 0.0;           // share of pink noise in the mix, 0-1
    double subMix = 0.0;             // share of the sub-oscillator in the mix, 0-1
    double stereoDelayMax = 0.0;     // largest stereo offset, seconds (read at note start only)
    float subVibratoCents = 0.0f;    // sub vibrato depth, cents; 0 = off
    double subLfoInc = 0.0;          // sub vibrato LFO, cycles per sample
    double noiseTremolo = 0.0;       // noise tremolo depth, 0-1
    double noiseLfoInc = 0.0;        // noise tremolo LFO, cycles per sample

    friend bool operator==(const VoiceModulation&, const VoiceModulation&) = default;
};

} // namespace wendlethorn::instrument
