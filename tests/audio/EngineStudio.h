// The program's audio pieces as the program wires them, for tests on a JACK server: both
// plug-ins, the engine playing the instrument, the host transport on the sequencer and the
// render driver.
#pragma once

#include "host/audio/AudioEngine.h"
#include "host/core/HostTransport.h"
#include "host/core/PatternCueSource.h"
#include "host/core/RenderCycleClient.h"
#include "host/core/WendlethornDriver.h"

#include <gtest/gtest.h>

#include <memory>

namespace wendlethorn::test {

struct EngineStudio {
    std::shared_ptr<sequencer::WendlethornSequencerAudioUnit> sequencer =
        sequencer::WendlethornSequencerAudioUnit::create().value();
    std::shared_ptr<instrument::WendlethornInstrumentAudioUnit> instrument =
        instrument::WendlethornInstrumentAudioUnit::create().value();
    host::AudioEngine engine;
    std::shared_ptr<host::HostTransport> transport =
        std::make_shared<host::HostTransport>(engine, sequencer->kernel);
    std::unique_ptr<host::WendlethornDriver> driver;

    // Starts the engine (with the cycle client, when given) and configures the driver, whose
    // MIDI tap is midiTap (the engine's MIDI output when empty) and whose cue source is cues.
    [[nodiscard]] testing::AssertionResult
    wireEngine(std::shared_ptr<host::RenderCycleClient> client = nullptr,
               std::shared_ptr<host::PatternCueSource> cues = nullptr,
               plugin::AUMIDIOutputEventBlock midiTap = nullptr);

    EngineStudio() = default;
    EngineStudio(const EngineStudio&) = delete;
    EngineStudio& operator=(const EngineStudio&) = delete;
    // The engine stops before the driver goes. A studio with members of its own that the render
    // thread writes stops the engine in its own destructor, before they go.
    virtual ~EngineStudio();
};

} // namespace wendlethorn::test
