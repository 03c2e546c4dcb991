// The render driver.
#include "host/core/WendlethornDriver.h"

#include "host/core/MidiControlMessages.h"
#include "sync/PatternCueRender.h"

namespace wendlethorn::host {

using namespace wendlethorn::plugin;

// Runs the sequencer from the instrument's pre-render observer and forwards the MIDI it sends.
// configure sets the format, buffer, forwarder and observer in that order; in each pre-render call
// the sequencer is then rendered by the transport, the cue or its own render block, and its events
// pass through the forwarder to the tap and the instrument. The two blocks hold copies taken in
// configure, so a changed midiTap, hostTransport or cueSource takes effect when configure runs
// again, while setPlayThrough reaches the forwarder through a shared atomic.
WendlethornDriver::WendlethornDriver(
    std::shared_ptr<sequencer::WendlethornSequencerAudioUnit> sequencerUnit,
    std::shared_ptr<instrument::WendlethornInstrumentAudioUnit> instrumentUnit)
    : sequencer(std::move(sequencerUnit)), instrument(std::move(instrumentUnit)) {}

// The observer goes first, so that the instrument no longer runs the sequencer when its MIDI
// output is taken away.
WendlethornDriver::~WendlethornDriver() {
    if (renderObserverToken) {
        instrument->removeRenderObserver(*renderObserverToken);
        renderObserverToken.reset();
    }
    sequencer->setMIDIOutputEventBlock(nullptr);
    scratchBuffer.reset();
}

Result<void> WendlethornDriver::configure() {
    const AudioFormat format = instrument->outputBusses()->begin()->get()->format();
    const AUAudioFrameCount maxFrames = instrument->maxFrames;

    if (auto r = (*sequencer->outputBusses())[0]->setFormat(format); !r) {
        return r;
    }
    sequencer->setMaximumFramesToRender(maxFrames);
    // followInstrument frees the resources beforehand, so this allocation runs again with the new
    // format and block limit.
    if (!sequencer->renderResourcesAllocated()) {
        if (auto r = sequencer->allocateRenderResources(); !r) {
            return r;
        }
    }

    auto buffer = AudioPCMBuffer::create(format, maxFrames);
    if (!buffer) {
        return buffer.error();
    }
    scratchBuffer = buffer.value();

    // The forwarder: the sequencer's MIDI goes unchanged into the instrument's schedule.
    const AUScheduleMIDIEventBlock schedule = instrument->scheduleMIDIEventBlock();
    // The tap, when there is one, sees each event first, and play-through decides whether the
    // instrument gets it too.
    sequencer->setMIDIOutputEventBlock(
        [schedule, tap = midiTap, playThrough = playThrough_,
         tapNotes = tapNotes_](AUEventSampleTime time, std::uint8_t cable, std::size_t length,
                               const std::uint8_t* bytes) -> AUAudioUnitStatus {
            if (tap) {
                // pass may hand on more than the event itself, such as the note-off before a
                // retrigger; what it hands on gets the same sample time.
                tapNotes->pass(bytes, length, [&](const std::uint8_t* b, std::size_t n) {
                    (void)tap(time, cable, n, b);
                });
            }
            if (schedule && playThrough->load(std::memory_order_relaxed)) {
                schedule(time, cable, length, bytes);
            }
            return kNoError;
        });

    const AURenderBlock renderSequencer = sequencer->renderBlock();
    auto token = instrument->tokenByAddingRenderObserver(
        [scratch = scratchBuffer, renderSequencer, unit = sequencer, transport = hostTransport,
         cues = cueSource](AudioUnitRenderActionFlags actionFlags, const AudioTimeStamp& timestamp,
                           AUAudioFrameCount frameCount, std::int64_t) {
            // The notes must be scheduled before the instrument renders the cycle, so calls
            // without the pre-render flag are ignored.
            if ((actionFlags & kRenderActionPreRender) == 0 || !scratch) {
                return;
            }
            const AUEventSampleTime time = truncateSampleTime(timestamp.sampleTime);
            // The first source that renders ends the call; going on would run the sequencer twice
            // over the same frames.
            if (transport &&
                transport->renderFollowing(*unit, time, static_cast<std::int64_t>(frameCount))) {
                return;
            }
            if (cues) {
                if (const sync::PatternCue* cue = cues->cueFor(time, frameCount)) {
                    // A cue that could not be rendered is reported to its source, yet the cycle
                    // does not fall back to the internal clock.
                    if (!sync::renderPatternCue(*unit, *cue, time, frameCount)) {
                        cues->cueNotHeld();
                    }
                    return;
                }
            }
            scratch->setFrameLength(frameCount);
            // Fresh flags keep the instrument's pre-render flag out of the sequencer's render.
            AudioUnitRenderActionFlags flags = 0;
            (void)renderSequencer(flags, timestamp, frameCount, 0,
                                  scratch->mutableAudioBufferList(), {}, nullptr);
        });
    if (!token) {
        return token.error();
    }
    renderObserverToken = token.value();
    return {};
}

Result<void> WendlethornDriver::followInstrument() {
    const AudioFormat format = instrument->outputBusses()->begin()->get()->format();
    if ((*sequencer->outputBusses())[0]->format() == format &&
        sequencer->maximumFramesToRender() == instrument->maxFrames && renderObserverToken) {
        return {};
    }
    // An empty token marks the observer as not installed: if configure fails below, the next call
    // gets past the test above and tries again.
    if (renderObserverToken) {
        instrument->removeRenderObserver(*renderObserverToken);
        renderObserverToken.reset();
    }
    if (sequencer->renderResourcesAllocated()) {
        sequencer->deallocateRenderResources();
    }
    return configure();
}

void WendlethornDriver::setPlayThrough(bool on) {
    // exchange returns the former value: on to off goes on to silence the instrument, off to off
    // returns, and switching on has nothing to silence.
    if (playThrough_->exchange(on, std::memory_order_relaxed) == on || on) {
        return;
    }
    // Notes the instrument is playing would otherwise sound on (or hang): All Sound Off and
    // All Notes Off on channel 1, at once.
    if (const AUScheduleMIDIEventBlock schedule = instrument->scheduleMIDIEventBlock()) {
        schedule(kEventSampleTimeImmediate, 0, 3, kAllSoundOffMessage.data());
        schedule(kEventSampleTimeImmediate, 0, 3, kAllNotesOffMessage.data());
    }
}

} // namespace wendlethorn::host
