// The instrument engine as a music-device plug-in: eight parameters, MIDI in through the
// render call's events (split sample-accurately), saved state and presets.
#pragma once

#include "instrument/WendlethornInstrumentKernel.h"
#include "plugin/AUAudioUnit.h"

#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>

namespace wendlethorn::instrument {

// The in-process identity the desktop program registers the instrument under.
inline constexpr plugin::AudioComponentDescription kInstrumentComponentDescription{
    plugin::fourCharCode("aumu"), plugin::fourCharCode("WnsI"), plugin::fourCharCode("hm*r"), 0, 0};
inline constexpr const char* kInstrumentComponentName =
    "Hollowmere: Wendlethorn Instrument (In-Process)";
inline constexpr std::uint32_t kInstrumentComponentVersion = 0x10000;

// Saved-state key of the knob values (a dictionary from identifier to number).
inline constexpr const char* kInstrumentParamsKey = "wendlethornInstrumentParams";

// Renders frameCount frames into left/right, applying events in list order: parameter events
// set a knob at once (without splitting the block); MIDI events split the block at their frame
// (events before the block act at the current position, events past it after the last frame).
// blockStart is the sample time of the block's first frame. Render thread.
void renderWithEvents(WendlethornInstrumentKernel& kernel, float* left, float* right,
                      std::int64_t blockStart, std::int64_t frameCount,
                      std::span<const plugin::AURenderEvent> events) noexcept;

class WendlethornInstrumentAudioUnit : public plugin::AUAudioUnit {
public:
    // Main thread. Fails with the bus's error; the standard 44.1 kHz stereo format always works.
    [[nodiscard]] static plugin::Result<std::shared_ptr<WendlethornInstrumentAudioUnit>> create(
        const plugin::AudioComponentDescription& description = kInstrumentComponentDescription,
        plugin::AudioComponentInstantiationOptions options = plugin::kInstantiationLoadInProcess);

    std::shared_ptr<plugin::AUAudioUnitBusArray> outputBusses() override;
    [[nodiscard]] std::vector<int> channelCapabilities() const override { return {0, 2}; }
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

    // Shared with the render closure.
    const std::shared_ptr<WendlethornInstrumentKernel> kernel;
    std::shared_ptr<plugin::AUAudioUnitBus> outputBus;
    std::shared_ptr<plugin::AUAudioUnitBusArray> _outputBusses;
    plugin::AUAudioFrameCount maxFrames = 512;
    plugin::AudioFormat pcmFormat = plugin::AudioFormat::standard(44100.0, 2);
    std::map<std::string, float> defaultParameterValues;
    std::optional<plugin::AUAudioUnitPreset> _currentPreset;

private:
    [[nodiscard]] plugin::StateDictionary withParameters(plugin::StateDictionary base) const;
    void applyFullState(const plugin::StateDictionary* state);

    struct Key {
        explicit Key() = default;
    };

public:
    // Use create().
    WendlethornInstrumentAudioUnit(Key, const plugin::AudioComponentDescription& description,
                                   plugin::AudioComponentInstantiationOptions options);
};

} // namespace wendlethorn::instrument
