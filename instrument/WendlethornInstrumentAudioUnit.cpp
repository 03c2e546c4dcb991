// The instrument plug-in.
#include "instrument/WendlethornInstrumentAudioUnit.h"

#include "instrument/DenormalGuard.h"
#include "presets/PresetSelection.h"

#include <algorithm>

namespace wendlethorn::instrument {

using namespace wendlethorn::plugin;

// Connects a shared kernel to a plug-in host: rendering, parameters, saved state and presets all
// end in calls on that one kernel or on the parameter tree in front of it. A block's events are
// walked in list order, and the audio is cut at each MIDI message so that the message lands on its
// frame, while knob events cause no cut. The unit comes from create, which adds the bus and the
// tree after construction; allocateRenderResources then sizes the kernel before rendering. Saved
// state and presets share applyFullState, which writes through the tree.
void renderWithEvents(WendlethornInstrumentKernel& kernel, float* left, float* right,
                      std::int64_t blockStart, std::int64_t frameCount,
                      std::span<const AURenderEvent> events) noexcept {
    // Every host's render call passes here (the desktop program's audio callback, the LV2
    // run, the offline renderer): note starts and renders alike run without subnormals.
    const DenormalGuard noSubnormals;
    // Frames already rendered, which only grows and stays within 0 and frameCount. A knob event
    // applies from here: with a message at frame 100 and a knob change at 300, the change is heard
    // from frame 100.
    std::int64_t done = 0;
    for (const AURenderEvent& e : events) {
        switch (e.eventType) {
        case AURenderEventType::parameter:
        case AURenderEventType::parameterRamp:
            // A ramp jumps to its end value; the value holds from the unrendered stretch on.
            (void)kernel.setKnob(e.parameterAddress, e.value);
            break;
        case AURenderEventType::midi: {
            // The frame offset, computed without overflow for any pair of sample times.
            std::int64_t end = done;
            // An event timed at or before the block start keeps end at done, so it takes effect at
            // once, with no frames rendered first.
            if (e.eventSampleTime > blockStart) {
                // With blockStart 1000 and frameCount 512, a time of 1100 gives frame 100, and
                // 1600 gives 600, which is cut to 512. The max with done keeps an event that is
                // listed late from moving back over frames already rendered.
                const std::uint64_t offset = static_cast<std::uint64_t>(e.eventSampleTime) -
                                             static_cast<std::uint64_t>(blockStart);
                end = offset >= static_cast<std::uint64_t>(frameCount)
                          ? frameCount
                          : std::max(static_cast<std::int64_t>(offset), done);
            }
            // Several messages on one frame, such as a chord, render the stretch before them once;
            // the later ones find end equal to done.
            if (end > done) {
                kernel.render(left + done, right + done, end - done);
                done = end;
            }
            // Handled after the frames before it, so the message shapes only what follows. One cut
            // to frameCount is first heard in the next block.
            kernel.handleMidiMessage(e.data[0], e.data[1], e.data[2]);
            break;
        }
        }
    }
    if (done < frameCount) {
        kernel.render(left + done, right + done, frameCount - done);
    }
}

WendlethornInstrumentAudioUnit::WendlethornInstrumentAudioUnit(
    Key, const AudioComponentDescription& description, AudioComponentInstantiationOptions options)
    : AUAudioUnit(description, options), kernel(std::make_shared<WendlethornInstrumentKernel>()) {}

Result<std::shared_ptr<WendlethornInstrumentAudioUnit>>
WendlethornInstrumentAudioUnit::create(const AudioComponentDescription& description,
                                       AudioComponentInstantiationOptions options) {
    // Held by a shared_ptr from the start, because the tree callbacks below need a weak_ptr to the
    // unit.
    auto unit = std::make_shared<WendlethornInstrumentAudioUnit>(Key{}, description, options);
    auto bus = AUAudioUnitBus::create(unit->pcmFormat);
    if (!bus) {
        return bus.error();
    }
    unit->outputBus = bus.value();

    std::vector<plugin::ParameterInfo> parameters;
    for (const instrument::KnobInfo& p : kParameters) {
        parameters.push_back(
            {std::string(p.identifier), std::string(p.name), p.address, p.minValue, p.maxValue,
             AudioUnitParameterUnit::generic,
             kParameterFlagIsReadable | kParameterFlagIsWritable | kParameterFlagCanRamp,
             p.defaultValue});
    }
    auto tree = ParameterTree::create(std::move(parameters));
    // Recorded while the tree still holds its initial values; applyFullState resets to these.
    for (const auto& parameter : tree->allParameters()) {
        unit->defaultParameterValues[parameter->identifier()] = parameter->storedValue();
    }

    // The unit owns the tree and the tree owns its callbacks, so a shared_ptr captured here would
    // form a cycle and the unit would never be freed.
    const std::weak_ptr<WendlethornInstrumentAudioUnit> weak = unit;
    tree->setImplementorValueObserver([weak](AUParameter& parameter, AUValue value) {
        if (const auto self = weak.lock()) {
            (void)self->kernel->setKnob(parameter.address(), value);
        }
    });
    tree->setImplementorValueProvider([weak](const AUParameter& parameter) -> AUValue {
        const auto self = weak.lock();
        return self ? self->kernel->knob(parameter.address()) : 0.0F;
    });
    unit->setParameterTree(std::move(tree));
    return unit;
}

std::shared_ptr<AUAudioUnitBusArray> WendlethornInstrumentAudioUnit::outputBusses() {
    // Built on first use because outputBus is set by create only after the constructor has run;
    // later calls return the same array.
    if (!_outputBusses) {
        _outputBusses = std::make_shared<AUAudioUnitBusArray>(
            AUAudioUnitBusType::output, std::vector<std::shared_ptr<AUAudioUnitBus>>{outputBus});
    }
    return _outputBusses;
}

AUAudioFrameCount WendlethornInstrumentAudioUnit::maximumFramesToRender() const {
    return maxFrames;
}

void WendlethornInstrumentAudioUnit::setMaximumFramesToRender(AUAudioFrameCount frames) {
    // Only stored here: the kernel gets the new size at the next allocateRenderResources.
    maxFrames = frames;
}

Result<void> WendlethornInstrumentAudioUnit::allocateRenderResources() {
    if (auto r = AUAudioUnit::allocateRenderResources(); !r) {
        return r;
    }
    // The base class has already allocated by now, so a refusal by the kernel has to undo that
    // before the error is returned.
    if (!kernel->allocate(maxFrames, outputBus->format().sampleRate)) {
        AUAudioUnit::deallocateRenderResources();
        return Error{ErrorCode::invalidPropertyValue,
                     "the instrument cannot render at this sample rate or block size"};
    }
    return {};
}

void WendlethornInstrumentAudioUnit::deallocateRenderResources() {
    kernel->deallocate();
    AUAudioUnit::deallocateRenderResources();
}

AUInternalRenderBlock WendlethornInstrumentAudioUnit::internalRenderBlock() {
    // Captures its own shared_ptr to the kernel and not the unit, so a block the host still holds
    // keeps the kernel alive after the unit is gone.
    return [kernel = kernel](AudioUnitRenderActionFlags&, const AudioTimeStamp& timestamp,
                             AUAudioFrameCount frameCount, std::int64_t,
                             AudioBufferList& outputData, std::span<const AURenderEvent> events,
                             const AURenderPullInputBlock*) -> AUAudioUnitStatus {
        float* left = nullptr;
        float* right = nullptr;
        if (outputData.size() >= 2 && outputData[0].data && outputData[1].data) {
            left = outputData[0].data;
            right = outputData[1].data;
        } else if (outputData.size() >= 1 && outputData[0].data) {
            // One buffer gets both channels in turn, so it ends up holding the right one.
            left = right = outputData[0].data;
        } else {
            return kNoError;
        }
        renderWithEvents(*kernel, left, right, truncateSampleTime(timestamp.sampleTime), frameCount,
                         events);
        return kNoError;
    };
}

StateDictionary WendlethornInstrumentAudioUnit::withParameters(StateDictionary base) const {
    // The knobs go into a nested dictionary under one key, by identifier, which leaves the base
    // class's own entries in place.
    StateDictionary params;
    for (const auto& parameter : parameterTree()->allParameters()) {
        params.set(parameter->identifier(), static_cast<double>(parameter->value()));
    }
    base.set(kInstrumentParamsKey, std::move(params));
    return base;
}

StateDictionary WendlethornInstrumentAudioUnit::fullState() const {
    return withParameters(AUAudioUnit::fullState());
}

StateDictionary WendlethornInstrumentAudioUnit::fullStateForDocument() const {
    return withParameters(AUAudioUnit::fullStateForDocument());
}

void WendlethornInstrumentAudioUnit::applyFullState(const StateDictionary* state) {
    const auto& parameters = parameterTree()->allParameters();
    // Every knob returns to its default first, so a state that names only some knobs gives the
    // same result whatever was set before. A null state stops after this step.
    for (const auto& parameter : parameters) {
        if (const auto it = defaultParameterValues.find(parameter->identifier());
            it != defaultParameterValues.end()) {
            parameter->setValue(it->second);
        }
    }
    if (!state) {
        return;
    }
    const StateValue* params = state->find(kInstrumentParamsKey);
    const StateDictionary* values = params ? params->dictionary() : nullptr;
    if (!values) {
        return;
    }
    // Walks the tree rather than the state, so unknown identifiers are ignored, and a missing or
    // non-numeric value leaves the default set above.
    for (const auto& parameter : parameters) {
        if (const StateValue* v = values->find(parameter->identifier())) {
            if (const auto number = v->asNumber()) {
                parameter->setValue(static_cast<float>(*number));
            }
        }
    }
}

void WendlethornInstrumentAudioUnit::setFullState(const std::optional<StateDictionary>& state) {
    applyFullState(state ? &*state : nullptr);
}

void WendlethornInstrumentAudioUnit::setFullStateForDocument(
    const std::optional<StateDictionary>& state) {
    applyFullState(state ? &*state : nullptr);
}

std::vector<AUAudioUnitPreset> WendlethornInstrumentAudioUnit::factoryPresets() const {
    return presets::factoryPresetList();
}

std::optional<AUAudioUnitPreset> WendlethornInstrumentAudioUnit::currentPreset() const {
    return _currentPreset;
}

void WendlethornInstrumentAudioUnit::setCurrentPreset(
    const std::optional<AUAudioUnitPreset>& preset) {
    if (!preset) {
        // Clearing the selection leaves the knobs as they are.
        _currentPreset.reset();
        return;
    }
    const presets::PresetHalf half{
        [this](const AUAudioUnitPreset& user) { return presetStateFor(user); },
        &presets::Entry::instrumentState};
    // The preset becomes current only when selectPreset reports success; otherwise the earlier
    // selection stays.
    if (presets::selectPreset(*preset, half,
                              [this](const StateDictionary& state) { applyFullState(&state); })) {
        _currentPreset = preset;
    }
}

} // namespace wendlethorn::instrument
