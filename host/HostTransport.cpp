// The desktop program's host transport for the sequencer.
#include "host/HostTransport.h"

namespace wendlethorn::host {

using namespace wendlethorn::plugin;

// Answers the sequencer's queries for tempo and transport state: while following() holds, from the
// engine's transport, otherwise from the kernel's own tempo and play flag. install hands both
// blocks to the sequencer; togglePlay drives only the engine's transport. The engine is held by
// reference and must outlive this object.
HostTransport::HostTransport(AudioEngine& engine,
                             std::shared_ptr<sequencer::WendlethornSequencerKernel> kernel) noexcept
    : engine_(engine), kernel_(std::move(kernel)) {}

void HostTransport::install(sequencer::WendlethornSequencerAudioUnit& sequencer) {
    // The block shares ownership of this object, which therefore lives as long as the block; a
    // shared_ptr must already own it when install is called.
    sequencer.setMusicalContextBlock([self = shared_from_this()](AUHostMusicalContext& context) {
        const HostTransport& t = *self;
        TransportPosition jack;
        if (t.following() && t.engine_.queryTransport(jack) && jack.hasBBT) {
            context.currentTempo = jack.beatsPerMinute;
            context.timeSignatureNumerator = jack.beatsPerBar;
            context.timeSignatureDenominator = static_cast<std::int64_t>(jack.beatType);
            return true;
        }
        // Also reached while following when the transport has no bar and beat data; the time
        // signature then stays as the caller passed it.
        context.currentTempo = t.kernel_->tempo();
        return true;
    });
    sequencer.setTransportStateBlock([self = shared_from_this()](AUHostTransportState& state) {
        const HostTransport& t = *self;
        bool moving = false;
        if (t.following()) {
            TransportPosition jack;
            moving = t.engine_.queryTransport(jack) && jack.rolling;
            state.currentSamplePosition = static_cast<double>(jack.frame);
        } else {
            moving = t.kernel_->isPlaying();
        }
        state.flags = moving ? kTransportStateMoving : 0;
        return true;
    });
}

void HostTransport::togglePlay() noexcept {
    TransportPosition jack;
    if (!engine_.queryTransport(jack)) {
        return;
    }
    if (jack.rolling) {
        engine_.stopTransport();
        engine_.locateTransport(0);
    } else {
        engine_.startTransport();
    }
}

} // namespace wendlethorn::host
