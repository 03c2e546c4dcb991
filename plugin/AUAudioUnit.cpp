// The plug-in base class: render wrapper, scheduling, observers, busses, state and presets.
#include "plugin/AUAudioUnit.h"

#include "plugin/MIDIEventQueue.h"
#include "plugin/RenderEventList.h"

#include <atomic>
#include <new>
#include <string>
#include <thread>
#include <utility>

namespace wendlethorn::plugin {

// Everything a render call touches. Shared by the plug-in and the blocks it hands out.
struct AUAudioUnit::RenderState {
    MIDIEventQueue queue;
    // The waiting store that collect draws on for each render call. It needs events.allocate()
    // before the first render, which is why allocateRenderResources calls that before it sets
    // allocated.
    RenderEventList events;
    ObserverTable<void(AudioUnitRenderActionFlags, const AudioTimeStamp&, AUAudioFrameCount,
                       std::int64_t),
                  kMaximumRenderObservers>
        observers;
    // Written at allocation, before allocated is set (release); read after it is seen (acquire).
    AUInternalRenderBlock internal;
    // Relaxed order is enough for this value: it is stored before the release store to allocated,
    // and render loads it only after the acquire load of allocated has returned true.
    std::atomic<AUAudioFrameCount> maximumFrames{0};
    std::atomic<bool> allocated{false};
    // The thread inside a render call of this plug-in, or no thread. Only that thread can find
    // its own id here, so relaxed order suffices.
    std::atomic<std::thread::id> renderingThread{};
    // The id is read and written inside render calls, so an atomic that fell back on a lock could
    // make the audio thread wait.
    static_assert(std::atomic<std::thread::id>::is_always_lock_free);

    // Any thread: on the thread inside this plug-in's render call, straight into the waiting
    // store (render-thread state, and no other producer can hold it up); elsewhere through
    // the lock-free queue.
    void schedule(AUEventSampleTime eventSampleTime, std::uint8_t cable, std::size_t length,
                  const std::uint8_t* midiBytes) noexcept {
        // Bytes that do not make an event give an empty optional and are dropped here. The caller
        // gets no report, as schedule returns nothing.
        const std::optional<AURenderEvent> event =
            AURenderEvent::midiBytes(eventSampleTime, cable, length, midiBytes);
        if (!event) {
            return;
        }
        // This branch is taken when a render observer or the internal block schedules MIDI during
        // its own render call. An event inserted by a pre-render observer is in the store before
        // collect runs, so that same call can still pick it up.
        if (renderingThread.load(std::memory_order_relaxed) == std::this_thread::get_id()) {
            events.insert(*event);
        } else {
            queue.push(*event);
        }
    }

