// The program as one JACK client: two audio outputs, a MIDI output written in the same process
// cycle as the audio, the JACK transport, and notice of the server going away.
#pragma once

#include "host/core/ExternalTransport.h"
#include "host/core/MidiInputCycle.h"
#include "plugin/Error.h"
#include "sync/MidiRealtime.h"

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace wendlethorn::host {

inline constexpr const char* kJackLeftPortName = "out_left";
inline constexpr const char* kJackRightPortName = "out_right";
inline constexpr const char* kJackMidiPortName = "midi_out";
inline constexpr const char* kJackMidiInputPortName = "midi_in";

// Main thread: open, close and the transport's start/stop/locate. Process thread: the render
// callback and writeMidi (only from inside it). Any thread: queryTransport, lost.
class JackOutput {
    struct Key {
        explicit Key() = default;
    };

public:
    // Use open().
    explicit JackOutput(Key);

    // Process thread: fills frames of both outputs (each a buffer of frames floats).
    using RenderCallback = void (*)(void* context, float* left, float* right,
                                    unsigned frames) noexcept;

    // Opens the client (never starting a server), registers out_left, out_right, midi_out and
    // midi_in,
    // activates it and connects the audio outputs to the first two physical playback ports.
    // Fails with a message when no server answers.
    [[nodiscard]] static plugin::Result<std::unique_ptr<JackOutput>>
    open(const std::string& clientName, RenderCallback render, void* context);

    // Main thread: starts the process callback and connects out_left and out_right to the
    // first two physical playback ports (where there are any). Fails when JACK refuses.
    [[nodiscard]] plugin::Result<void> activate();

    // Sends All Notes Off in one more cycle (when the server still runs), then closes.
    ~JackOutput();
    JackOutput(const JackOutput&) = delete;
    JackOutput& operator=(const JackOutput&) = delete;

    [[nodiscard]] double sampleRate() const noexcept { return rate_; }
    [[nodiscard]] unsigned bufferFrames() const noexcept { return frames_; }
    [[nodiscard]] std::string clientName() const;

    // Process thread, inside the render callback: a MIDI message at a frame of this cycle.
    // Frames before the last written one are moved up to it (JACK keeps them in order); frames
    // beyond the cycle go to its last frame. Full port buffers drop the message.
    void writeMidi(std::int64_t frame, const std::uint8_t* bytes, std::size_t length) noexcept;

    // Process thread, inside the render callback: the messages midi_in brought in this cycle,
    // each at its frame, read before the callback was called.
    [[nodiscard]] const MidiInputCycle& midiInput() const noexcept { return input_; }
    // Process thread, inside the render callback: when the cycle's first frame leaves the
    // client (JACK's filtered cycle start, microseconds of jack_get_time), and the frames from
    // there until out_left is heard (its playback latency, the largest of its range).
    [[nodiscard]] std::int64_t cycleHostTime() const noexcept { return cycleHostTime_; }
    [[nodiscard]] std::int64_t playbackLatency() const noexcept { return playbackLatency_; }
    // Process thread, inside the render callback, after everything else of the cycle was
    // written: adds messages (in frame order, offsets within the cycle) to midi_out among those
    // written, each before the messages written at its frame. Messages that all come after the
    // last written frame are simply written; only messages among the written ones make it read
    // back and rewrite the cycle's events.
    void mergeMidi(std::span<const sync::SyncMidiMessage> messages) noexcept;

    // Any thread: All Notes Off at the start of the next cycle, on the channel set below.
    void allNotesOff() noexcept { panic_.store(true, std::memory_order_relaxed); }
    // Any thread: the channel 0-15 of All Notes Off (0, MIDI channel 1, until set).
    void setAllNotesOffChannel(std::uint8_t channel) noexcept {
        panicChannel_.store(channel, std::memory_order_relaxed);
    }

    // Any thread; false without an answer.
    bool queryTransport(TransportPosition& position) const noexcept;
    void startTransport() noexcept;
    void stopTransport() noexcept;
    void locateTransport(std::int64_t frame) noexcept;

    // Any thread: whether the server shut the client down (it was killed or stopped).
    [[nodiscard]] bool lost() const noexcept { return lost_.load(std::memory_order_acquire); }
    // Main thread, once lost: JACK's reason.
    [[nodiscard]] std::string lossReason() const;

    struct Client;

private:
    static int process(std::uint32_t frames, void* self) noexcept;
    // Process thread: midi_in's events of this cycle into input_.
    void readMidiInput(std::uint32_t frames) noexcept;
    // Process thread: the cycle's start time and the playback latency.
    void readCycleTimes() noexcept;
    // Any JACK thread: the server shut the client down.
    void noteShutdown(const char* reason) noexcept;

    std::unique_ptr<Client> client_;
    RenderCallback render_ = nullptr;
    void* context_ = nullptr;
    double rate_ = 0;
    unsigned frames_ = 0;
    // Process thread only, valid inside a cycle.
    void* midiBuffer_ = nullptr;
    std::uint32_t cycleFrames_ = 0;
    std::uint32_t lastMidiFrame_ = 0;
    std::int64_t cycleHostTime_ = 0;
    std::int64_t playbackLatency_ = 0;
    MidiInputCycle input_;
    // The cycle's midi_out events while mergeMidi rewrites the port buffer.
    struct WrittenMidi {
        std::uint32_t frame = 0;
        std::array<std::uint8_t, 3> bytes{};
        std::uint8_t length = 0;
    };
    static constexpr std::size_t kMergeCapacity = 2048;
    std::array<WrittenMidi, kMergeCapacity> written_{};
    std::atomic<bool> panic_{false};
    std::atomic<std::uint8_t> panicChannel_{0};
    std::atomic<std::uint64_t> cycles_{0};
    std::atomic<bool> lost_{false};
    char reason_[256] = {};
};

} // namespace wendlethorn::host
