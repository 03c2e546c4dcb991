// The MIDI input's channel messages, routed once per render cycle.
#include "host/core/MidiInputRouter.h"

namespace wendlethorn::host {

namespace {

// Sorts each cycle's channel messages by kind on the render thread: program changes become a
// request in an atomic that the main thread polls, transpose keys go to the sequencer's
// transposer, and controllers and the remaining messages are scheduled into the synth.
constexpr std::uint8_t kStatusKindMask = 0xF0;
constexpr std::uint8_t kControlChange = 0xB0;
constexpr std::uint8_t kProgramChange = 0xC0;
constexpr std::uint8_t kFirstSystemStatus = 0xF0;
constexpr std::uint8_t kFirstChannelStatus = 0x80;
constexpr std::uint8_t kDataByteMask = 0x7F;
constexpr std::size_t kProgramChangeLength = 2;

} // namespace

// The kernel must not be null, as channelMessage uses it unchecked; an empty synth is allowed and
// drops what would be sent to it.
MidiInputRouter::MidiInputRouter(std::shared_ptr<sequencer::WendlethornSequencerKernel> kernel,
                                 plugin::AUScheduleMIDIEventBlock synth)
    : kernel_(std::move(kernel)), synth_(std::move(synth)) {}

std::optional<int> MidiInputRouter::takeProgramRequest() noexcept {
    // Reading and clearing in one step means a request stored meanwhile is either returned now or
    // left for the next call.
    const std::int32_t program =
        programRequest_.exchange(kNoProgramRequest, std::memory_order_acq_rel);
    if (program == kNoProgramRequest) {
        return std::nullopt;
    }
    return program;
}

void MidiInputRouter::cycleStarts(const RenderCycle& cycle,
                                  std::span<const IncomingMidi> input) noexcept {
    for (const IncomingMidi& m : input) {
        if (m.length == 0 || m.bytes[0] < kFirstChannelStatus || m.bytes[0] >= kFirstSystemStatus) {
            continue;
        }
        // The frame offset within the cycle becomes an absolute sample time.
        channelMessage(m, cycle.sampleTime + m.offset);
    }
}

std::size_t MidiInputRouter::cycleEnds(const RenderCycle&,
                                       std::span<sync::SyncMidiMessage>) noexcept {
    return 0;
}

void MidiInputRouter::channelMessage(const IncomingMidi& message,
                                     plugin::AUEventSampleTime time) noexcept {
    const std::uint8_t kind = message.bytes[0] & kStatusKindMask;
    if (kind == kProgramChange) {
        // The length is checked before the second byte is used as the program. With the switch off
        // the message is still consumed and does not reach the synth.
        if (programChange_.load(std::memory_order_relaxed) &&
            message.length == kProgramChangeLength) {
            // The mask leaves 0-127, which cannot be mistaken for the -1 of no request.
            programRequest_.store(message.bytes[1] & kDataByteMask, std::memory_order_release);
        }
        return;
    }
    if (kind == kControlChange) {
        controller(message, time);
        return;
    }
    // Controllers have already left by this point, so the transposer is not offered them.
    sequencer::PatternTransposer& transposer = kernel_->transposer;
    if (transposer.mode() != sequencer::TransposeMode::off &&
        transposer.isKey(message.bytes.data(), message.length)) {
        (void)transposer.takeMidi(message.bytes.data(), message.length);
        return;
    }
    toSynth(message, time);
}

void MidiInputRouter::controller(const IncomingMidi& message,
                                 plugin::AUEventSampleTime time) noexcept {
    toSynth(message, time);
}

void MidiInputRouter::toSynth(const IncomingMidi& message,
                              plugin::AUEventSampleTime time) noexcept {
    if (synth_) {
        synth_(time, 0, message.length, message.bytes.data());
    }
}

} // namespace wendlethorn::host
