// The instrument engine: eight knobs, sixteen voices, a stereo echo and a soft clip.
//
// Threads. The knobs may be read and written from any thread (relaxed atomics). allocate and
// deallocate run on the main thread while no render call is running. Everything else - note
// events, MIDI bytes, render - runs on the render thread, between allocate and deallocate,
// and never allocates, locks or waits.
//
// A host drives it like this: allocate(maxFrames, sampleRate) once render resources exist;
// per block, render the frames up to each MIDI event's offset, hand the event's three bytes to
// handleMidiMessage, and render the rest; parameter changes go to setKnob(address, value) and
// take effect from the next render call; deallocate() when render resources are released.
// kParameters (InstrumentParameters.h) lists the knobs for parameter trees and descriptions.
#pragma once

#include "instrument/InstrumentParameters.h"
#include "instrument/InstrumentVoicePool.h"
#include "instrument/KnobMapping.h"
#include "instrument/SimpleDelayKernel.h"
#include "instrument/SoftClip.h"
#include "instrument/VoiceModulation.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace wendlethorn::instrument {

class WendlethornInstrumentKernel {
public:
    // Sample rates allocate accepts, in Hz.
    static constexpr double kMinSampleRate = 1.0;
    static constexpr double kMaxSampleRate = 1'000'000.0;

    WendlethornInstrumentKernel() = default;
    WendlethornInstrumentKernel(const WendlethornInstrumentKernel&) = delete;
    WendlethornInstrumentKernel& operator=(const WendlethornInstrumentKernel&) = delete;

    // Knobs by parameter address 0-7 (see kParameters). Any thread. The value is stored as
    // written, unclamped; every use clamps it to [0, 1]. setKnob returns false and changes
    // nothing for an address outside 0-7; knob answers 0 for one.
    bool setKnob(std::uint64_t address, float value) noexcept;
    [[nodiscard]] float knob(std::uint64_t address) const noexcept;
    // All eight knobs, read once each. Any thread.
    [[nodiscard]] KnobValues knobValues() const noexcept;

    // Builds the voices, mix buffers and echo lines for blocks of up to frames samples at
    // rate Hz. Main thread, not while rendering. Returns false, leaving the engine as it was,
    // for a negative frame count, a rate outside [kMinSampleRate, kMaxSampleRate] or when
    // memory runs out.
    [[nodiscard]] bool allocate(std::int64_t frames, double rate);

    // Silences every voice at once and clears the echo; keeps the buffers for the next
    // allocate. Main thread, not while rendering.
    void deallocate() noexcept;

    [[nodiscard]] bool isAllocated() const noexcept { return pool != nullptr; }

    // The voice settings for the current knobs and sample rate. Any thread, but not while
    // allocate runs (it changes the sample rate).
    [[nodiscard]] VoiceModulation makeModulation() const noexcept;

    // Note events, render thread; they do nothing before the first allocate.
    // channel 0-15, note and velocity 0-127 as in MIDI.
    void noteOn(std::uint8_t channel, std::uint8_t note, std::uint8_t velocity) noexcept;
    void releaseMatching(std::uint8_t channel, std::uint8_t note) noexcept;
    void releaseAll() noexcept;

    // One channel-voice MIDI message: note-off, note-on (velocity 0 releases), and the
    // controllers all-sound-off (120) and all-notes-off (123), which release every voice.
    // Anything else is ignored. Render thread.
    void handleMidiMessage(std::uint8_t status, std::uint8_t data1, std::uint8_t data2) noexcept;

    // Overwrites frameCount samples of left and right with the instrument's output. left and
    // right may be the same buffer (it then ends up holding the right channel). A call for
    // more than maxFrames frames is rendered in pieces of maxFrames. Before allocate (or after
    // an allocate for 0 frames) the output is silence. Render thread.
    void render(float* left, float* right, std::int64_t frameCount) noexcept;

    // Engine state. The plug-in goes through the functions above; the fields are open for
    // inspection in tests and tools, on the render thread or while it is not running.
    std::atomic<float> earth{0.0f};
    std::atomic<float> air{0.0f};
    std::atomic<float> fire{0.0f};
    std::atomic<float> water{0.0f};
    std::atomic<float> alacrity{0.5f};
    std::atomic<float> bravado{0.5f};
    std::atomic<float> chemistry{0.5f};
    std::atomic<float> dispersion{0.5f};
    double sampleRate = 44100.0;
    std::unique_ptr<InstrumentVoicePool> pool;
    std::vector<float> scratchL;
    std::vector<float> scratchR;
    SimpleDelayKernel delayL;
    SimpleDelayKernel delayR;
    float lastWetL = 0.0f;
    float lastWetR = 0.0f;
    std::int64_t maxFrames = 512;
    std::optional<VoiceModulation> lastModulation;
    // The knob reading lastModulation was made from, at the current sample rate: while the
    // knobs keep these bits, the record (four powers) is not made again. allocate clears it.
    std::optional<KnobValues> modulationKnobs;
    // Frames in a row (at most a line length) whose echo wrote only +0 into both lines: at a
    // whole line length, with no voice sounding and both lastWet at +0, a block is silence.
    std::int64_t echoQuietFrames = 0;
    // The soft clip of the best instruction set this processor has; tests put a chosen one here.
    SoftClipper clip = bestSoftClipper();

    // Both echo lines over a block's mix (frameCount frames, added in place), each channel's
    // input carrying echo.cross of the other channel's output of the frame before: the same
    // bits as SimpleDelayKernel::process on each line in turn, with both lines' glides side
    // by side. The lines must be prepared with one length. Render thread.
    void echoBoth(float* mixL, float* mixR, std::int64_t frameCount,
                  const EchoSettings& echo) noexcept;

private:
    void updateModulation(const KnobValues& knobs) noexcept;
    template <bool kSettled>
    void echoFrames(float* mixL, float* mixR, std::int64_t frameCount,
                    const EchoSettings& echo) noexcept;
    // Whether the next block is silence: no voice sounds and the echo lines hold only +0.
    [[nodiscard]] bool idle() const noexcept;
    // A block of silence, with the echo lines' writers and glides moved on as rendering it would.
    void idleBlock(float* left, float* right, std::int64_t frameCount) noexcept;
    void renderBlock(float* left, float* right, std::int64_t frameCount) noexcept;
};

} // namespace wendlethorn::instrument