    // Runs one cycle in a fixed order: check, mark the thread, pre-render observers, collect
    // events, internal block, post-render observers, unmark the thread. The two early returns come
    // before the marking, so a refused call reaches no observer and takes nothing from the queue.
    AUAudioUnitStatus render(AudioUnitRenderActionFlags& actionFlags,
                             const AudioTimeStamp& timestamp, AUAudioFrameCount frameCount,
                             std::int64_t outputBusNumber, AudioBufferList& outputData,
                             std::span<const AURenderEvent> hostEvents,
                             const AURenderPullInputBlock* pullInputBlock) noexcept {
        if (!allocated.load(std::memory_order_acquire)) {
            return static_cast<AUAudioUnitStatus>(ErrorCode::uninitialized);
        }
        // The limit itself is allowed: with a maximum of 512, a call for 512 frames renders and
        // one for 513 is refused.
        if (frameCount > maximumFrames.load(std::memory_order_relaxed)) {
            return static_cast<AUAudioUnitStatus>(ErrorCode::tooManyFramesToProcess);
        }
        // Must come before the first observer call, because an observer that schedules MIDI is
        // recognised by this id.
        renderingThread.store(std::this_thread::get_id(), std::memory_order_relaxed);
        observers.callAll(actionFlags | kRenderActionPreRender, timestamp, frameCount,
                          outputBusNumber);
        // Collected after the pre-render observers so that their events are included. The sample
        // time is cut to a whole number because event times are counted in whole samples.
        const std::span<const AURenderEvent> eventList =
            events.collect(queue, hostEvents, truncateSampleTime(timestamp.sampleTime), frameCount);
        const AUAudioUnitStatus status =
            internal(actionFlags, timestamp, frameCount, outputBusNumber, outputData, eventList,
                     pullInputBlock);
        // A failed render still reaches the post-render observers, with the error bit added, so
        // every pre-render call is matched by a post-render one.
        const AudioUnitRenderActionFlags after =
            actionFlags | kRenderActionPostRender |
            (status != kNoError ? kRenderActionPostRenderError : 0U);
        observers.callAll(after, timestamp, frameCount, outputBusNumber);
        // Cleared only after the last observer has run. If the id stayed, later schedule calls
        // from this thread, made outside a render, would write into the waiting store instead of
        // the queue.
        renderingThread.store(std::thread::id{}, std::memory_order_relaxed);
        return status;
    }
};

namespace {

bool takesMIDI(const AudioComponentDescription& description) {
    return description.componentType == kComponentTypeMusicDevice ||
           description.componentType == kComponentTypeMusicEffect ||
           description.componentType == kComponentTypeMIDIProcessor;
}

// A negative count in a capability matches any count.
bool channelCountMatches(int capability, std::uint32_t count) {
    // The sign is tested first because the cast would turn -1 into 4294967295, which would match
    // no real channel count.
    return capability < 0 || static_cast<std::uint32_t>(capability) == count;
}

// A missing or empty bus array counts as 0 channels, so a plug-in without inputs matches a
// capability whose input entry is 0. Only the first bus is looked at.
std::uint32_t firstBusChannels(const std::shared_ptr<AUAudioUnitBusArray>& busses) {
    if (!busses || busses->empty()) {
        return 0;
    }
    return (*busses)[0]->format().channelCount;
}

} // namespace

AUAudioUnit::AUAudioUnit(const AudioComponentDescription& componentDescription,
                         AudioComponentInstantiationOptions options)
    : render_(std::make_shared<RenderState>()), description_(componentDescription),
      options_(options), userPresets_(std::make_shared<UserPresetStateStore>()) {}

AUAudioUnit::~AUAudioUnit() {
    // Render observers often hold blocks that lead back to this render state (a driver's
    // observer holds the sequencer's render block, whose MIDI goes into this plug-in's
    // schedule block). Removing them here breaks such cycles; blocks handed out still work.
    render_->observers.removeAll();
}

// Each call builds a new array, so a change made to one returned array does not show in the next.
std::shared_ptr<AUAudioUnitBusArray> AUAudioUnit::inputBusses() {
    return std::make_shared<AUAudioUnitBusArray>(AUAudioUnitBusType::input);
}

std::shared_ptr<AUAudioUnitBusArray> AUAudioUnit::outputBusses() {
    return std::make_shared<AUAudioUnitBusArray>(AUAudioUnitBusType::output);
}

// An empty list states no restriction: allocateRenderResources then skips the channel check.
std::vector<int> AUAudioUnit::channelCapabilities() const {
    return {};
}

AUAudioFrameCount AUAudioUnit::maximumFramesToRender() const {
    return maximumFrames_;
}

// Render calls compare against the copy in render_, which is taken at allocation. A change made
// while resources are allocated therefore has no effect until they are deallocated and allocated
// again.
void AUAudioUnit::setMaximumFramesToRender(AUAudioFrameCount frames) {
    maximumFrames_ = frames;
}

// Does every step that can fail before it publishes anything, so after an error allocated is still
// false and render calls keep answering uninitialized. A second call while allocated succeeds at
// once without reading the settings again.
Result<void> AUAudioUnit::allocateRenderResources() {
    if (renderResourcesAllocated()) {
        return Result<void>::success();
    }
    const AUAudioFrameCount maximumFrames = maximumFramesToRender();
    if (maximumFrames == 0) {
        return Error{ErrorCode::invalidPropertyValue, "The maximum frames to render is 0"};
    }

    const std::vector<int> capabilities = channelCapabilities();
    if (!capabilities.empty()) {
        const std::uint32_t inputs = firstBusChannels(inputBusses());
        const std::uint32_t outputs = firstBusChannels(outputBusses());
        bool supported = false;
        // The list holds pairs of input and output counts, and one matching pair is enough. With
        // {0, 2, 1, 1}, 0 inputs and 2 outputs match the first pair, while 1 input and 2 outputs
        // match neither. The bound i + 1 leaves out an unpaired last entry.
        for (std::size_t i = 0; i + 1 < capabilities.size(); i += 2) {
            supported = supported || (channelCountMatches(capabilities[i], inputs) &&
                                      channelCountMatches(capabilities[i + 1], outputs));
        }
        if (!supported) {
            return Error{ErrorCode::formatNotSupported,
                         "The plug-in cannot render " + std::to_string(inputs) + " input and " +
                             std::to_string(outputs) + " output channels"};
        }
    }

    AUInternalRenderBlock block = internalRenderBlock();
    if (!block) {
        return Error{ErrorCode::invalidPropertyValue, "The plug-in has no render block"};
    }
    try {
        render_->events.allocate();
    } catch (const std::bad_alloc&) {
        return Error{ErrorCode::outOfMemory, "Not enough memory for the render event list"};
    }
    // The block and the frame limit must be in place before allocated is set. With the order
    // reversed, a render call could pass the check and then use an empty block or an old limit.
    render_->internal = std::move(block);
    render_->maximumFrames.store(maximumFrames, std::memory_order_relaxed);
    render_->allocated.store(true, std::memory_order_release);
    return Result<void>::success();
}

void AUAudioUnit::deallocateRenderResources() {
    if (!renderResourcesAllocated()) {
        return;
    }
    // The flag goes down first so that new render calls are turned away before the events are
    // cleared. This does not wait for a call that is already past the check, so rendering must
    // have stopped beforehand.
    render_->allocated.store(false, std::memory_order_release);
    render_->events.clear(render_->queue);
}

bool AUAudioUnit::renderResourcesAllocated() const noexcept {
    return render_->allocated.load(std::memory_order_acquire);
}

// The block shares ownership of the render state and holds no pointer to the plug-in, so it may
// outlive it. It may also be fetched before allocation, since each call checks allocated anew.
AURenderBlock AUAudioUnit::renderBlock() const {
    return [state = render_](AudioUnitRenderActionFlags& actionFlags,
                             const AudioTimeStamp& timestamp, AUAudioFrameCount frameCount,
                             std::int64_t outputBusNumber, AudioBufferList& outputData,
                             std::span<const AURenderEvent> realtimeEvents,
                             const AURenderPullInputBlock* pullInputBlock) noexcept {
        return state->render(actionFlags, timestamp, frameCount, outputBusNumber, outputData,
                             realtimeEvents, pullInputBlock);
    };
}

// For component types that take no MIDI the result is an empty function, so test it before
// calling.
AUScheduleMIDIEventBlock AUAudioUnit::scheduleMIDIEventBlock() const {
    if (!takesMIDI(description_)) {
        return {};
    }
    return [state = render_](AUEventSampleTime eventSampleTime, std::uint8_t cable,
                             std::size_t length, const std::uint8_t* midiBytes) noexcept {
        state->schedule(eventSampleTime, cable, length, midiBytes);
    };
}

// Adds the losses of both routes an event can take: the queue used by other threads and the
// waiting store.
std::uint64_t AUAudioUnit::eventOverflowCount() const noexcept {
    return render_->queue.overflowCount() + render_->events.overflowCount();
}

// Observers run on the rendering thread, twice per accepted render call, so they must be as quick
// as the render code itself.
Result<ObserverToken> AUAudioUnit::tokenByAddingRenderObserver(AURenderObserver observer) {
    return render_->observers.add(std::move(observer));
}

void AUAudioUnit::removeRenderObserver(ObserverToken token) {
    render_->observers.remove(token);
}

std::vector<std::string> AUAudioUnit::MIDIOutputNames() const {
    return {};
}

AUMIDIOutputEventBlock AUAudioUnit::MIDIOutputEventBlock() const {
    return midiOutputEventBlock_;
}

void AUAudioUnit::setMIDIOutputEventBlock(AUMIDIOutputEventBlock block) {
    midiOutputEventBlock_ = std::move(block);
}

AUHostMusicalContextBlock AUAudioUnit::musicalContextBlock() const {
    return musicalContextBlock_;
}

void AUAudioUnit::setMusicalContextBlock(AUHostMusicalContextBlock block) {
    musicalContextBlock_ = std::move(block);
}

AUHostTransportStateBlock AUAudioUnit::transportStateBlock() const {
    return transportStateBlock_;
}

void AUAudioUnit::setTransportStateBlock(AUHostTransportStateBlock block) {
    transportStateBlock_ = std::move(block);
}

std::shared_ptr<ParameterTree> AUAudioUnit::parameterTree() const {
    return parameterTree_;
}

void AUAudioUnit::setParameterTree(std::shared_ptr<ParameterTree> tree) {
    parameterTree_ = std::move(tree);
}

StateDictionary AUAudioUnit::fullState() const {
    return {};
}

// The base class keeps no state of its own: fullState answers an empty dictionary and a state
// passed in here is ignored.
void AUAudioUnit::setFullState(const std::optional<StateDictionary>& /*state*/) {}

StateDictionary AUAudioUnit::fullStateForDocument() const {
    return fullState();
}

void AUAudioUnit::setFullStateForDocument(const std::optional<StateDictionary>& state) {
    setFullState(state);
}

std::vector<AUAudioUnitPreset> AUAudioUnit::factoryPresets() const {
    return {};
}

// Only saveUserPreset asks this. Reading, listing and deleting presets go to the store whatever
// the answer.
bool AUAudioUnit::supportsUserPresets() const {
    return false;
}

std::optional<AUAudioUnitPreset> AUAudioUnit::currentPreset() const {
    return currentPreset_;
}

// Only records the choice; no state is loaded from the preset here.
void AUAudioUnit::setCurrentPreset(const std::optional<AUAudioUnitPreset>& preset) {
    currentPreset_ = preset;
}

Result<StateDictionary> AUAudioUnit::presetStateFor(const AUAudioUnitPreset& preset) const {
    return userPresets_->stateFor(preset);
}

// Saves the document form of the state, the same dictionary fullStateForDocument gives. When
// presets are unsupported it fails before the state is even gathered.
Result<void> AUAudioUnit::saveUserPreset(const AUAudioUnitPreset& preset) {
    if (!supportsUserPresets()) {
        return Error{ErrorCode::unsupportedOption, "The plug-in does not support user presets"};
    }
    return userPresets_->save(preset, fullStateForDocument());
}

Result<void> AUAudioUnit::deleteUserPreset(const AUAudioUnitPreset& preset) {
    return userPresets_->remove(preset);
}

std::vector<AUAudioUnitPreset> AUAudioUnit::userPresets() const {
    return userPresets_->presets();
}

// A null store is ignored because the preset methods use userPresets_ without checking it. Presets
// in the old store are not copied to the new one.
void AUAudioUnit::setUserPresetStore(std::shared_ptr<UserPresetStateStore> store) {
    if (store) {
        userPresets_ = std::move(store);
    }
}

} // namespace wendlethorn::plugin
