// The soak's control thread: random knob moves, grid edits, state and preset loads, tempo
// changes and play/stop, as a user and a host would make them while the pipeline renders.
#pragma once

#include "instrument/WendlethornInstrumentAudioUnit.h"
#include "sequencer/WendlethornSequencerAudioUnit.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <random>
#include <string>

namespace wendlethorn::soak {

class SoakControl {
public:
    // presetFolder: a private folder for user preset files (created and emptied by the caller).
    SoakControl(std::shared_ptr<sequencer::WendlethornSequencerAudioUnit> sequencer,
                std::shared_ptr<instrument::WendlethornInstrumentAudioUnit> instrument,
                std::filesystem::path presetFolder, std::uint64_t seed);

    // Main thread: one random action. Returns what went wrong, or an empty string.
    [[nodiscard]] std::string step();

    [[nodiscard]] std::int64_t actions() const noexcept { return actions_; }

private:
    std::string moveKnob();
    void editGrid();
    void changeSettings();
    std::string loadState();
    std::string loadPreset();
    std::string userPresetRoundTrip();
    void changeTempo();
    void playOrStop();

    std::shared_ptr<sequencer::WendlethornSequencerAudioUnit> sequencer_;
    std::shared_ptr<instrument::WendlethornInstrumentAudioUnit> instrument_;
    std::filesystem::path presetFolder_;
    std::mt19937_64 rng_;
    std::int64_t actions_ = 0;
};

} // namespace wendlethorn::soak
