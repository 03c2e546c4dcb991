// Transposition of the pattern's notes from a key played on a MIDI input: chromatic, or by
// degrees of a scale of the scale table.
#pragma once

#include "sequencer/Scale.h"

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>

namespace wendlethorn::sequencer {

enum class TransposeMode : std::uint8_t {
    off = 0,       // notes leave as the grid holds them
    chromatic = 1, // every note moves by the key's distance from the reference key
    inScale = 2,   // every note moves by the key's distance in scale degrees
};
inline constexpr std::int64_t kTransposeModeCount = 3;

// The key that leaves the pattern where it is: middle C.
inline constexpr std::uint8_t kTransposeReferenceKey = 60;
inline constexpr std::uint8_t kMidiChannelCount = 16;

// One scale's semitone steps from its root, in a fixed array (the table's own intervals live in
// vectors, which a render must not touch).
struct ScaleSteps {
    std::array<std::int8_t, 12> intervals{};
    std::uint8_t count = 0;
};

// A note moved for `key` against kTransposeReferenceKey, clamped to 0-127.
//
// Chromatic: note + (key - 60).
//
// In scale: a pitch's degree is its place in the scale repeated over every octave from `root`
// (pitch class 0-11, 0 = C); a pitch off the scale takes the degree of the scale note just
// below it and keeps its distance above that note. The key's degree less middle C's degree is
// the shift: every note moves that many degrees, so with C major a key of E (two degrees above
// C) moves C to E, D to F and B to D, and an off-scale C sharp moves to F (E, two degrees
// above C, and the semitone C sharp lies above C). A key off the scale shifts as the scale
// note below it does;
// middle C always leaves the pattern where it is. An empty scale leaves every note as it is.
[[nodiscard]] std::uint8_t transposedNote(std::uint8_t note, std::uint8_t key, TransposeMode mode,
                                          const ScaleSteps& scale, std::int64_t root) noexcept;

// The transposition an engine applies to each note it fires. The settings and the key are
// single atomics: the main thread (the settings), the thread that reads a MIDI input (the key)
// and the render thread (transpose) reach them without locks.
class PatternTransposer {
public:
    // Builds the fixed copy of the scale table (allocation-free from then on).
    PatternTransposer();

    // Any thread. A value outside its range changes nothing: mode 0-2, scale an index of the
    // scale table, root 0-11, channel 0-15 (MIDI channel 1-16).
    void setMode(std::int64_t mode) noexcept;
    void setScale(std::int64_t scaleIndex, std::int64_t root) noexcept;
    void setKeyChannel(std::int64_t channel) noexcept;
    [[nodiscard]] TransposeMode mode() const noexcept {
        return static_cast<TransposeMode>(mode_.load(std::memory_order_relaxed));
    }
    [[nodiscard]] std::int64_t scaleIndex() const noexcept {
        return scaleAndRoot_.load(std::memory_order_relaxed) >> 8;
    }
    [[nodiscard]] std::int64_t root() const noexcept {
        return scaleAndRoot_.load(std::memory_order_relaxed) & 0xFF;
    }
    [[nodiscard]] std::int64_t keyChannel() const noexcept {
        return keyChannel_.load(std::memory_order_relaxed);
    }

    // Any thread, the render thread included: one MIDI message from an input. A note-on
    // (velocity above 0) on the key channel makes its note the key; everything else is ignored,
    // note-offs too, so the last key pressed stays in force. True when it set the key.
    bool takeMidi(const std::uint8_t* bytes, std::size_t length) noexcept;
    // Any thread: whether takeMidi would take the message as a key.
    [[nodiscard]] bool isKey(const std::uint8_t* bytes, std::size_t length) const noexcept;
    // Any thread: the key in force, 0-127 (middle C until a key arrives).
    [[nodiscard]] std::uint8_t key() const noexcept { return key_.load(std::memory_order_relaxed); }

    // Render thread: the note as the mode, the scale and the key move it.
    [[nodiscard]] std::uint8_t transpose(std::uint8_t note) const noexcept;

private:
    std::array<ScaleSteps, 15> steps_{};
    std::atomic<std::uint8_t> mode_{static_cast<std::uint8_t>(TransposeMode::off)};
    std::atomic<std::uint16_t> scaleAndRoot_{0}; // scale index in the high byte, root in the low
    std::atomic<std::uint8_t> keyChannel_{0};
    std::atomic<std::uint8_t> key_{kTransposeReferenceKey};
};

} // namespace wendlethorn::sequencer
