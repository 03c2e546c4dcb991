// The sequencer plug-in.
#include "sequencer/WendlethornSequencerAudioUnit.h"

#include "presets/PresetSelection.h"

#include <algorithm>
#include <cstring>

namespace wendlethorn::sequencer {

using namespace wendlethorn::plugin;

// Connects the sequencer kernel to a plug-in host: it hands over the host's timeline, passes MIDI
// out, and saves and restores the pattern. The host's callbacks are copied into shared holders
// when render resources are allocated, and the render closure reads them from there on each call
// before running the kernel. The closures own the kernel and holders through shared pointers and
// don't refer to the unit itself. State and presets both reach the pattern through the kernel's
// applyState.
WendlethornSequencerAudioUnit::WendlethornSequencerAudioUnit(
    Key, const AudioComponentDescription& description, AudioComponentInstantiationOptions options)
    : AUAudioUnit(description, options), kernel(std::make_shared<WendlethornSequencerKernel>()),
      contextHolder(std::make_shared<ContextHolder>()),
      midiHolder(std::make_shared<MIDIOutHolder>()),
      catchUp(std::make_shared<SongPositionCatchUp>()) {}

// The bus is made first because it can fail; nothing else is wired up until it exists, and its
// error goes straight to the caller.
Result<std::shared_ptr<WendlethornSequencerAudioUnit>>
WendlethornSequencerAudioUnit::create(const AudioComponentDescription& description,
                                      AudioComponentInstantiationOptions options) {
    auto unit = std::make_shared<WendlethornSequencerAudioUnit>(Key{}, description, options);
    auto bus = AUAudioUnitBus::create(unit->pcmFormat);
    if (!bus) {
        return bus.error();
    }
    unit->outputBus = bus.value();
    unit->kernel->checkpoints = &unit->catchUp->checkpoints();
    unit->setParameterTree(ParameterTree::create({}));

    // sendMIDI: frame offsets become absolute sample times of the current render call.
    unit->kernel->midiOut = [holder = unit->midiHolder](std::int64_t frameOffset,
                                                        std::uint8_t status, std::uint8_t data1,
                                                        std::uint8_t data2) {
        // Messages are dropped while the host has given no event block. The closure captures the
        // holder, not the unit, since a unit owning a kernel whose callback owned the unit would
        // never be freed. With a call starting at sample 96000, an offset of 37 is sent as 96037.
        if (!holder->eventBlock) {
            return;
        }
        const std::uint8_t bytes[3] = {status, data1, data2};
        (void)holder->eventBlock(holder->baseSampleTime + frameOffset, 0, 3, bytes);
    };
    return unit;
}

// Built on the first request and kept, so later calls return the same array object.
std::shared_ptr<AUAudioUnitBusArray> WendlethornSequencerAudioUnit::outputBusses() {
    if (!_outputBusses) {
        _outputBusses = std::make_shared<AUAudioUnitBusArray>(
            AUAudioUnitBusType::output, std::vector<std::shared_ptr<AUAudioUnitBus>>{outputBus});
    }
    return _outputBusses;
}

std::vector<std::string> WendlethornSequencerAudioUnit::MIDIOutputNames() const {
    return {kSequencerMIDIOutputName};
}

AUMIDIOutputEventBlock WendlethornSequencerAudioUnit::MIDIOutputEventBlock() const {
    return _midiOutputEventBlock;
}

// The member answers the getter and is copied to the holder again at allocation; the holder's copy
// is the one that sends. The move has to come second, or the member would receive an emptied
// block.
void WendlethornSequencerAudioUnit::setMIDIOutputEventBlock(AUMIDIOutputEventBlock block) {
    _midiOutputEventBlock = block;
    midiHolder->eventBlock = std::move(block);
}

AUAudioFrameCount WendlethornSequencerAudioUnit::maximumFramesToRender() const {
    return maxFrames;
}

void WendlethornSequencerAudioUnit::setMaximumFramesToRender(AUAudioFrameCount frames) {
    maxFrames = frames;
}

// The base class goes first, and if it fails the kernel and holders are left as they were. The
// sample rate is read from the bus here, so a format change takes effect at the next allocation.
Result<void> WendlethornSequencerAudioUnit::allocateRenderResources() {
    if (auto r = AUAudioUnit::allocateRenderResources(); !r) {
        return r;
    }
    kernel->prepare(outputBus->format().sampleRate);
    contextHolder->musicalContext = musicalContextBlock();
    contextHolder->transportState = transportStateBlock();
    // The kernel is told to follow the host only when the host supplied a transport callback.
    kernel->followHostTransport(static_cast<bool>(contextHolder->transportState));
    midiHolder->eventBlock = _midiOutputEventBlock;
    return {};
}

void WendlethornSequencerAudioUnit::deallocateRenderResources() {
    contextHolder->musicalContext = nullptr;
    contextHolder->transportState = nullptr;
    kernel->prepareForRender();
    // The render closure overwrites the tempo only with positive values, so without this the last
    // host's tempo would carry over into the next session.
    kernel->hostTempo = 0.0;
    AUAudioUnit::deallocateRenderResources();
}

AUInternalRenderBlock WendlethornSequencerAudioUnit::internalRenderBlock() {
    return [kernel = kernel, context = contextHolder, midi = midiHolder](
               AudioUnitRenderActionFlags&, const AudioTimeStamp& timestamp,
               AUAudioFrameCount frameCount, std::int64_t, AudioBufferList& outputData,
               std::span<const AURenderEvent>, const AURenderPullInputBlock*) -> AUAudioUnitStatus {
        WendlethornSequencerKernel& k = *kernel;
        // Host values are fetched only while the kernel follows the host.
        if (k.useHostTransport) {
            if (context->musicalContext) {
                AUHostMusicalContext c;
                if (context->musicalContext(c)) {
                    // Each field is checked by itself, and an unusable one leaves the previous
                    // value standing. A host reporting tempo 0 but a valid time signature still
                    // updates the bar length.
                    if (c.currentTempo > 0.0) {
                        k.hostTempo = c.currentTempo;
                    }
                    if (c.timeSignatureNumerator > 0.0) {
                        k.hostBeatsPerBar = c.timeSignatureNumerator;
                    }
                    if (c.timeSignatureDenominator >= 1) {
                        k.hostBeatUnit = static_cast<double>(c.timeSignatureDenominator);
                    }
                }
            }
            if (context->transportState) {
                AUHostTransportState s;
                if (context->transportState(s)) {
                    k.hostPlaying = (s.flags & kTransportStateMoving) != 0;
                }
            }
        }
        // This must precede process, because messages sent during it are stamped relative to this
        // base.
        midi->baseSampleTime = truncateSampleTime(timestamp.sampleTime);
        k.process(frameCount);
        // The sequencer makes no sound: its output is silence, whatever the buffers held.
        for (AudioBuffer& buffer : outputData) {
            if (!buffer.data) {
                continue;
            }
            // A buffer that reports no size is taken to hold one float per frame: 512 frames clear
            // 2048 bytes.
            const std::size_t bytes = buffer.dataByteSize != 0
                                          ? buffer.dataByteSize
                                          : static_cast<std::size_t>(frameCount) * sizeof(float);
            std::memset(buffer.data, 0, bytes);
        }
        return kNoError;
    };
}

void WendlethornSequencerAudioUnit::startAt(std::int64_t sampleTime,
                                            std::int64_t waitFrames) noexcept {
    // Set before the kernel call, so that anything it sends is stamped from this time and not from
    // the start of the previous render call.
    midiHolder->baseSampleTime = sampleTime;
    kernel->startAfter(waitFrames);
}

void WendlethornSequencerAudioUnit::restartAt(std::int64_t sampleTime,
                                              std::int64_t waitFrames) noexcept {
    midiHolder->baseSampleTime = sampleTime;
    kernel->restartAfter(waitFrames);
}

// The kernel adds its keys to a copy of the base class's dictionary, so both sets are saved
// together.
StateDictionary WendlethornSequencerAudioUnit::fullState() const {
    const StateDictionary base = AUAudioUnit::fullState();
    return kernel->stateDictionary(&base);
}

// An absent state is passed on as null, which resets the pattern to its defaults instead of
// leaving it unchanged.
void WendlethornSequencerAudioUnit::setFullState(const std::optional<StateDictionary>& state) {
    kernel->applyState(state ? &*state : nullptr);
}

StateDictionary WendlethornSequencerAudioUnit::fullStateForDocument() const {
    const StateDictionary base = AUAudioUnit::fullStateForDocument();
    return kernel->stateDictionary(&base);
}

void WendlethornSequencerAudioUnit::setFullStateForDocument(
    const std::optional<StateDictionary>& state) {
    kernel->applyState(state ? &*state : nullptr);
}

std::vector<AUAudioUnitPreset> WendlethornSequencerAudioUnit::factoryPresets() const {
    return presets::factoryPresetList();
}

std::optional<AUAudioUnitPreset> WendlethornSequencerAudioUnit::currentPreset() const {
    return _currentPreset;
}

void WendlethornSequencerAudioUnit::setCurrentPreset(
    const std::optional<AUAudioUnitPreset>& preset) {
    // Clearing the preset only forgets the selection; the pattern keeps playing as it is.
    if (!preset) {
        _currentPreset.reset();
        return;
    }
    // Gives selectPreset two sources: user presets are looked up through this unit, and factory
    // entries supply their sequencerState member.
    const presets::PresetHalf half{
        [this](const AUAudioUnitPreset& user) { return presetStateFor(user); },
        &presets::Entry::sequencerState};
    // The selection is recorded only when selectPreset reports success, so a failed choice leaves
    // the earlier preset as current.
    if (presets::selectPreset(
            *preset, half, [this](const StateDictionary& state) { kernel->applyState(&state); })) {
        _currentPreset = preset;
    }
}

} // namespace wendlethorn::sequencer
