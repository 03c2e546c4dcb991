// The base class of every plug-in: busses, render resources, the render block with its render
// observers and MIDI scheduling, MIDI output, host callbacks, parameters, state and presets.
//
// A plug-in derives from AUAudioUnit, overrides internalRenderBlock() and whichever of the
// virtual operations it answers differently, and builds itself in a static create() that returns
// a Result (constructors cannot fail). Hosts and drivers reach it through the operations below.
//
// Threads. Everything is main-thread only unless its comment says otherwise. The render thread
// enters only through the blocks handed out (renderBlock(), scheduleMIDIEventBlock()); these hold
// the render-side state shared, so they stay valid after the plug-in object is gone. The host
// never allocates or deallocates render resources while a render call runs.
//
// One render call through renderBlock():
//   1. refused (ErrorCode::uninitialized) outside allocateRenderResources /
//      deallocateRenderResources, and (tooManyFramesToProcess) above maximumFramesToRender;
//   2. render observers with actionFlags | kRenderActionPreRender (a driver may schedule MIDI
//      here: it lands in this same call);
//   3. the scheduled MIDI before timestamp + frameCount is merged with the host's events by time
//      (equal times: the host's first, then scheduled ones in the order they were scheduled, see
//      scheduleMIDIEventBlock; events scheduled for before the call's start are moved to its
//      start; later ones wait);
//   4. internalRenderBlock with that list;
//   5. render observers with actionFlags | kRenderActionPostRender (and
//      kRenderActionPostRenderError when step 4 failed); the status of step 4 is returned.
// Nothing in it allocates, locks or waits.
#pragma once

#include "plugin/AUAudioUnitPreset.h"
#include "plugin/AudioBus.h"
#include "plugin/AudioComponentDescription.h"
#include "plugin/AudioTypes.h"
#include "plugin/Error.h"
#include "plugin/HostCallbacks.h"
#include "plugin/ObserverTable.h"
#include "plugin/ParameterTree.h"
#include "plugin/RenderBlocks.h"
#include "plugin/StateValue.h"
#include "plugin/UserPresetStateStore.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace wendlethorn::plugin {

class AUAudioUnit {
public:
    static constexpr std::size_t kMaximumRenderObservers = 16;
    static constexpr AUAudioFrameCount kDefaultMaximumFramesToRender = 512;

    // Main thread. Sets up the MIDI scheduling queue; render storage comes with
    // allocateRenderResources.
    explicit AUAudioUnit(const AudioComponentDescription& componentDescription,
                         AudioComponentInstantiationOptions options = kInstantiationLoadInProcess);
    virtual ~AUAudioUnit();
    AUAudioUnit(const AUAudioUnit&) = delete;
    AUAudioUnit& operator=(const AUAudioUnit&) = delete;

    [[nodiscard]] const AudioComponentDescription& componentDescription() const noexcept {
        return description_;
    }
    [[nodiscard]] AudioComponentInstantiationOptions instantiationOptions() const noexcept {
        return options_;
    }

    // Busses and limits.
    // The base class has no busses: each call returns a new, empty array.
    [[nodiscard]] virtual std::shared_ptr<AUAudioUnitBusArray> inputBusses();
    [[nodiscard]] virtual std::shared_ptr<AUAudioUnitBusArray> outputBusses();

    // Supported (input, output) channel-count pairs, flattened: [in0, out0, in1, out1, ...]; a
    // negative count matches any. Empty (the base class) accepts every format. Checked against
    // the first input bus (0 channels without one) and the first output bus at allocation.
    [[nodiscard]] virtual std::vector<int> channelCapabilities() const;

    // The most frames one render call may ask for (512 unless set). A change takes effect at
    // the next allocation.
    [[nodiscard]] virtual AUAudioFrameCount maximumFramesToRender() const;
    virtual void setMaximumFramesToRender(AUAudioFrameCount frames);

    // Render resources.
    // Main thread, not while rendering. Overrides call this first and stop on its error. Checks
    // the busses against channelCapabilities() (formatNotSupported), the frame limit
    // (invalidPropertyValue for 0), takes internalRenderBlock() and allocates the event storage.
    // Succeeds at once when already allocated.
    [[nodiscard]] virtual Result<void> allocateRenderResources();

    // Main thread, not while rendering. Overrides call this last. Render calls are refused from
    // now on; MIDI scheduled and not yet delivered is dropped.
    virtual void deallocateRenderResources();

    // Main thread (any thread for a snapshot).
    [[nodiscard]] bool renderResourcesAllocated() const noexcept;

    // Rendering.
    // Main thread to obtain; the block is called on the render thread (see the top of this
    // file). The same block serves across allocations.
    [[nodiscard]] AURenderBlock renderBlock() const;

    // Main thread: the plug-in's render closure. Asked for at each allocation (from the base
    // class's allocateRenderResources). It must not capture the plug-in object itself, only
    // what rendering needs (the engine), so that rendering never touches the plug-in object.
    [[nodiscard]] virtual AUInternalRenderBlock internalRenderBlock() = 0;

