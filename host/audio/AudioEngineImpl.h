// The audio engine's state, shared by the files that implement it (AudioEngine.cpp, the
// RtAudio output, the JACK client and ALSA sequencer port, the recovery after a lost server).
// Only those files include it.
#pragma once

#include "host/audio/AlsaMidiInput.h"
#include "host/audio/AlsaMidiOutput.h"
#include "host/audio/AudioEngine.h"
#include "host/audio/MainMixer.h"

#include <rtaudio/RtAudio.h>

#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace wendlethorn::host {

// The name an audio system goes by ("JACK", "PulseAudio", "ALSA").
[[nodiscard]] const char* audioApiName(AudioApi api);

struct AudioEngine::Impl {
    AudioEngineOptions options;
    std::vector<Node> attached;
    std::vector<Node> connected;

    // Read by the output's thread while running; prepared only while stopped.
    MainMixer mixer;
    unsigned deviceChannels = 0; // interleaved channels of the RtAudio device buffer

    std::unique_ptr<RtAudio> audio;
    std::unique_ptr<JackOutput> jack;
    // The ALSA client that carries both of the next two ports, while either is open.
    std::shared_ptr<AlsaSequencerClient> alsaClient;
    std::unique_ptr<AlsaMidiOutput> alsaMidi;
    std::unique_ptr<AlsaMidiInput> alsaMidiIn;
    // The same two for the render thread and other threads; set while nothing renders.
    std::atomic<JackOutput*> liveJack{nullptr};
    std::atomic<AlsaMidiOutput*> liveAlsaMidi{nullptr};
    // Channel 0-15 of the MIDI output's All Notes Off; main thread.
    std::uint8_t midiChannel = 0;
    std::atomic<AlsaMidiInput*> liveAlsaMidiIn{nullptr};

    // The render cycle clients: owned here, read by the output's thread through the pointers.
    std::vector<std::shared_ptr<RenderCycleClient>> cycleClientOwners;
    std::array<std::atomic<RenderCycleClient*>, kMaxRenderCycleClients> cycleClients{};
    // The output's thread only: the present cycle, its input without JACK, and what the
    // clients add to the MIDI output.
    RenderCycle cycle;
    MidiInputCycle cycleInput;
    static constexpr std::size_t kCycleMidiCapacity = 256;
    std::array<sync::SyncMidiMessage, kCycleMidiCapacity> cycleMidi{};
    bool waiting = false;        // stopped by a lost server or a failed start; poll() tries again
    bool onlyJack = false;       // while waiting: a JACK server went away, only JACK is tried
    bool serverAnswered = false; // the last JACK attempt found a server
    std::function<void()> formatObserver;
    std::chrono::steady_clock::time_point lastAttempt{};
    double rate = 0;
    unsigned frames = 0;
    // The RtAudio stream's output latency in frames, as the library reports it once open.
    std::int64_t streamLatency = 0;
    std::string device;
    std::string api;

    // The RtAudio output's thread: the mixer into its interleaved buffer. AudioEngineRtAudio.cpp.
    static int rtAudioCallback(void* outputBuffer, void* inputBuffer, unsigned frameCount,
                               double streamTime, RtAudioStreamStatus status,
                               void* userData) noexcept;
    // JACK's process thread: the mixer into the client's two output buffers.
    // AudioEngineJackAlsa.cpp.
    static void renderJack(void* self, float* left, float* right, unsigned frameCount) noexcept;

    // Main thread, output open and stopped: the mixer prepared at the output's rate and block
    // size, then the format observer. AudioEngine.cpp.
    [[nodiscard]] plugin::Result<void> prepareInputs();

    // The output's thread, around the mixer's render of frameCount frames: the clients' calls.
    // endCycle returns the messages they add to the MIDI output, in frame order.
    // AudioEngineCycle.cpp.
    // hostTime, streamTime and outputLatency as RenderCycle has them.
    void startCycle(std::span<const IncomingMidi> input, unsigned frameCount, std::int64_t hostTime,
                    double streamTime, std::int64_t outputLatency) noexcept;
    [[nodiscard]] std::span<const sync::SyncMidiMessage> endCycle() noexcept;
    // Main thread, after an RtAudio output opened: the ALSA client named after the program,
    // opened once for the output and input ports; null where there is no sequencer.
    [[nodiscard]] std::shared_ptr<AlsaSequencerClient> sharedAlsaClient();
    // Main thread, after an RtAudio output opened: the ALSA sequencer input port, where there
    // is a sequencer.
    void openAlsaMidiInput();
    // Main thread, once the output no longer renders: closes the ALSA input, and the ALSA
    // client once the ALSA output is closed too.
    void closeAlsaMidiInput() noexcept;

    // Main thread: opens and starts api's output. Library errors propagate as RtAudioError.
    // AudioEngineRtAudio.cpp.
    [[nodiscard]] plugin::Result<void> open(AudioApi which);
    // Main thread: stops and closes whatever output is open.
    void close() noexcept;
    // Main thread: why the RtAudio output no longer plays, if it does not.
    [[nodiscard]] std::optional<std::string> deviceLossReason() const;

    // Main thread: opens the JACK client, prepares the inputs at its rate and block size and
    // activates it. AudioEngineJackAlsa.cpp.
    [[nodiscard]] plugin::Result<void> openJack();
    // Main thread, after an RtAudio output opened: the ALSA sequencer port, where there is a
    // sequencer; without one the MIDI has nowhere to go and is dropped.
    void openAlsaMidi();

    // Main thread: why the running output no longer plays, if it does not.
    // AudioEngineRecovery.cpp.
    [[nodiscard]] std::optional<std::string> lossReason() const;
};

} // namespace wendlethorn::host
