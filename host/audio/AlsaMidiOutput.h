// The sequencer's MIDI on an ALSA sequencer port, for systems without a JACK server: the render
// thread queues each message with its sample time, and a sending thread hands it to the ALSA
// sequencer's own queue, which delivers it at its time.
#pragma once

#include "host/audio/AlsaSequencerClient.h"
#include "host/core/MidiOutputQueue.h"
#include "plugin/Error.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>

namespace wendlethorn::host {

inline constexpr const char* kAlsaMidiPortName = "MIDI Out";

// Main thread: open, allNotesOff, destruction. Render thread: send.
//
// Timing. Sample times become queue times through one anchor taken when the first message
// arrives: the engine's sample clock and the queue's real time at that moment. Later messages
// keep their exact distances from it (sample distance / rate), plus one device cycle of
// latency, so that they leave when their audio would be heard. A message that would be late
// (the clock started again, the device stalled) takes a new anchor.
class AlsaMidiOutput {
    struct Key {
        explicit Key() = default;
    };

public:
    // Use open().
    explicit AlsaMidiOutput(Key);

    // Adds one readable port "MIDI Out" and a queue named after the client to client, and
    // starts the sender, the only thread that writes to the client. sampleClock (called on the
    // sending thread) gives the engine's next sample time. Fails with ALSA's message.
    [[nodiscard]] static plugin::Result<std::unique_ptr<AlsaMidiOutput>>
    open(std::shared_ptr<AlsaSequencerClient> client, double sampleRate, unsigned blockFrames,
         std::function<std::int64_t()> sampleClock);

    // Sends All Notes Off after everything queued, waits until it has left, stops the sender
    // and removes the queue and the port; the client closes with its last user.
    ~AlsaMidiOutput();
    AlsaMidiOutput(const AlsaMidiOutput&) = delete;
    AlsaMidiOutput& operator=(const AlsaMidiOutput&) = delete;

    // Render thread: queues 1-3 MIDI bytes for the sample time. Never blocks or allocates;
    // false when the queue is full.
    bool send(std::int64_t sampleTime, const std::uint8_t* bytes, std::size_t length) noexcept {
        return queue_.push(sampleTime, bytes, length);
    }

    // Any thread: All Notes Off, sent after what is already queued, on the channel set below.
    void allNotesOff() noexcept { panic_.store(true, std::memory_order_relaxed); }
    // Any thread: the channel 0-15 of All Notes Off (0, MIDI channel 1, until set).
    void setAllNotesOffChannel(std::uint8_t channel) noexcept {
        panicChannel_.store(channel, std::memory_order_relaxed);
    }

    // The ALSA client and port numbers ("client:port", as aconnect shows them).
    [[nodiscard]] int clientId() const noexcept { return clientId_; }
    [[nodiscard]] int portId() const noexcept { return portId_; }
    [[nodiscard]] std::uint64_t lostCount() const noexcept { return queue_.lostCount(); }

    struct Sequencer;

private:
    void run();

    std::unique_ptr<Sequencer> seq_;
    MidiOutputQueue queue_;
    std::function<std::int64_t()> sampleClock_;
    double sampleRate_ = 48000.0;
    std::int64_t latencyNs_ = 0;
    int clientId_ = -1;
    int portId_ = -1;
    std::atomic<bool> running_{false};
    std::atomic<bool> panic_{false};
    std::atomic<std::uint8_t> panicChannel_{0};
    std::thread sender_;
};

} // namespace wendlethorn::host
