// The desktop program's host transport for the sequencer.
#include "host/core/HostTransport.h"

namespace wendlethorn::host {

using namespace wendlethorn::plugin;

HostTransport::HostTransport(ExternalTransport& transport,
                             std::shared_ptr<sequencer::WendlethornSequencerKernel> kernel) noexcept
    : transport_(transport), kernel_(std::move(kernel)) {}

void HostTransport::install(sequencer::WendlethornSequencerAudioUnit& sequencer) {
    sequencer.setMusicalContextBlock([self = shared_from_this()](AUHostMusicalContext& context) {
        const HostTransport& t = *self;
        TransportPosition jack;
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

void HostTransport::togglePlay() noexcept {
    TransportPosition jack;
    if (!transport_.queryTransport(jack)) {
        return;
    }
    if (jack.rolling) {
        transport_.stopTransport();
        transport_.locateTransport(0);
    } else {
        transport_.startTransport();
    }
}

} // namespace wendlethorn::host
