// Bring-up of both plug-ins for rendering without an audio device.
#include "host/core/OfflinePipeline.h"

#include <utility>

namespace wendlethorn::host {

// Creates the two units and then, in prepare(), readies them step by step; the first failure ends
// the sequence and names its step. The driver is bound to both units from construction, while the
// engine is made only as the last step.
plugin::Result<std::unique_ptr<OfflinePipeline>> OfflinePipeline::create() {
    auto sequencerUnit = sequencer::WendlethornSequencerAudioUnit::create();
    if (!sequencerUnit) {
        return sequencerUnit.error();
    }
    auto instrumentUnit = instrument::WendlethornInstrumentAudioUnit::create();
    if (!instrumentUnit) {
        return instrumentUnit.error();
    }
    return std::make_unique<OfflinePipeline>(sequencerUnit.value(), instrumentUnit.value());
}

OfflinePipeline::OfflinePipeline(
    std::shared_ptr<sequencer::WendlethornSequencerAudioUnit> sequencerUnit,
    std::shared_ptr<instrument::WendlethornInstrumentAudioUnit> instrumentUnit)
    : sequencer(std::move(sequencerUnit)), instrument(std::move(instrumentUnit)),
      driver_(sequencer, instrument) {}

std::optional<OfflinePipeline::Failure>
OfflinePipeline::prepare(double sampleRate, plugin::AUAudioFrameCount blockSize) {
    if (!(*instrument->outputBusses())[0]->setFormat(
            plugin::AudioFormat::standard(sampleRate, 2))) {
        return Failure{Step::format, "the instrument cannot run at this sample rate"};
    }
    // Set ahead of the allocation, and read again by the engine to size its buffers.
    instrument->setMaximumFramesToRender(blockSize);
    if (auto allocated = instrument->allocateRenderResources(); !allocated) {
        return Failure{Step::allocate, allocated.error().description()};
    }
    if (auto configured = driver_.configure(); !configured) {
        return Failure{Step::connect, configured.error().description()};
    }
    // A repeated successful prepare() replaces the engine, so its sample time starts again at 0.
    engine_.emplace(instrument);
    return std::nullopt;
}

} // namespace wendlethorn::host
