// The audio engine: its nodes and connections, starting and stopping, the MIDI output and the
// JACK transport. The RtAudio output, the JACK client with the ALSA sequencer port and the
// recovery after a lost server are in AudioEngineRtAudio.cpp, AudioEngineJackAlsa.cpp and
// AudioEngineRecovery.cpp; the main mixer in MainMixer.cpp.
#include "host/audio/AudioEngine.h"

#include "host/audio/AudioEngineImpl.h"
#include "host/audio/EngineError.h"

#include <algorithm>

namespace wendlethorn::host {

using namespace wendlethorn::plugin;

// Keeps the nodes to be played and passes MIDI and transport calls to the output that is open. A
// node is attached, then connected, and prepared by the mixer before an output starts. MIDI goes
// to JACK when it is live and otherwise to the ALSA port. Calls that may come from the render
// thread read the atomic pointers liveJack and liveAlsaMidi, while those kept to the main thread
// use the owning pointers jack and alsaMidi.
AudioEngine::AudioEngine(AudioEngineOptions options) : impl_(std::make_unique<Impl>()) {
    impl_->options = std::move(options);
}

// The output is closed here, while the nodes and the mixer in Impl still exist for the device
// callback.
AudioEngine::~AudioEngine() {
    stop();
}

void AudioEngine::attachNode(Node node) {
    // A null node is ignored like a duplicate, so the list holds each node once.
    if (node && !isAttached(node)) {
        impl_->attached.push_back(std::move(node));
    }
}

bool AudioEngine::isAttached(const Node& node) const {
    return std::find(impl_->attached.begin(), impl_->attached.end(), node) != impl_->attached.end();
}

Result<void> AudioEngine::connectToMainMixer(const Node& node, std::optional<AudioFormat> format) {
    if (!node || !isAttached(node)) {
        return engineError("the node is not attached to the engine");
    }
    // The device callback pulls the connected nodes on another thread, so neither the list nor a
    // bus format may change under it.
    if (isRunning()) {
        return engineError("connections cannot change while the engine runs");
    }
    if (format) {
        const auto busses = node->outputBusses();
        AUAudioUnitBus* bus = busses ? (*busses)[0] : nullptr;
        if (bus == nullptr) {
            return engineError("the node has no output bus");
        }
        // Set before the node joins the list, so a format the bus refuses does not add a
        // connection.
        if (auto r = bus->setFormat(*format); !r) {
            return r;
        }
    }
    auto& connected = impl_->connected;
    // Connecting a node again can change its format but does not list it twice, which would have
    // it pulled twice in a cycle.
    if (std::find(connected.begin(), connected.end(), node) == connected.end()) {
        connected.push_back(node);
    }
    return {};
}

// The observer runs only after the mixer has prepared every connected node, so it finds the new
// rate and block size in place; on a failure it is not called.
Result<void> AudioEngine::Impl::prepareInputs() {
    if (auto r = mixer.prepare(connected, rate, frames); !r) {
        return r;
    }
    if (formatObserver) {
        formatObserver();
    }
    return {};
}

Result<void> AudioEngine::start() {
    if (isRunning()) {
        return {};
    }
    auto started = startOn(impl_->options.apis);
    // Leaves the engine waiting, so that poll tries again. onlyJack is cleared because no JACK
    // server was lost here and any of the systems may serve. Without audio systems there is
    // nothing to wait for.
    if (!started && hasAudioSystems()) {
        impl_->waiting = true;
        impl_->onlyJack = false;
        impl_->lastAttempt = std::chrono::steady_clock::now();
    }
    return started;
}

void AudioEngine::setFormatObserver(std::function<void()> observer) {
    impl_->formatObserver = std::move(observer);
}

bool AudioEngine::hasAudioSystems() const noexcept {
    return !impl_->options.apis.empty();
}

void AudioEngine::stop() {
    // Cleared so that poll does not start an engine that was stopped on purpose.
    impl_->waiting = false;
    impl_->close();
}

// Only an audio output counts; an open ALSA MIDI port alone does not make the engine running.
bool AudioEngine::isRunning() const noexcept {
    return impl_->audio != nullptr || impl_->jack != nullptr;
}

void AudioEngine::sendMidi(std::int64_t time, const std::uint8_t* bytes,
                           std::size_t length) noexcept {
    if (JackOutput* jack = impl_->liveJack.load(std::memory_order_acquire)) {
        // JACK takes a frame within the current cycle: time 10'340 in a cycle that starts at
        // 10'240 becomes frame 100. The ALSA output takes the sample time unchanged and converts
        // it on its sending thread.
        jack->writeMidi(time - impl_->mixer.cycleStart(), bytes, length);
    } else if (AlsaMidiOutput* alsa = impl_->liveAlsaMidi.load(std::memory_order_acquire)) {
        (void)alsa->send(time, bytes, length);
    }
}

AUMIDIOutputEventBlock AudioEngine::midiOutputBlock() {
    return [this](AUEventSampleTime time, std::uint8_t, std::size_t length,
                  const std::uint8_t* bytes) -> AUAudioUnitStatus {
        // The cable number is not used. The status reports no error even when the message was
        // dropped, for example with no MIDI output open.
        sendMidi(time, bytes, length);
        return kNoError;
    };
}

void AudioEngine::allNotesOff() noexcept {
    if (JackOutput* jack = impl_->liveJack.load(std::memory_order_acquire)) {
        jack->allNotesOff();
    } else if (AlsaMidiOutput* alsa = impl_->liveAlsaMidi.load(std::memory_order_acquire)) {
        alsa->allNotesOff();
    }
}

void AudioEngine::setMidiOutputChannel(int channel) noexcept {
    if (channel < 1 || channel > 16) {
        return;
    }
    // Channels count from 1 here and from 0 in the MIDI bytes, so 10 is stored as 9. The range
    // check above keeps the result within 0-15.
    impl_->midiChannel = static_cast<std::uint8_t>(channel - 1);
    if (impl_->jack) {
        impl_->jack->setAllNotesOffChannel(impl_->midiChannel);
    }
    if (impl_->alsaMidi) {
        impl_->alsaMidi->setAllNotesOffChannel(impl_->midiChannel);
    }
}

// Follows the same order as sendMidi, JACK before ALSA, so the name belongs to the port that
// carries the messages.
std::string AudioEngine::midiOutputName() const {
    if (impl_->jack) {
        return impl_->jack->clientName() + ":" + kJackMidiPortName;
    }
    if (impl_->alsaMidi) {
        return impl_->options.clientName + ":" + kAlsaMidiPortName;
    }
    return {};
}

bool AudioEngine::hasTransport() const noexcept {
    return impl_->liveJack.load(std::memory_order_acquire) != nullptr;
}

bool AudioEngine::queryTransport(TransportPosition& position) const noexcept {
    JackOutput* jack = impl_->liveJack.load(std::memory_order_acquire);
    return jack != nullptr && jack->queryTransport(position);
}

void AudioEngine::startTransport() noexcept {
    // Without a JACK client the three transport commands do nothing and report nothing;
    // hasTransport tells beforehand whether they can work.
    if (impl_->jack) {
        impl_->jack->startTransport();
    }
}

void AudioEngine::stopTransport() noexcept {
    if (impl_->jack) {
        impl_->jack->stopTransport();
    }
}

void AudioEngine::locateTransport(std::int64_t frame) noexcept {
    if (impl_->jack) {
        impl_->jack->locateTransport(frame);
    }
}

double AudioEngine::sampleRate() const noexcept {
    return impl_->rate;
}
unsigned AudioEngine::bufferFrames() const noexcept {
    return impl_->frames;
}
std::string AudioEngine::deviceName() const {
    return impl_->device;
}
std::string AudioEngine::apiName() const {
    return impl_->api;
}
std::int64_t AudioEngine::sampleTime() const noexcept {
    return impl_->mixer.sampleTime();
}

} // namespace wendlethorn::host
