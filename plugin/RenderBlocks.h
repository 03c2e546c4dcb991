// The callbacks of rendering: the render block a host calls, the plug-in's internal render
// block, pull-input, render observers, MIDI scheduling and MIDI output.
//
// All of them run on the render thread. They are std::functions built on the main thread;
// calling one never allocates, so they may be called on the render path, but they must not be
// built, copied or assigned there.
#pragma once

#include "plugin/AudioBufferList.h"
#include "plugin/AudioTypes.h"
#include "plugin/RenderEvent.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

namespace wendlethorn::plugin {

// Asks the host for input audio (effects only; the plug-ins here have no input).
using AURenderPullInputBlock = std::function<AUAudioUnitStatus(
    AudioUnitRenderActionFlags& actionFlags, const AudioTimeStamp& timestamp,
    AUAudioFrameCount frameCount, std::int64_t inputBusNumber, AudioBufferList& inputData)>;

// One render call: frameCount frames starting at timestamp.sampleTime into outputData.
// realtimeEvents are in time order. pullInputBlock is null when there is no input.
// Returns kNoError or an ErrorCode's number.
//
// AURenderBlock is what a host calls (AUAudioUnit::renderBlock()); the events are the host's own,
// which the plug-in model merges with the MIDI scheduled for the call. AUInternalRenderBlock is
// what a plug-in implements (AUAudioUnit::internalRenderBlock()); it receives the merged list.
using AURenderBlock = std::function<AUAudioUnitStatus(
    AudioUnitRenderActionFlags& actionFlags, const AudioTimeStamp& timestamp,
    AUAudioFrameCount frameCount, std::int64_t outputBusNumber, AudioBufferList& outputData,
    std::span<const AURenderEvent> realtimeEvents, const AURenderPullInputBlock* pullInputBlock)>;
using AUInternalRenderBlock = AURenderBlock;

// Called before (actionFlags has kRenderActionPreRender) and after (kRenderActionPostRender)
// each render call of the plug-in it is added to.
using AURenderObserver =
    std::function<void(AudioUnitRenderActionFlags actionFlags, const AudioTimeStamp& timestamp,
                       AUAudioFrameCount frameCount, std::int64_t outputBusNumber)>;

// Schedules MIDI bytes (1 to 3 of them) at an absolute sample time; they arrive in the event
// list of the render call that covers that time. Lock-free and allocation-free.
using AUScheduleMIDIEventBlock =
    std::function<void(AUEventSampleTime eventSampleTime, std::uint8_t cable, std::size_t length,
                       const std::uint8_t* midiBytes)>;

// Where a plug-in sends the MIDI it produces, at absolute sample times. Returns a status the
// plug-in may ignore.
using AUMIDIOutputEventBlock =
    std::function<AUAudioUnitStatus(AUEventSampleTime eventSampleTime, std::uint8_t cable,
                                    std::size_t length, const std::uint8_t* midiBytes)>;

} // namespace wendlethorn::plugin
