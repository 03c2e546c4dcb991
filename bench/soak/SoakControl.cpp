// The soak's control thread.
#include "SoakControl.h"

#include "presets/UserPresetFiles.h"
#include "presets/WendlethornFactory.h"
#include "sequencer/Tempo.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace wendlethorn::soak {

using plugin::AUAudioUnitPreset;
using sequencer::NodeCoord;

// Both plug-ins are held by shared pointer and are the same objects the render thread is playing,
// so the actions below land between or during render blocks. The one generator, seeded here,
// serves the choice of action and the values inside it: adding or removing a draw in one action
// shifts the choices of the later ones for the same seed.
SoakControl::SoakControl(std::shared_ptr<sequencer::WendlethornSequencerAudioUnit> sequencer,
                         std::shared_ptr<instrument::WendlethornInstrumentAudioUnit> instrument,
                         std::filesystem::path presetFolder, std::uint64_t seed)
    : sequencer_(std::move(sequencer)), instrument_(std::move(instrument)),
      presetFolder_(std::move(presetFolder)), rng_(seed) {}

// Picks the action by weight out of 100 draws: 2 load a state, 2 a factory preset, 1 makes a user
// preset round trip, 2 change the tempo, 1 plays or stops, 2 change settings. The other 90 are
// split evenly between knob moves and grid edits, so the costly loads and file writes stay rare.
// The count rises before the action runs and so includes actions that fail.
std::string SoakControl::step() {
    ++actions_;
    switch (std::uniform_int_distribution<int>(0, 99)(rng_)) {
    case 0:
    case 1:
        return loadState();
    case 2:
    case 3:
        return loadPreset();
    case 4:
        return userPresetRoundTrip();
    case 5:
    case 6:
        changeTempo();
        return {};
    case 7:
        playOrStop();
        return {};
    case 8:
    case 9:
        changeSettings();
        return {};
    default:
        if (rng_() % 2 == 0) {
            return moveKnob();
        }
        editGrid();
        return {};
    }
}

// Addresses 0 to 7 must exist in the instrument's parameter tree. A missing one is reported as a
// failure, not skipped.
std::string SoakControl::moveKnob() {
    const auto address = static_cast<plugin::AUParameterAddress>(rng_() % 8);
    auto* parameter = instrument_->parameterTree()->parameterWithAddress(address);
    if (!parameter) {
        return "the instrument has no parameter at address " + std::to_string(address);
    }
    parameter->setValue(std::uniform_real_distribution<float>(0.0F, 1.0F)(rng_));
    return {};
}

// Edits the kernel directly, on one to six nodes of the 8 x 8 grid. Nodes are drawn independently,
// so the same one may occur twice in a list.
void SoakControl::editGrid() {
    auto& k = *sequencer_->kernel;
    std::vector<NodeCoord> nodes;
    const int count = std::uniform_int_distribution<int>(1, 6)(rng_);
    for (int i = 0; i < count; ++i) {
        nodes.push_back(
            {static_cast<std::int64_t>(rng_() % 8), static_cast<std::int64_t>(rng_() % 8)});
    }
    const auto value = [this](std::int64_t lo, std::int64_t hi) {
        return std::uniform_int_distribution<std::int64_t>(lo, hi)(rng_);
    };
    // Draws 0 to 9, so the default branch is the 9 alone. Enabling is true three times in four and
    // bypassing once in six, which leans towards nodes that stay active.
    switch (rng_() % 10) {
    case 0:
        k.setEnabled(rng_() % 4 != 0, nodes);
        break;
    case 1:
        k.setBypassed(rng_() % 6 == 0, nodes);
        break;
    case 2:
        k.setDirection(value(0, 8), nodes);
        break;
    case 3:
        k.setSpeed(value(0, 8), nodes);
        break;
    case 4:
        k.setSpawnFrequency(value(0, 8), nodes);
        break;
    case 5:
        k.setSpawnDirection(value(0, 8), nodes);
        break;
    case 6:
        k.setDrop(value(0, 60), nodes);
        break;
    case 7:
        k.setVelocity(value(1, 127), nodes);
        break;
    case 8:
        k.setNoteName(value(0, 11), nodes);
        break;
    default:
        // Takes no node list: the nodes drawn above go unused in this case.
        k.fillScale(value(0, 14), value(0, 11), value(1, 6), value(0, 7));
        break;
    }
}

