// What a recording sounds like, for tests of the synth's output: where sound begins, the
// strength of one frequency, and which of twelve neighbouring pitches is loudest.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <numbers>
#include <vector>

namespace wendlethorn::test {

// The first sample from `from` on that is not exactly zero, or -1.
[[nodiscard]] inline std::int64_t firstSound(const std::vector<float>& samples,
                                             std::size_t from = 0) {
    for (std::size_t i = from; i < samples.size(); ++i) {
        if (samples[i] != 0.0F) {
            return static_cast<std::int64_t>(i);
        }
    }
    return -1;
}

// The magnitude of one frequency (Hz) over n samples from `from` at a rate: one DFT bin,
// Hann-windowed.
[[nodiscard]] inline double magnitudeAt(const std::vector<float>& s, std::size_t from,
                                        std::size_t n, double hz, double rate) {
    double re = 0.0;
    double im = 0.0;
    for (std::size_t i = 0; i < n && from + i < s.size(); ++i) {
        const double w = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(i) /
                                              static_cast<double>(n - 1));
        const double phase = 2.0 * std::numbers::pi * hz * static_cast<double>(i) / rate;
        re += w * s[from + i] * std::cos(phase);
        im -= w * s[from + i] * std::sin(phase);
    }
    return std::hypot(re, im);
}

// The equal-tempered frequency of a MIDI note (A4 = 69 = 440 Hz).
[[nodiscard]] inline double noteHz(int note) {
    return 440.0 * std::pow(2.0, (note - 69) / 12.0);
}

// The pitch among the twelve from note - 5 to note + 6 that is loudest over the stretch (an
// octave below or above, where a sub-oscillator or harmonics lie, is not among them).
[[nodiscard]] inline int loudestPitchAround(const std::vector<float>& s, std::size_t from,
                                            std::size_t n, int note, double rate) {
    int best = note;
    double bestMagnitude = -1.0;
    for (int p = note - 5; p <= note + 6; ++p) {
        const double m = magnitudeAt(s, from, n, noteHz(p), rate);
        if (m > bestMagnitude) {
            bestMagnitude = m;
            best = p;
        }
    }
    return best;
}

} // namespace wendlethorn::test
