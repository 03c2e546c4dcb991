// Plays plug-ins through the system's audio output: nodes attached to the engine, a main mixer
// that sums them as float32 stereo, and the default output device of the first audio system
// that has one (JACK, then PulseAudio, then ALSA). Under JACK the engine is one client with
// audio and MIDI outputs and sees the JACK transport; elsewhere its MIDI leaves through an ALSA
// sequencer port. It notices a lost audio server and starts again when polled.
#pragma once

#include "host/audio/JackOutput.h"
#include "host/core/ExternalTransport.h"
#include "host/core/RenderCycleClient.h"
#include "plugin/AUAudioUnit.h"
#include "plugin/Error.h"

#include <cstdint>
#include <functional>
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
    // The JACK client name, also the ALSA sequencer client's.
    std::string clientName = "Wendlethorn";
    // Whether an ALSA sequencer port carries the MIDI where JACK does not.
    bool alsaMidiOutput = true;
    // Whether an ALSA sequencer port "MIDI In" receives MIDI where JACK does not.
    bool alsaMidiInput = true;
};

// What poll() found.
enum class EngineChange { none, stopped, restarted };
struct EngineStatus {
    EngineChange change = EngineChange::none;
    std::string reason; // why the engine stopped, or the failed restart's message
};

// Main thread: everything but the device callback, which runs on the audio system's thread,
// pulls every connected node once per cycle through its render block with a running sample
// time, and neither allocates, locks, waits, throws nor logs. Exceptions of the audio library
// end here and come back as errors.
class AudioEngine final : public ExternalTransport {
public:
    using Node = std::shared_ptr<plugin::AUAudioUnit>;

    explicit AudioEngine(AudioEngineOptions options = {});
    // Stops and closes the device.
    ~AudioEngine() override;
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
    // After a failure poll() keeps trying, as after a lost server, so that the engine starts
    // when a server or device appears.
    [[nodiscard]] plugin::Result<void> start();

    // Main thread, called by start() while nothing renders, after the connected nodes took the
    // output's format and block size and before the output starts: for what renders inside a
    // node (the render driver's sequencer) to follow a new rate or block size.
    void setFormatObserver(std::function<void()> observer);

    // Whether the engine has any audio system to try; none is an engine for offline use,
    // pulled by its owner.
    [[nodiscard]] bool hasAudioSystems() const noexcept;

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

    // --- MIDI output ---
    // Render thread (inside a render the engine pulls): the MIDI message at its sample time goes
    // out with this cycle: into the JACK client's midi_out at its frame, or queued for the ALSA
    // sequencer port. Never allocates, locks or waits; dropped when there is no MIDI output.
    void sendMidi(std::int64_t sampleTime, const std::uint8_t* bytes, std::size_t length) noexcept;
    // Main thread: a block that calls sendMidi, for a driver's MIDI routing. It holds the
    // engine by address: the engine must outlive it.
    [[nodiscard]] plugin::AUMIDIOutputEventBlock midiOutputBlock();
    // Any thread: All Notes Off on the MIDI output, after what is already sent, on the channel
    // set below (the one the output also sends when it closes).
    void allNotesOff() noexcept;
    // Main thread: the channel 1-16 of the output's All Notes Off (1 until set; another value
    // changes nothing), kept for outputs opened later.
    void setMidiOutputChannel(int channel) noexcept;
    // The MIDI output's name as other programs see it ("Wendlethorn:midi_out",
    // "Wendlethorn:MIDI Out"); empty without one.
    [[nodiscard]] std::string midiOutputName() const;

    // --- MIDI input and work beside the nodes in each cycle ---
    // The MIDI input's name as other programs see it ("Wendlethorn:midi_in",
    // "Wendlethorn:MIDI In"); empty without one.
    [[nodiscard]] std::string midiInputName() const;
    // At most this many clients.
    static constexpr std::size_t kMaxRenderCycleClients = 8;
    // Main thread: from the next cycle on, the client is called in every cycle (in the order
    // added) with the MIDI input's messages of the cycle before the nodes render, and adds its
    // messages to the MIDI output after they rendered. The engine keeps it for its own life.
    // False when kMaxRenderCycleClients are added already.
    bool addRenderCycleClient(std::shared_ptr<RenderCycleClient> client);

    // --- JACK transport (only while running on JACK) ---
    [[nodiscard]] bool hasTransport() const noexcept override;
    // Any thread, the render thread included; false when not on JACK.
    bool queryTransport(TransportPosition& position) const noexcept override;
    // Main thread.
    void startTransport() noexcept override;
    void stopTransport() noexcept override;
    void locateTransport(std::int64_t frame) noexcept override;

    // --- Losing the audio server ---
    // Main thread, called often (a timer): a server that went away (JACK shut the client down,
    // the device reported an error or stopped) closes the output and reports `stopped` with
    // the reason; while stopped that way or after a failed start(), tries again at most once a
    // second and reports `restarted` when it worked. After a JACK server went away only JACK is
    // tried, so that the engine returns to it rather than to another system it meanwhile finds.
    // The retries print nothing (the audio libraries' own messages are held back while the
    // engine opens and closes outputs). The nodes keep their state throughout.
    EngineStatus poll();
    // Whether the engine stopped because the server went away and poll() is trying again.
    [[nodiscard]] bool waitingForServer() const noexcept;

private:
    // start() on the systems given, in their order.
    [[nodiscard]] plugin::Result<void> startOn(const std::vector<AudioApi>& apis);

    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace wendlethorn::host
