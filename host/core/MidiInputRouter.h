// Where the channel messages of the MIDI input go in each render cycle: notes to the built-in
// synth, keys on the transpose channel to the pattern, program changes to the main thread.
#pragma once

#include "host/core/RenderCycleClient.h"
#include "plugin/RenderBlocks.h"
#include "sequencer/WendlethornSequencerKernel.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>

namespace wendlethorn::host {

// No program change is waiting for the main thread.
inline constexpr std::int32_t kNoProgramRequest = -1;

// Main thread: made with the sequencer's engine and the instrument's MIDI scheduling, added to
// the audio engine as a render cycle client, switched by the MIDI menu. Render thread: the
// RenderCycleClient calls, which neither allocate nor lock.
//
// Every channel message of the input (status 0x80-0xEF) passes through channelMessage, once, in
// the order it arrived, before the cycle renders; system messages (the clock) are left to the
// clock's own client. There:
// - with transposition on (the engine's transposer not off), a note-on on the transpose channel
//   becomes the pattern's key and does not sound: those keys steer, the others play. Its
//   note-off still reaches the synth, which ends a key that sounded before transposition was
//   switched on. A key acts from the first frame of the cycle it arrived in;
// - with program change on, a program change asks the main thread for preset n
//   (takeProgramRequest; the last one of a poll interval wins);
// - a controller goes to controller(), the one place where controllers are handled;
// - everything else is scheduled into the instrument at its frame of the cycle, where it meets
//   the sequencer's notes of the same cycle in the one voice pool (the instrument plays note-on,
//   note-off and controllers 120 and 123, and ignores the rest).
class MidiInputRouter final : public RenderCycleClient {
public:
    MidiInputRouter(std::shared_ptr<sequencer::WendlethornSequencerKernel> kernel,
                    plugin::AUScheduleMIDIEventBlock synth);

    // Main thread: whether a program change selects a preset (off until set).
    void setProgramChangeSelectsPreset(bool on) noexcept {
        programChange_.store(on, std::memory_order_relaxed);
    }
    [[nodiscard]] bool programChangeSelectsPreset() const noexcept {
        return programChange_.load(std::memory_order_relaxed);
    }
    // Main thread: the program number (0-127) the last program change asked for since the last
    // call, and forgets it.
    [[nodiscard]] std::optional<int> takeProgramRequest() noexcept;

    void cycleStarts(const RenderCycle& cycle,
                     std::span<const IncomingMidi> input) noexcept override;
    std::size_t cycleEnds(const RenderCycle& cycle,
                          std::span<sync::SyncMidiMessage> out) noexcept override;

private:
    // Render thread: one channel message at an absolute sample time.
    void channelMessage(const IncomingMidi& message, plugin::AUEventSampleTime time) noexcept;
    // Render thread: a control change (channel 0-15, controller and value 0-127) with its bytes.
    void controller(const IncomingMidi& message, plugin::AUEventSampleTime time) noexcept;
    // Render thread: the message into the instrument at its time.
    void toSynth(const IncomingMidi& message, plugin::AUEventSampleTime time) noexcept;

    std::shared_ptr<sequencer::WendlethornSequencerKernel> kernel_;
    plugin::AUScheduleMIDIEventBlock synth_;
    std::atomic<bool> programChange_{false};
    std::atomic<std::int32_t> programRequest_{kNoProgramRequest};
};

} // namespace wendlethorn::host
