// Drives a sequencer engine block by block and records its MIDI with absolute frame times.
#pragma once

#include "sequencer/WendlethornSequencerKernel.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <ostream>
#include <vector>

namespace wendlethorn::sequencer::test {

// Equality compares the four fields, time included, so two recorded streams can be compared as
// whole vectors.
struct MidiEvent {
    std::int64_t time = 0; // frames since the harness started rendering
    std::uint8_t status = 0;
    std::uint8_t data1 = 0;
    std::uint8_t data2 = 0;
    friend bool operator==(const MidiEvent&, const MidiEvent&) = default;
    // Tests the full status byte, so only the first channel matches. Velocity is not looked at: a
    // note-on with velocity 0 still counts.
    [[nodiscard]] bool isNoteOn() const { return status == 0x90; }
    [[nodiscard]] bool isNoteOff() const { return status == 0x80; }
};

inline std::ostream& operator<<(std::ostream& os, const MidiEvent& e) {
    // The casts print numbers where a raw uint8_t would print as a character. std::hex stays set
    // on a stream, so std::dec has to follow the status byte or the later numbers would come out
    // in hex as well.
    return os << "{t=" << e.time << " " << std::hex << int(e.status) << std::dec << " "
              << int(e.data1) << " " << int(e.data2) << "}";
}

// Owns a prepared engine and collects what it sends through midiOut. The callback holds this, so a
// harness must stay at the address where it was built.
class SequencerHarness {
public:
    explicit SequencerHarness(double sampleRate = 44100.0, std::size_t reserve = 1 << 16)
        : kernel(std::make_unique<WendlethornSequencerKernel>()) {
        // Reserving up front keeps push_back from reallocating inside the engine's callback until
        // 65536 events have been recorded.
        events.reserve(reserve);
        kernel->prepare(sampleRate);
        kernel->midiOut = [this](std::int64_t offset, std::uint8_t s, std::uint8_t d1,
                                 std::uint8_t d2) {
            // The engine reports offsets within the current call. With blocks of 512, offset 10 in
            // the third call becomes 1024 + 10 = 1034.
            events.push_back({blockStart + offset, s, d1, d2});
        };
    }

    // Renders `frames` frames in calls of at most `block` frames.
    void render(std::int64_t frames, std::int64_t block = 512) {
        // The last call takes the remainder: 1025 frames run as 512, 512 and 1. blockStart moves
        // only after process() because the callback reads it during the call. A block size below 1
        // would keep the loop from ending.
        while (frames > 0) {
            const std::int64_t n = std::min(frames, block);
            kernel->process(n);
            blockStart += n;
            frames -= n;
        }
    }

    [[nodiscard]] std::vector<MidiEvent> noteOns() const {
        std::vector<MidiEvent> out;
        std::copy_if(events.begin(), events.end(), std::back_inserter(out),
                     [](const MidiEvent& e) { return e.isNoteOn(); });
        return out;
    }

    void enable(std::int64_t row, std::int64_t col) {
        const NodeCoord n{row, col};
        kernel->setEnabled(true, std::span(&n, 1));
    }

    // Writes one node's record whole.
    void setRecord(std::int64_t row, std::int64_t col, const NodeRecord& r) {
        // Goes through the saved state: take a copy, replace eight bytes, apply it again. The
        // settings survive, but applying a state also raises restartPending, so this is no edit
        // for the middle of a running pattern.
        plugin::StateDictionary state = kernel->stateDictionary();
        plugin::StateData grid = *state.find(kGridKey)->data();
        // Records lie row by row, eight bytes each. Row 2, column 3 is node 19, so its record
        // starts at byte 152.
        std::copy(r.bytes.begin(), r.bytes.end(),
                  grid.begin() + nodeIndex(row, col) * kRecordBytes);
        state.set(kGridKey, std::move(grid));
        kernel->applyState(&state);
    }

    std::unique_ptr<WendlethornSequencerKernel> kernel;
    std::vector<MidiEvent> events;
    // Frames finished by earlier process() calls, which is the base for the event times of the
    // current one.
    std::int64_t blockStart = 0;
};

// A record built field by field, for fixtures.
struct Node {
    bool enabled = false;
    std::uint8_t drop = 0, note = 0, velocity = 0, direction = 0, spawnFrequency = 0,
                 spawnDirection = 0, absorb = 0, speed = 0;
    bool bypassed = false;

    [[nodiscard]] NodeRecord record() const {
        NodeRecord r;
        // Two bytes hold two fields each. Drop 60 on an enabled node gives 60 * 2 + 1 = 121, and
        // spawn direction 2 with frequency 6 gives 2 * 16 + 6 = 38. A frequency of 16 or more
        // would spill into the direction, and a drop above 127 would lose its top bit in the cast.
        r.bytes = {static_cast<std::uint8_t>(drop * 2 + (enabled ? 1 : 0)),
                   note,
                   velocity,
                   direction,
                   static_cast<std::uint8_t>(spawnDirection * 16 + spawnFrequency),
                   absorb,
                   speed,
                   static_cast<std::uint8_t>(bypassed ? 1 : 0)};
        return r;
    }
};

// A grid built from records; unspecified nodes are all zero (not the cleared grid).
class GridBuilder {
public:
    GridBuilder() : bytes_(kGridBytes, 0) {}
    // Replaces the whole record, so a second call for the same node discards the first one's
    // fields. Returns the builder to allow chaining.
    GridBuilder& set(std::int64_t row, std::int64_t col, const Node& n) {
        const NodeRecord r = n.record();
        std::copy(r.bytes.begin(), r.bytes.end(),
                  bytes_.begin() + nodeIndex(row, col) * kRecordBytes);
        return *this;
    }
    // Writes all five keys, so no setting is left to a fallback. Mind the order of the arguments:
    // the steal flag stands between the cursor limit and the spawn limit.
    [[nodiscard]] plugin::StateDictionary state(std::int64_t cursorLimit = 16, bool steal = false,
                                                std::int64_t spawnLimit = 0,
                                                bool wall = false) const {
        return plugin::StateDictionary{{kGridKey, plugin::StateData(bytes_)},
                                       {kSpawnLimitKey, spawnLimit},
                                       {kCursorLimitKey, cursorLimit},
                                       {kSpawnStealKey, steal},
                                       {kBypassWallKey, wall}};
    }
    void applyTo(WendlethornSequencerKernel& k, std::int64_t cursorLimit = 16, bool steal = false,
                 std::int64_t spawnLimit = 0, bool wall = false) const {
        const auto s = state(cursorLimit, steal, spawnLimit, wall);
        k.applyState(&s);
    }

private:
    plugin::StateData bytes_;
};

} // namespace wendlethorn::sequencer::test