    // Main thread to obtain; the block may be called on any thread. Empty for plug-ins that
    // take no MIDI (component types other than music device, music effect and MIDI processor).
    // Called during this plug-in's render call on its render thread (from a render observer,
    // as the render driver does), an event goes straight into the waiting store, so nothing
    // another thread does can delay or drop it; called elsewhere, it goes through the
    // lock-free MIDIEventQueue and joins the store when the next render call starts. Either
    // way it arrives in the call covering its time (or at the start of the next call when
    // scheduled too late); one thread's events of equal time keep their order.
    [[nodiscard]] AUScheduleMIDIEventBlock scheduleMIDIEventBlock() const;

    // Any thread: scheduled or host events dropped because storage was full, since creation.
    [[nodiscard]] std::uint64_t eventOverflowCount() const noexcept;

    // Main thread (never inside a render observer): adds an observer called on the render
    // thread before and after each render call. Fails with observerTableFull past
    // kMaximumRenderObservers.
    [[nodiscard]] Result<ObserverToken> tokenByAddingRenderObserver(AURenderObserver observer);

    // Main thread (never inside a render observer): removes the observer of token.
    // Destroying the plug-in removes all its observers, releasing what they hold. Once it
    // returns the observer is not running and is never called again. May wait for an observer
    // call under way to finish. Unknown tokens are ignored.
    void removeRenderObserver(ObserverToken token);

    // MIDI output and host callbacks.
    // Names of the plug-in's MIDI outputs (none in the base class).
    [[nodiscard]] virtual std::vector<std::string> MIDIOutputNames() const;

    // Set by the host, not while rendering; the plug-in calls it on the render thread.
    [[nodiscard]] virtual AUMIDIOutputEventBlock MIDIOutputEventBlock() const;
    virtual void setMIDIOutputEventBlock(AUMIDIOutputEventBlock block);

    // Set by the host before allocating render resources (empty when the host has none).
    [[nodiscard]] AUHostMusicalContextBlock musicalContextBlock() const;
    void setMusicalContextBlock(AUHostMusicalContextBlock block);
    [[nodiscard]] AUHostTransportStateBlock transportStateBlock() const;
    void setTransportStateBlock(AUHostTransportStateBlock block);

    // Parameters.
    // None in the base class until set.
    [[nodiscard]] virtual std::shared_ptr<ParameterTree> parameterTree() const;
    virtual void setParameterTree(std::shared_ptr<ParameterTree> tree);

    // State.
    // The base class's part of the full state is empty; plug-ins add their keys to it.
    [[nodiscard]] virtual StateDictionary fullState() const;
    // The base class restores nothing. nullopt means "no state".
    virtual void setFullState(const std::optional<StateDictionary>& state);

    // The state saved with a host's document: fullState() unless overridden.
    [[nodiscard]] virtual StateDictionary fullStateForDocument() const;
    // Applies a document's state: setFullState() unless overridden.
    virtual void setFullStateForDocument(const std::optional<StateDictionary>& state);

    // Presets.
    // None in the base class.
    [[nodiscard]] virtual std::vector<AUAudioUnitPreset> factoryPresets() const;
    // False in the base class.
    [[nodiscard]] virtual bool supportsUserPresets() const;

    // The preset last selected; the base class only stores it.
    [[nodiscard]] virtual std::optional<AUAudioUnitPreset> currentPreset() const;
    virtual void setCurrentPreset(const std::optional<AUAudioUnitPreset>& preset);

    // The state of a user preset (negative number) from the user-preset store; notAUserPreset
    // for numbers 0 and up, presetNotFound when the store has none.
    [[nodiscard]] Result<StateDictionary> presetStateFor(const AUAudioUnitPreset& preset) const;

    // Keeps fullStateForDocument() in the store under preset's (negative) number. Fails with
    // unsupportedOption when supportsUserPresets() is false, notAUserPreset for numbers 0 and
    // up.
    [[nodiscard]] Result<void> saveUserPreset(const AUAudioUnitPreset& preset);
    [[nodiscard]] Result<void> deleteUserPreset(const AUAudioUnitPreset& preset);
    [[nodiscard]] std::vector<AUAudioUnitPreset> userPresets() const;

    // The store behind the user presets: each plug-in starts with its own, empty one; a host may
    // hand several plug-ins one store. Null is ignored.
    [[nodiscard]] std::shared_ptr<UserPresetStateStore> userPresetStore() const {
        return userPresets_;
    }
    void setUserPresetStore(std::shared_ptr<UserPresetStateStore> store);

private:
    struct RenderState;

    std::shared_ptr<RenderState> render_;
    AudioComponentDescription description_;
    AudioComponentInstantiationOptions options_;
    AUAudioFrameCount maximumFrames_ = kDefaultMaximumFramesToRender;
    std::shared_ptr<ParameterTree> parameterTree_;
    std::optional<AUAudioUnitPreset> currentPreset_;
    std::shared_ptr<UserPresetStateStore> userPresets_;
    AUMIDIOutputEventBlock midiOutputEventBlock_;
    AUHostMusicalContextBlock musicalContextBlock_;
    AUHostTransportStateBlock transportStateBlock_;
};

} // namespace wendlethorn::plugin
