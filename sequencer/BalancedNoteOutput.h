// The notes a MIDI receiver has sounding, so that every note-on it gets has its own note-off.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace wendlethorn::sequencer {

// The engine retriggers a sounding note with a second note-on and ends both with one note-off,
// which the built-in synth's voice pool expects; many external synths give each note-on a voice
// and keep the surplus sounding. A stream passed through here gets, before a note-on of a note
// already sounding on its channel, that note's note-off at the same time, so every note-on has
// its note-off. Render thread only (one stream, one thread); fixed size, no allocation.
class BalancedNoteOutput {
public:
    // Hands `send` (callable with bytes and a length) the message, preceded by the sounding
    // note's note-off when the message retriggers it. Note-offs (and note-ons of velocity 0) end
    // a note; All Notes Off and All Sound Off end every note of their channel.
    template <typename Send>
    void pass(const std::uint8_t* bytes, std::size_t length, Send&& send) noexcept {
        if (bytes != nullptr && length == 3 && bytes[1] < kNotesPerChannel) {
            const std::uint8_t kind = bytes[0] & 0xF0;
            const std::size_t channel = bytes[0] & 0x0F;
            const std::size_t bit = channel * kNotesPerChannel + bytes[1];
            if (kind == kNoteOn && bytes[2] > 0) {
                if (sounding(bit)) {
                    const std::uint8_t off[3] = {static_cast<std::uint8_t>(kNoteOff | channel),
                                                 bytes[1], 0};
                    send(off, std::size_t{3});
                }
                mark(bit, true);
            } else if (kind == kNoteOff || kind == kNoteOn) {
                mark(bit, false);
            } else if (kind == kControlChange &&
                       (bytes[1] == kAllNotesOff || bytes[1] == kAllSoundOff)) {
                endChannel(channel);
            }
        }
        send(bytes, length);
    }

    // Render thread: forgets every sounding note (the receiver was silenced another way).
    void reset() noexcept { bits_.fill(0); }

    // Render thread: whether a note (channel 0-15, note 0-127) is sounding.
    [[nodiscard]] bool isSounding(std::uint8_t channel, std::uint8_t note) const noexcept {
        return channel < kChannels && note < kNotesPerChannel &&
               sounding(std::size_t{channel} * kNotesPerChannel + note);
    }

private:
    static constexpr std::size_t kChannels = 16;
    static constexpr std::size_t kNotesPerChannel = 128;
    static constexpr std::size_t kWordBits = 64;
    static constexpr std::uint8_t kNoteOff = 0x80;
    static constexpr std::uint8_t kNoteOn = 0x90;
    static constexpr std::uint8_t kControlChange = 0xB0;
    static constexpr std::uint8_t kAllSoundOff = 120;
    static constexpr std::uint8_t kAllNotesOff = 123;

    [[nodiscard]] bool sounding(std::size_t bit) const noexcept {
        return ((bits_[bit / kWordBits] >> (bit % kWordBits)) & 1U) != 0;
    }
    void mark(std::size_t bit, bool on) noexcept {
        const std::uint64_t mask = std::uint64_t{1} << (bit % kWordBits);
        bits_[bit / kWordBits] =
            on ? (bits_[bit / kWordBits] | mask) : (bits_[bit / kWordBits] & ~mask);
    }
    void endChannel(std::size_t channel) noexcept {
        const std::size_t first = channel * kNotesPerChannel / kWordBits;
        for (std::size_t w = first; w < first + kNotesPerChannel / kWordBits; ++w) {
            bits_[w] = 0;
        }
    }

    std::array<std::uint64_t, kChannels * kNotesPerChannel / kWordBits> bits_{};
};

} // namespace wendlethorn::sequencer
