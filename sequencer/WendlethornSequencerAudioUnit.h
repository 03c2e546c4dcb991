// The sequencer engine as a MIDI-processor plug-in: busses, MIDI output, host transport,
// render entry, saved state and presets.
#pragma once

#include "plugin/AUAudioUnit.h"
#include "sequencer/SongPositionCatchUp.h"
#include "sequencer/WendlethornSequencerKernel.h"

#include <memory>
#include <optional>

namespace wendlethorn::sequencer {

// The in-process identity the desktop program registers the sequencer under.
inline constexpr plugin::AudioComponentDescription kSequencerComponentDescription{
    plugin::fourCharCode("aumi"), plugin::fourCharCode("WnkI"), plugin::fourCharCode("hm*r"), 0, 0};
inline constexpr const char* kSequencerComponentName =
    "Hollowmere: Wendlethorn Sequencer (In-Process)";
inline constexpr std::uint32_t kSequencerComponentVersion = 0x10000;
inline constexpr const char* kSequencerMIDIOutputName = "Wendlethorn";

// The host's timeline callbacks, shared with the render closure. Written when render resources
// are allocated or released, read on the render thread.
struct ContextHolder {
    plugin::AUHostMusicalContextBlock musicalContext;
    plugin::AUHostTransportStateBlock transportState;
};

// Where the engine's MIDI goes, shared with the render closure. eventBlock is written while
// not rendering; baseSampleTime by the render closure at the start of each call.
struct MIDIOutHolder {
    plugin::AUMIDIOutputEventBlock eventBlock;
    std::int64_t baseSampleTime = 0; // sample time of the current call's first frame
};

class WendlethornSequencerAudioUnit : public plugin::AUAudioUnit {
public:
    // Main thread. Fails with the bus's error; the standard 44.1 kHz stereo format always works.
    [[nodiscard]] static plugin::Result<std::shared_ptr<WendlethornSequencerAudioUnit>> create(
        const plugin::AudioComponentDescription& description = kSequencerComponentDescription,
        plugin::AudioComponentInstantiationOptions options = plugin::kInstantiationLoadInProcess);

    std::shared_ptr<plugin::AUAudioUnitBusArray> outputBusses() override;
    [[nodiscard]] std::vector<std::string> MIDIOutputNames() const override;
    [[nodiscard]] plugin::AUMIDIOutputEventBlock MIDIOutputEventBlock() const override;
    void setMIDIOutputEventBlock(plugin::AUMIDIOutputEventBlock block) override;
    [[nodiscard]] plugin::AUAudioFrameCount maximumFramesToRender() const override;
    void setMaximumFramesToRender(plugin::AUAudioFrameCount frames) override;

    [[nodiscard]] plugin::Result<void> allocateRenderResources() override;
    void deallocateRenderResources() override;
    [[nodiscard]] plugin::AUInternalRenderBlock internalRenderBlock() override;

    [[nodiscard]] plugin::StateDictionary fullState() const override;
    void setFullState(const std::optional<plugin::StateDictionary>& state) override;
    [[nodiscard]] plugin::StateDictionary fullStateForDocument() const override;
    void setFullStateForDocument(const std::optional<plugin::StateDictionary>& state) override;

    [[nodiscard]] std::vector<plugin::AUAudioUnitPreset> factoryPresets() const override;
    [[nodiscard]] bool supportsUserPresets() const override { return true; }
    [[nodiscard]] std::optional<plugin::AUAudioUnitPreset> currentPreset() const override;
    void setCurrentPreset(const std::optional<plugin::AUAudioUnitPreset>& preset) override;

