// Voice allocation, stealing and release.
#include "instrument/InstrumentVoicePool.h"

#include <algorithm>
#include <cmath>

namespace wendlethorn::instrument {

// Hands notes to a fixed set of voices and tracks the order in which they started. noteOn claims a
// voice and appends its index to order; a release only marks the voice, which stays active and
// keeps its slot while it fades. Finished voices linger in order until compactOrder runs, so
// noteOn removes a reused index before appending it, keeping each voice listed once.
InstrumentVoicePool::InstrumentVoicePool(double sampleRate) {
    for (std::size_t i = 0; i < kVoiceCount; ++i) {
        voices[i].rngState = voiceSeed(i);
        voices[i].prepare(sampleRate);
    }
}

void InstrumentVoicePool::noteOn(std::uint8_t channel, std::uint8_t note, std::uint8_t velocity,
                                 const EnvelopeTimes& envelope) noexcept {
    // Equal temperament around note 69 at 440 Hz: note 81 gives 880 Hz. Squaring the level makes
    // soft notes softer: velocity 64 gives about 0.504, then a gain of about 0.254.
    const double frequency = 440.0 * std::pow(2.0, (static_cast<double>(note) - 69.0) / 12.0);
    const float level = static_cast<float>(velocity) / 127.0f;
    const float gain = level * level;

    std::int64_t chosen = -1;
    for (std::size_t i = 0; i < kVoiceCount; ++i) {
        if (!voices[i].active) {
            chosen = static_cast<std::int64_t>(i);
            break;
        }
    }
    if (chosen < 0) {
        // With every voice active but nothing recorded in order, voice 0 is taken, so front is not
        // read from an empty list.
        if (order.empty()) {
            chosen = 0;
        } else {
            chosen = order.front();
            order.popFront();
        }
    }
    // The chosen voice starts anew: any entry it still has goes.
    order.remove(chosen);

    SquareVoice& voice = voices[static_cast<std::size_t>(chosen)];
    voice.channel = channel;
    voice.note = note;
    voice.start(frequency, gain, envelope.attack, envelope.decay, envelope.sustain,
                envelope.release);
    voice.applyModulation(modulation);
    voice.randomizeStereoDelay(modulation.stereoDelayMax);
    order.pushBack(chosen);
}

void InstrumentVoicePool::releaseMatching(std::uint8_t channel, std::uint8_t note) noexcept {
    for (auto& v : voices) {
        if (v.active && !v.releasing && v.channel == channel && v.note == note) {
            v.releasing = true;
        }
    }
}

void InstrumentVoicePool::releaseAll() noexcept {
    for (auto& v : voices) {
        if (v.active && !v.releasing) {
            v.releasing = true;
        }
    }
}

void InstrumentVoicePool::compactOrder() noexcept {
    order.removeIf([this](std::int64_t i) {
        // The range tests come first because the index is then used on voices.
        return i < 0 || i >= static_cast<std::int64_t>(kVoiceCount) ||
               !voices[static_cast<std::size_t>(i)].active;
    });
}

void InstrumentVoicePool::render(float* left, float* right, std::int64_t frameCount) noexcept {
    renderer(voices, left, right, frameCount, *scratch);
}

void InstrumentVoicePool::silence() noexcept {
    for (auto& v : voices) {
        v.active = false;
    }
    order.clear();
}

} // namespace wendlethorn::instrument
