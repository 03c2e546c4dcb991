// One note of the instrument: three band-limited squares, a saw sub an octave down and pink
// noise through a bandpass tuned to the note, an ADSR envelope and a per-note stereo offset.
#pragma once

#include "common/Xorshift.h"
#include "instrument/VoiceModulation.h"

#include <cstdint>
#include <memory>

namespace wendlethorn::instrument {

// The voice's fields are public: the pool sets channel, note and releasing directly, and the
// engine reads active. After prepare only the render thread touches a voice.
class SquareVoice {
public:
    static constexpr std::uint64_t kDefaultSeed = 0x9e3779b97f4a7c15ULL;

    SquareVoice() = default;

    // Sizes the stereo-offset delay line for sampleRate (Hz). Allocates: main thread, while
    // render resources are allocated, before any note.
    void prepare(double sampleRate);

    // Begins a note. frequency in Hz, gain linear, attack/decay/release in seconds, sustain
    // 0-1. The caller sets channel and note before, and calls applyModulation and then
    // randomizeStereoDelay right after. Render thread.
    void start(double frequency, float gain, float attack, float decay, float sustain,
               float release) noexcept;

    // Takes the knob-derived settings; at note start and whenever they change. Render thread.
    void applyModulation(const VoiceModulation& m) noexcept;

    // Redesigns the bandpass for resonance q at baseFrequency, unless q is not positive or is
    // the resonance the coefficients already have. Render thread.
    void setFilterQ(double q) noexcept;

    // Draws this note's stereo offset (0 to min(maxSeconds, 0.1) s) and which side is
    // delayed, and clears the delay line. Render thread.
    void randomizeStereoDelay(double maxSeconds) noexcept;

    // Adds frameCount samples into left and right. Does nothing while inactive or unprepared.
    // Render thread. The pool renders all its voices together instead (VoiceRenderer.h); this
    // renders the one voice through the same renderer.
    void render(float* left, float* right, std::int64_t frameCount) noexcept;

    // The end of a block for a sounding voice: a note that has faded ends here, at once or by
    // draining its delayed side. The renderer calls it after the last frame of every block.
    // Render thread.
    void endBlock() noexcept;

    // The generator: the next state, and a value in [0, 1) from it.
    std::uint64_t nextRandom() noexcept { return rngState = common::xorshiftStep(rngState); }
    double unitRandom() noexcept { return static_cast<double>(nextRandom() >> 11) * 0x1p-53; }

    bool active = false;
    std::uint8_t channel = 0;
    std::uint8_t note = 0;
    double sampleRate = 44100.0;
    std::unique_ptr<float[]> delayLine;
    std::int64_t delayCapacity = 0;
    std::int64_t delayWriteIdx = 0;
    std::int64_t delaySamples = 0;
    bool delayLeft = false;
    bool draining = false;
    std::int64_t drainRemaining = 0;
    double phase0 = 0.0;
    double phase1 = 0.0;
    double phase2 = 0.0;
    double inc0 = 0.0;
    double inc1 = 0.0;
    double inc2 = 0.0;
    double baseFrequency = 440.0;
    float gain = 1.0f;
    double lfoPhase = 0.0;
    double lfoInc = 0.0;
    float rotationDepthCents = 0.0f;
    std::uint64_t rngState = kDefaultSeed;
    double subPhase = 0.0;
    double subInc = 0.0;
    double subMix = 0.0;
    double subLfoPhase = 0.0;
    double subLfoInc = 0.0;
    float subLfoDepthCents = 0.0f;
    double noiseLfoPhase = 0.25;
    double noiseLfoInc = 0.0;
    double noiseLfoDepth = 0.0;
    double pink0 = 0.0;
    double pink1 = 0.0;
    double pink2 = 0.0;
    double noiseMix = 0.0;
    double fb0 = 1.0;
    double fb2 = 0.0;
    double fa1 = 0.0;
    double fa2 = 0.0;
    double fz1 = 0.0;
    double fz2 = 0.0;
    double filterQ = 0.0;
    float env = 0.0f;
    bool inAttack = false;
    float attackInc = 0.0f;
    float decayMul = 1.0f;
    float sustainLevel = 1.0f;
    bool releasing = false;
    float releaseMul = 1.0f;

    // The LFOs' sines come from phasors: a unit vector (cos, sin) of the LFO's angle, turned by
    // one step's angle per sample and set to the exact cosine and sine of the phase every
    // kLfoAnchorInterval steps, counted from the note's start. Steps counts the LFO's steps since
    // the last such anchor point; 0 means the next sample anchors. The rotation LFO uses lfo*,
    // the noise tremolo noiseLfo*.
    double lfoCos = 1.0;
    double lfoSin = 0.0;
    double lfoStepCos = 1.0;
    double lfoStepSin = 0.0;
    std::int64_t lfoSteps = 0;
    double noiseLfoCos = 1.0;
    double noiseLfoSin = 0.0;
    double noiseLfoStepCos = 1.0;
    double noiseLfoStepSin = 0.0;
    std::int64_t noiseLfoSteps = 0;

    // Counts the changes to the note's fixed settings (pitch, envelope rates, gain, modulation,
    // filter): prepare, start, applyModulation and setFilterQ raise it, so that the lane
    // renderer copies the settings into a lane only when they are new to it. Code that writes
    // a setting field directly raises it too.
    std::uint64_t settingsVersion = 0;
};

} // namespace wendlethorn::instrument
