// Everything a render without an audio device needs: the instrument at a sample rate and block
// size, the sequencer wired into its render cycle, and an engine that pulls it block by block.
#pragma once

#include "host/core/OfflineEngine.h"
#include "host/core/WendlethornDriver.h"
#include "instrument/WendlethornInstrumentAudioUnit.h"
#include "plugin/Error.h"
#include "sequencer/WendlethornSequencerAudioUnit.h"

#include <memory>
#include <optional>
#include <string>

namespace wendlethorn::host {

// Main thread. The offline renderer, the benchmarks, the soak program and the fuzz harnesses
// bring the two plug-ins up the same way: create (or take) both, set the instrument's format and
// block size, allocate its render resources, configure the driver, make the engine.
class OfflinePipeline {
public:
    // The step that failed, with the plug-in's reason.
    enum class Step { create, format, allocate, connect };
    struct Failure {
        Step step;
        std::string reason;
    };

    // Both plug-ins made directly (no registry); an error when either cannot be created.
    [[nodiscard]] static plugin::Result<std::unique_ptr<OfflinePipeline>> create();
    OfflinePipeline(std::shared_ptr<sequencer::WendlethornSequencerAudioUnit> sequencer,
                    std::shared_ptr<instrument::WendlethornInstrumentAudioUnit> instrument);
    OfflinePipeline(const OfflinePipeline&) = delete;
    OfflinePipeline& operator=(const OfflinePipeline&) = delete;

    // Stereo at `sampleRate` Hz, at most `blockSize` frames per render call; then the driver and
    // the engine. Nothing on success; the failed step otherwise (the engine then is not made).
    [[nodiscard]] std::optional<Failure> prepare(double sampleRate,
                                                 plugin::AUAudioFrameCount blockSize);

    // The engine, once prepare() has succeeded.
    [[nodiscard]] OfflineEngine& engine() { return *engine_; }
    // The driver, for what is set before prepare() (its MIDI tap) or changed after it.
    [[nodiscard]] WendlethornDriver& driver() noexcept { return driver_; }

    const std::shared_ptr<sequencer::WendlethornSequencerAudioUnit> sequencer;
    const std::shared_ptr<instrument::WendlethornInstrumentAudioUnit> instrument;

private:
    WendlethornDriver driver_;
    std::optional<OfflineEngine> engine_;
};

} // namespace wendlethorn::host