    // For the editors (main thread): forwarded to the engine.
    [[nodiscard]] NodeInfo nodeInfo(std::int64_t row, std::int64_t col) const noexcept {
        return kernel->nodeInfo(row, col);
    }
    void toggleNode(std::int64_t row, std::int64_t col) noexcept { kernel->toggleNode(row, col); }
    void ensureNodeDefaults(std::int64_t row, std::int64_t col) noexcept {
        kernel->ensureNodeDefaults(row, col);
    }
    void fillScale(std::int64_t scaleIndex, std::int64_t root, std::int64_t octave,
                   std::int64_t direction,
                   std::optional<std::span<const NodeCoord>> selection = std::nullopt) noexcept {
        kernel->fillScale(scaleIndex, root, octave, direction, selection);
    }

    // For the host (main thread): the internal clock's play state and tempo in BPM, read by the
    // render thread at its next call. The caller rounds and clamps the tempo.
    void setPlaying(bool playing) noexcept { kernel->setPlaying(playing); }
    [[nodiscard]] bool isPlaying() const noexcept { return kernel->isPlaying(); }
    void setTempo(double bpm) noexcept { kernel->setTempo(bpm); }

    // The MIDI channel of everything the pattern sends, 1-16 (any thread; see the engine's
    // setOutputChannel).
    void setOutputChannel(std::int64_t channel) noexcept { kernel->setOutputChannel(channel); }
    [[nodiscard]] std::int64_t outputChannel() const noexcept {
        return kernel->midiOutputChannel();
    }

    // Transposing the pattern from a MIDI input (any thread): the mode (TransposeMode 0-2), the
    // scale (scale table index, root 0-11 with 0 = C) for the in-scale mode, and the channel
    // 1-16 the keys are taken from. Values out of range change nothing.
    void setTransposeMode(std::int64_t mode) noexcept { kernel->transposer.setMode(mode); }
    void setTransposeScale(std::int64_t scaleIndex, std::int64_t root) noexcept {
        kernel->transposer.setScale(scaleIndex, root);
    }
    void setTransposeChannel(std::int64_t channel) noexcept {
        kernel->transposer.setKeyChannel(channel - 1);
    }
    // The entry for a MIDI input: hand it every message that arrives (any thread, the render
    // thread included; never allocates or locks). A note-on on the transpose channel becomes
    // the key; the notes fired from then on are moved by it. For the key to act from its own
    // frame, feed it between the render calls around that frame (before the call that
    // renders it).
    bool takeTransposeKey(const std::uint8_t* bytes, std::size_t length) noexcept {
        return kernel->transposer.takeMidi(bytes, length);
    }

    // For a host that starts the pattern itself (render thread, between render calls; the next
    // render call begins at `sampleTime`): the engine's startAfter or restartAfter, with the
    // notes still sounding ended at `sampleTime`.
    void startAt(std::int64_t sampleTime, std::int64_t waitFrames) noexcept;
    void restartAt(std::int64_t sampleTime, std::int64_t waitFrames) noexcept;

    // Shared with the render closure; the editors and the host reach the engine through it.
    const std::shared_ptr<WendlethornSequencerKernel> kernel;
    const std::shared_ptr<ContextHolder> contextHolder;
    const std::shared_ptr<MIDIOutHolder> midiHolder;
    // Catches a locked pattern up to the song position a followed clock jumps to.
    const std::shared_ptr<SongPositionCatchUp> catchUp;
    std::shared_ptr<plugin::AUAudioUnitBus> outputBus;
    std::shared_ptr<plugin::AUAudioUnitBusArray> _outputBusses;
    plugin::AUAudioFrameCount maxFrames = 512;
    plugin::AudioFormat pcmFormat = plugin::AudioFormat::standard(44100.0, 2);
    plugin::AUMIDIOutputEventBlock _midiOutputEventBlock;
    std::optional<plugin::AUAudioUnitPreset> _currentPreset;

private:
    struct Key {
        explicit Key() = default;
    };

public:
    // Use create().
    WendlethornSequencerAudioUnit(Key, const plugin::AudioComponentDescription& description,
                                  plugin::AudioComponentInstantiationOptions options);
};

} // namespace wendlethorn::sequencer
