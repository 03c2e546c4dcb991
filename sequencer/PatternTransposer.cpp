// Chromatic and in-scale transposition of the pattern's notes.
#include "sequencer/PatternTransposer.h"

#include <algorithm>

namespace wendlethorn::sequencer {

namespace {

// Moves notes by the distance between a played key and the reference key, in semitones or in scale
// degrees. MIDI input leaves its key in an atomic, the setters leave mode, scale and root in
// others, and transpose reads them for each note and hands them to the stateless transposedNote.
// In scale, a pitch becomes a degree number plus a remainder, the degree is shifted, and the two
// are turned back into a pitch. The scales are copied into fixed arrays at construction, so
// transposing a note allocates nothing.
constexpr std::int64_t kOctave = 12;

// C++ division rounds towards zero, which would put pitches just below the root into the root's
// own octave: -1 / 12 is 0, but the octave wanted is -1. An exact -12 / 12 stays -1.
[[nodiscard]] std::int64_t floorDiv(std::int64_t a, std::int64_t b) noexcept {
    const std::int64_t q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// A pitch's degree in the scale from root, and its distance in semitones above that degree's
// note (0 on the scale).
struct Degree {
    std::int64_t index = 0;
    std::int64_t rest = 0;
};

// With the major steps 0 2 4 5 7 9 11 and root 2, pitch 0 lies at -2: octave -1, pitch class 10,
// step 5. That gives index -7 + 5 = -2 and rest 10 - 9 = 1.
[[nodiscard]] Degree degreeOf(std::int64_t pitch, const ScaleSteps& scale,
                              std::int64_t root) noexcept {
    const std::int64_t fromRoot = pitch - root;
    const std::int64_t octave = floorDiv(fromRoot, kOctave);
    const std::int64_t pitchClass = fromRoot - octave * kOctave;
    std::int64_t step = 0;
    // The last interval not above the pitch class wins, which is the nearest one below only while
    // the intervals rise. Step 0 is the fallback, so the first interval should be 0.
    for (std::int64_t i = 1; i < scale.count; ++i) {
        if (scale.intervals[static_cast<std::size_t>(i)] <= pitchClass) {
            step = i;
        }
    }
    return {octave * scale.count + step,
            pitchClass - scale.intervals[static_cast<std::size_t>(step)]};
}

// The inverse of degreeOf once the rest is added. The scale must not be empty, as its count is the
// divisor.
[[nodiscard]] std::int64_t pitchOf(std::int64_t degree, const ScaleSteps& scale,
                                   std::int64_t root) noexcept {
    const std::int64_t octave = floorDiv(degree, scale.count);
    const std::int64_t step = degree - octave * scale.count;
    return root + octave * kOctave + scale.intervals[static_cast<std::size_t>(step)];
}

[[nodiscard]] std::uint8_t clampedNote(std::int64_t note) noexcept {
    return static_cast<std::uint8_t>(std::clamp<std::int64_t>(note, 0, 127));
}

} // namespace

std::uint8_t transposedNote(std::uint8_t note, std::uint8_t key, TransposeMode mode,
                            const ScaleSteps& scale, std::int64_t root) noexcept {
    switch (mode) {
    case TransposeMode::chromatic:
        return clampedNote(std::int64_t{note} + key - kTransposeReferenceKey);
    case TransposeMode::inScale: {
        // Must come before the degree arithmetic, which would divide by a count of 0.
        if (scale.count == 0) {
            return note;
        }
        // In C major with root 0, key 57 has index 33 and key 60 has 35, so the shift is -2. Note
        // 62, index 36, then moves to index 34, which is 59.
        const std::int64_t shift =
            degreeOf(key, scale, root).index - degreeOf(kTransposeReferenceKey, scale, root).index;
        const Degree degree = degreeOf(note, scale, root);
        return clampedNote(pitchOf(degree.index + shift, scale, root) + degree.rest);
    }
    case TransposeMode::off:
        break;
    }
    return note;
}

PatternTransposer::PatternTransposer() {
    // Scales that the table lacks keep a count of 0, and transposedNote leaves notes alone for
    // those.
    const std::span<const Scale> table = scales();
    for (std::size_t i = 0; i < steps_.size() && i < table.size(); ++i) {
        ScaleSteps& s = steps_[i];
        for (const std::int64_t interval : table[i].intervals) {
            if (s.count < s.intervals.size()) {
                s.intervals[s.count++] = static_cast<std::int8_t>(interval);
            }
        }
    }
}

void PatternTransposer::setMode(std::int64_t mode) noexcept {
    if (mode >= 0 && mode < kTransposeModeCount) {
        mode_.store(static_cast<std::uint8_t>(mode), std::memory_order_relaxed);
    }
}

void PatternTransposer::setScale(std::int64_t scaleIndex, std::int64_t root) noexcept {
    if (scaleIndex < 0 || scaleIndex >= static_cast<std::int64_t>(steps_.size()) || root < 0 ||
        root >= kOctave) {
        return;
    }
    // Both go into one atomic so that a render never pairs a new scale with the old root. Scale 3
    // with root 7 is stored as 775. The range test above also keeps the index within steps_.
    scaleAndRoot_.store(static_cast<std::uint16_t>((scaleIndex << 8) | root),
                        std::memory_order_relaxed);
}

void PatternTransposer::setKeyChannel(std::int64_t channel) noexcept {
    if (channel >= 0 && channel < kMidiChannelCount) {
        keyChannel_.store(static_cast<std::uint8_t>(channel), std::memory_order_relaxed);
    }
}

bool PatternTransposer::isKey(const std::uint8_t* bytes, std::size_t length) const noexcept {
    return bytes != nullptr && length == 3 && (bytes[0] & 0xF0) == 0x90 && bytes[1] <= 127 &&
           bytes[2] > 0 && bytes[2] <= 127 &&
           (bytes[0] & 0x0F) == keyChannel_.load(std::memory_order_relaxed);
}

bool PatternTransposer::takeMidi(const std::uint8_t* bytes, std::size_t length) noexcept {
    if (!isKey(bytes, length)) {
        return false;
    }
    // Stored whatever the mode is, so a key played while transposition is off takes effect once it
    // is switched on.
    key_.store(bytes[1], std::memory_order_relaxed);
    return true;
}

std::uint8_t PatternTransposer::transpose(std::uint8_t note) const noexcept {
    // Read once, so that the test and the call below see the same mode even if another thread
    // changes it in between.
    const TransposeMode m = mode();
    if (m == TransposeMode::off) {
        return note;
    }
    const auto packed = scaleAndRoot_.load(std::memory_order_relaxed);
    return transposedNote(note, key(), m, steps_[static_cast<std::size_t>(packed >> 8)],
                          packed & 0xFF);
}

} // namespace wendlethorn::sequencer
