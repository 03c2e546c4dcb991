// The audio engine on JACK (one client with audio and MIDI outputs) and, beside an RtAudio
// output, the ALSA sequencer port that carries its MIDI.
#include "host/audio/AudioEngineImpl.h"

namespace wendlethorn::host {

using namespace wendlethorn::plugin;

// Runs the engine's cycle on JACK's process thread and opens its MIDI and audio ends. openJack
// keeps the new client local until it is active, then publishes it through liveJack; before that
// store renderJack leaves the cycle clients out. openAlsaMidi serves the RtAudio path and needs
// rate and frames to be set already.
void AudioEngine::Impl::renderJack(void* self, float* left, float* right,
                                   unsigned frameCount) noexcept {
    Impl& impl = *static_cast<Impl*>(self);
    JackOutput* jack = impl.liveJack.load(std::memory_order_acquire);
    if (jack == nullptr) {
        // The client's first cycles, before the engine took it: the nodes alone.
        impl.mixer.renderStereo(left, right, frameCount);
        return;
    }
    impl.startCycle(jack->midiInput().events(), frameCount, jack->cycleHostTime(), -1.0,
                    jack->playbackLatency());
    impl.mixer.renderStereo(left, right, frameCount);
    jack->mergeMidi(impl.endCycle());
}

Result<void> AudioEngine::Impl::openJack() {
    auto opened = JackOutput::open(options.clientName, &Impl::renderJack, this);
    if (!opened) {
        return opened.error();
    }
    // Set as soon as a server answered, so that a later failure here makes startOn return this
    // error instead of trying the next audio system.
    serverAnswered = true;
    std::unique_ptr<JackOutput> candidate = std::move(opened.value());
    candidate->setAllNotesOffChannel(midiChannel);
    rate = candidate->sampleRate();
    frames = candidate->bufferFrames();
    deviceChannels = MainMixer::kChannels;
    // The mixer must be ready before activate, because JACK may call renderJack from then on.
    if (auto r = prepareInputs(); !r) {
        return r;
    }
    if (auto r = candidate->activate(); !r) {
        return r;
    }
    device = candidate->clientName();
    api = audioApiName(AudioApi::jack);
    liveJack.store(candidate.get(), std::memory_order_release);
    jack = std::move(candidate);
    return {};
}

void AudioEngine::Impl::openAlsaMidi() {
    if (!options.alsaMidiOutput) {
        return;
    }
    std::shared_ptr<AlsaSequencerClient> client = sharedAlsaClient();
    if (!client) {
        return;
    }
    auto opened = AlsaMidiOutput::open(std::move(client), rate, frames,
                                       [this] { return mixer.sampleTime(); });
    if (!opened) {
        return;
    }
    alsaMidi = std::move(opened.value());
    alsaMidi->setAllNotesOffChannel(midiChannel);
    // Stored last, so the render thread finds the port with its channel already set.
    liveAlsaMidi.store(alsaMidi.get(), std::memory_order_release);
}

} // namespace wendlethorn::host
