// The program's audio pieces wired for a test.
#include "EngineStudio.h"

namespace wendlethorn::test {

// Each step that reports a failure ends the wiring with its own message, so later steps run only
// on what has already succeeded.
testing::AssertionResult EngineStudio::wireEngine(std::shared_ptr<host::RenderCycleClient> client,
                                                  std::shared_ptr<host::PatternCueSource> cues,
                                                  plugin::AUMIDIOutputEventBlock midiTap) {
    engine.attachNode(instrument);
    if (!engine.connectToMainMixer(instrument).ok()) {
        return testing::AssertionFailure() << "connect";
    }
    // Added before start(), so the client is in place when the engine begins; a null client is
    // skipped.
    if (client && !engine.addRenderCycleClient(std::move(client))) {
        return testing::AssertionFailure() << "the engine refused the cycle client";
    }
    if (auto started = engine.start(); !started) {
        return testing::AssertionFailure() << started.error().description();
    }
    transport->install(*sequencer);
    driver = std::make_unique<host::WendlethornDriver>(sequencer, instrument);
    // A given tap takes the place of the engine's block, so it must forward events itself, as
    // SentMidiLog::wrap() does.
    driver->midiTap = midiTap ? std::move(midiTap) : engine.midiOutputBlock();
    driver->hostTransport = transport;
    driver->cueSource = std::move(cues);
    if (auto configured = driver->configure(); !configured) {
        return testing::AssertionFailure() << configured.error().description();
    }
    return testing::AssertionSuccess();
}

EngineStudio::~EngineStudio() {
    // Members are destroyed in reverse order of declaration, so without this the driver would go
    // first, with the engine not yet stopped.
    engine.stop();
    driver.reset();
}

} // namespace wendlethorn::test
