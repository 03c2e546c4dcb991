// The desktop program's host transport for the sequencer.
#include "host/core/HostTransport.h"

#include "sync/PatternCueRender.h"

namespace wendlethorn::host {

using namespace wendlethorn::plugin;

// Renders the sequencer in step with an outside transport while following is on, and answers its
// tempo and play state callbacks from that transport or from the kernel. In a followed render,
// cycleAt turns the transport's report into a position, the bar line follower makes a cue of it,
// and the cue is rendered and kept for renderedCue. The follower and the cycle's position belong
// to the render thread; atomics carry the switch in and the readouts out.
HostTransport::HostTransport(ExternalTransport& transport,
                             std::shared_ptr<sequencer::WendlethornSequencerKernel> kernel) noexcept
    : transport_(transport), kernel_(std::move(kernel)) {}

void HostTransport::install(sequencer::WendlethornSequencerAudioUnit& sequencer) {
    sequencer.setMusicalContextBlock([self = shared_from_this()](AUHostMusicalContext& context) {
        const HostTransport& t = *self;
        TransportPosition jack;
        // A transport without bar/beat/tick data falls through to the kernel's tempo, and the time
        // signature is then left as the caller had it.
        if (t.following() && t.transport_.queryTransport(jack) && jack.hasBBT) {
            context.currentTempo = jack.beatsPerMinute;
            context.timeSignatureNumerator = jack.beatsPerBar;
            context.timeSignatureDenominator = static_cast<std::int64_t>(jack.beatType);
            return true;
        }
        context.currentTempo = t.kernel_->tempo();
        return true;
    });
    sequencer.setTransportStateBlock([self = shared_from_this()](AUHostTransportState& state) {
        const HostTransport& t = *self;
        bool moving = false;
        if (t.following()) {
            TransportPosition jack;
            moving = t.transport_.queryTransport(jack) && jack.rolling;
            state.currentSamplePosition = static_cast<double>(jack.frame);
        } else {
            moving = t.kernel_->isPlaying();
        }
        state.flags = moving ? kTransportStateMoving : 0;
        return true;
    });
}

sync::TransportCycle HostTransport::cycleAt(std::int64_t sampleTime) noexcept {
    TransportPosition jack;
    if (!transport_.queryTransport(jack)) {
        cycleKnown_ = false;
        return sync::TransportCycle{}; // no transport: stopped
    }
    // The same frame reported again, at exactly the sample time where the last render ended, marks
    // a further piece of one cycle. If the cycle began at sample 1000 and this piece at 1256, 256
    // frames are added. The stored position stays that of the cycle's start, so a third piece
    // matches too.
    if (cycleKnown_ && jack.rolling && sampleTime == nextSampleTime_ &&
        jack.frame == cycleTransport_.frame && cycleTransport_.rolling) {
        const std::int64_t into = sampleTime - cycleSampleTime_;
        sync::TransportCycle t = cycleTransport_;
        t.frame += into;
        if (t.hasBarBeat && cycleFramesPerBeat_ > 0.0) {
            t.barBeat += static_cast<double>(into) / cycleFramesPerBeat_;
        }
        return t;
    }
    cycleTransport_ = sync::transportFromJack(
        jack.rolling, jack.frame, jack.hasBBT, jack.bar, jack.beat, jack.tick, jack.ticksPerBeat,
        jack.beatsPerBar, jack.beatType, jack.beatsPerMinute, jack.frameRate);
    // Without a frame rate from the transport, the kernel's is used. At 48000 and 120 beats per
    // minute a beat is 60 * 48000 / 120 = 24000 frames; an unknown tempo gives 0, which leaves
    // barBeat where it was in later pieces.
    const double rate = jack.frameRate > 0.0 ? jack.frameRate : kernel_->sampleRate;
    cycleFramesPerBeat_ = jack.beatsPerMinute > 0.0 ? 60.0 * rate / jack.beatsPerMinute : 0.0;
    cycleSampleTime_ = sampleTime;
    cycleKnown_ = true;
    return cycleTransport_;
}

bool HostTransport::renderFollowing(sequencer::WendlethornSequencerAudioUnit& unit,
                                    std::int64_t sampleTime, std::int64_t frameCount) noexcept {
    if (!following()) {
        followedLast_ = false;
        return false;
    }
    const double rate = unit.kernel->sampleRate;
    if (rate != followerRate_) {
        follower_ = sync::BarLineFollower(rate);
        followerRate_ = rate;
    }
    if (!followedLast_) {
        follower_.reset(); // the pattern waits for a bar line even if the transport rolls
        cycleKnown_ = false;
        followedLast_ = true;
    }
    const sync::TransportCycle t = cycleAt(sampleTime);
    nextSampleTime_ = sampleTime + frameCount;
    const sync::PatternCue cue = follower_.follow(t, frameCount, unit.kernel->tempo());
    // Kept before rendering, so renderedCue gives this cue even when the engine did not hold it.
    renderedCue_ = cue;
    if (!sync::renderPatternCue(unit, cue, sampleTime, frameCount)) {
        follower_.reset(); // the engine stopped on its own: wait for the next bar line
    }
    followedTempo_.store(cue.tempo, std::memory_order_relaxed);
    followedPlaying_.store(cue.playing, std::memory_order_relaxed);
    followedWaiting_.store(cue.waiting, std::memory_order_relaxed);
    return true;
}

void HostTransport::togglePlay() noexcept {
    TransportPosition jack;
    if (!transport_.queryTransport(jack)) {
        return;
    }
    if (jack.rolling) {
        transport_.stopTransport();
        // Stopping leaves the transport where it is; the locate makes the next start begin at the
        // top.
        transport_.locateTransport(0);
    } else {
        transport_.startTransport();
    }
}

} // namespace wendlethorn::host
