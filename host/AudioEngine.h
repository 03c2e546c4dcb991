// Plays plug-ins through the system's audio output: nodes attached to the engine, a main mixer
// that sums them as float32 stereo, and the default output device of the first audio system
// that has one (JACK, then PulseAudio, then ALSA).
#pragma once

#include "plugin/AUAudioUnit.h"
#include "plugin/Error.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace wendlethorn::host {

// The audio systems the engine can open, tried in the order given.
enum class AudioApi { jack, pulseAudio, alsa };

struct AudioEngineOptions {
    std::vector<AudioApi> apis{AudioApi::jack, AudioApi::pulseAudio, AudioApi::alsa};
    // Frames per device cycle asked for; the device may choose another count.
    unsigned bufferFrames = 256;
    // The rate taken when the device offers it; otherwise the device's preferred rate.
    unsigned preferredSampleRate = 48000;
    // The JACK client name.
    std::string clientName = "Wendlethorn";
};

// Main thread: everything but the device callback, which runs on the audio system's thread,
// pulls every connected node once per cycle through its render block with a running sample
// time, and neither allocates, locks, waits, throws nor logs. Exceptions of the audio library
// end here and come back as errors.
class AudioEngine {
public:
    using Node = std::shared_ptr<plugin::AUAudioUnit>;

    explicit AudioEngine(AudioEngineOptions options = {});
    // Stops and closes the device.
    ~AudioEngine();
    AudioEngine(const AudioEngine&) = delete;
    AudioEngine& operator=(const AudioEngine&) = delete;

    // Keeps the node for the life of the engine. Attaching a node twice is a no-op.
    void attachNode(Node node);
    [[nodiscard]] bool isAttached(const Node& node) const;

    // Connects an attached node's first output bus to the main mixer. A format sets that bus's
    // format now; without one the engine gives the bus the device's rate in stereo at start.
    // Fails for a node that is not attached, a format the bus refuses, or while running.
    [[nodiscard]] plugin::Result<void>
    connectToMainMixer(const Node& node, std::optional<plugin::AudioFormat> format = std::nullopt);

    // Opens the first output that works at its rate and the asked block size, gives every
    // connected node that format (stereo) and block size, allocates its render resources and
    // starts the device. Fails with the audio library's message of the last system tried
    // (no device anywhere), or with a node's allocation error. Succeeds at once when running.
    [[nodiscard]] plugin::Result<void> start();

    // Stops and closes the device; the nodes keep their render resources.
    void stop();

    [[nodiscard]] bool isRunning() const noexcept;
    // The open device: its rate, frames per cycle, name and audio system ("JACK", "PulseAudio",
    // "ALSA"); empty values while not running.
    [[nodiscard]] double sampleRate() const noexcept;
    [[nodiscard]] unsigned bufferFrames() const noexcept;
    [[nodiscard]] std::string deviceName() const;
    [[nodiscard]] std::string apiName() const;
    // Sample time of the next cycle's first frame; any thread.
    [[nodiscard]] std::int64_t sampleTime() const noexcept;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace wendlethorn::host