// The cursor limit is drawn from 1 and so is never 0, while the spawn limit may be 0.
void SoakControl::changeSettings() {
    auto& k = *sequencer_->kernel;
    k.setCursorLimit(std::uniform_int_distribution<std::int64_t>(1, 16)(rng_));
    k.setSpawnLimit(std::uniform_int_distribution<std::int64_t>(0, 4)(rng_));
    k.setSpawnSteal(rng_() % 2 == 0);
    k.setBypassWall(rng_() % 2 == 0);
}

std::string SoakControl::loadState() {
    // A state saved a moment ago, or a factory entry's, given straight to the plug-ins as a
    // host restoring its document does.
    const auto& entries = presets::WendlethornFactory::entries();
    // Drawn before the branch, so it uses up a number even when the plug-ins get their own state
    // back. The factory list must not be empty, as the remainder by zero is undefined.
    const auto& entry = entries[rng_() % entries.size()];
    if (rng_() % 2 == 0) {
        sequencer_->setFullState(sequencer_->fullState());
        instrument_->setFullStateForDocument(instrument_->fullStateForDocument());
    } else {
        sequencer_->setFullState(entry.sequencerState);
        instrument_->setFullState(entry.instrumentState);
    }
    return {};
}

// One number serves as the preset number and as the index into the factory entries, so the two
// must run in step. Both plug-ins must then report the preset as current. The tempo is set
// separately, clamped to the sequencer's range.
std::string SoakControl::loadPreset() {
    const auto& entries = presets::WendlethornFactory::entries();
    const auto number = static_cast<std::int64_t>(rng_() % entries.size());
    const AUAudioUnitPreset preset{number, entries[static_cast<std::size_t>(number)].name};
    sequencer_->setCurrentPreset(preset);
    instrument_->setCurrentPreset(preset);
    if (sequencer_->currentPreset() != preset || instrument_->currentPreset() != preset) {
        return "factory preset " + std::to_string(number) + " was not selected";
    }
    sequencer_->setTempo(std::clamp(entries[static_cast<std::size_t>(number)].tempo,
                                    sequencer::kMinimumTempo, sequencer::kMaximumTempo));
    return {};
}

std::string SoakControl::userPresetRoundTrip() {
    // Save the current setting as a user preset, then load it back, as the preset menu does.
    const std::string name = "Soak " + std::to_string(rng_() % 4);
    // Only four names occur, so later rounds save again under a name used before.
    const presets::Entry entry{name, sequencer_->kernel->tempo(), sequencer_->fullState(),
                               instrument_->fullState()};
    auto saved = presets::saveUserPreset(entry, presetFolder_);
    if (!saved) {
        return "saving a user preset failed: " + saved.error().message;
    }
    auto loaded = presets::loadUserPreset(saved.value());
    if (!loaded) {
        return "loading a saved user preset failed: " + loaded.error().message;
    }
    if (loaded.value().name != name) {
        return "a user preset came back under another name";
    }
    // Goes to the kernel itself, where loadState goes through setFullState, so both ways in are
    // exercised. Only the name was compared; the states are applied unchecked.
    sequencer_->kernel->applyState(&loaded.value().sequencerState);
    instrument_->setFullState(loaded.value().instrumentState);
    return {};
}

// Gives whole tempos only (87.4 becomes 87); loadPreset passes on the entry's tempo without
// rounding.
void SoakControl::changeTempo() {
    sequencer_->setTempo(std::round(std::uniform_real_distribution<double>(
        sequencer::kMinimumTempo, sequencer::kMaximumTempo)(rng_)));
}

// A stopped sequencer is started without a draw, because || skips its right side; a draw is made
// only while it plays.
void SoakControl::playOrStop() {
    // Mostly playing: a stop is brief.
    sequencer_->setPlaying(!sequencer_->isPlaying() || rng_() % 4 == 0);
}

} // namespace wendlethorn::soak
