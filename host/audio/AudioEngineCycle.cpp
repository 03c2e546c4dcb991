// The audio engine's work beside its nodes in each cycle: the render cycle clients, the MIDI
// input they read and the ALSA sequencer input port.
#include "host/audio/AudioEngineImpl.h"

#include <algorithm>

namespace wendlethorn::host {

// Gives outside clients a say in each block the output's thread renders. An added client is owned
// by a vector and published through the atomic slot of the same index; the owner is pushed before
// the release store, so the thread never meets a pointer without an owner. Each cycle runs
// startCycle, the mixer's render, then endCycle, all sharing cycle and cycleMidi. The ALSA
// functions open and close the port that supplies the input when JACK does not.
bool AudioEngine::addRenderCycleClient(std::shared_ptr<RenderCycleClient> client) {
    Impl& impl = *impl_;
    if (!client || impl.cycleClientOwners.size() >= kMaxRenderCycleClients) {
        return false;
    }
    RenderCycleClient* raw = client.get();
    impl.cycleClientOwners.push_back(std::move(client));
    impl.cycleClients[impl.cycleClientOwners.size() - 1].store(raw, std::memory_order_release);
    return true;
}

std::string AudioEngine::midiInputName() const {
    if (impl_->jack) {
        return impl_->jack->clientName() + ":" + kJackMidiInputPortName;
    }
    if (impl_->alsaMidiIn) {
        return impl_->options.clientName + ":" + kAlsaMidiInputPortName;
    }
    return {};
}

void AudioEngine::Impl::startCycle(std::span<const IncomingMidi> input, unsigned frameCount,
                                   std::int64_t hostTime, double streamTime,
                                   std::int64_t outputLatency) noexcept {
    // Taken before the mixer renders; the RtAudio callback later adds message offsets to this
    // stored value.
    cycle.sampleTime = mixer.sampleTime();
    cycle.frames = frameCount;
    cycle.sampleRate = rate;
    cycle.hostTime = hostTime;
    cycle.streamTime = streamTime;
    cycle.outputLatency = outputLatency;
    for (const auto& slot : cycleClients) {
        if (RenderCycleClient* client = slot.load(std::memory_order_acquire)) {
            client->cycleStarts(cycle, input);
        }
    }
}

std::span<const sync::SyncMidiMessage> AudioEngine::Impl::endCycle() noexcept {
    std::size_t count = 0;
    for (const auto& slot : cycleClients) {
        if (RenderCycleClient* client = slot.load(std::memory_order_acquire)) {
            // Each client gets only the room left: after one that wrote 3 messages, the next
            // starts at index 3 with 253 free. A client must not return more than its span holds.
            count += client->cycleEnds(cycle,
                                       std::span<sync::SyncMidiMessage>(cycleMidi).subspan(count));
        }
    }
    // Each client's messages are in order; several clients' are merged by frame, stably.
    for (std::size_t i = 1; i < count; ++i) {
        // The strict comparison keeps messages on equal frames in client order: 0, 64 and then 32,
        // 64 become 0, 32, 64, 64.
        for (std::size_t j = i; j > 0 && cycleMidi[j].offset < cycleMidi[j - 1].offset; --j) {
            std::swap(cycleMidi[j], cycleMidi[j - 1]);
        }
    }
    return {cycleMidi.data(), count};
}

std::shared_ptr<AlsaSequencerClient> AudioEngine::Impl::sharedAlsaClient() {
    if (!alsaClient) {
        // A failed open leaves alsaClient null, so the next call tries again.
        if (auto opened = AlsaSequencerClient::open(options.clientName)) {
            alsaClient = std::move(opened.value());
        }
    }
    return alsaClient;
}

void AudioEngine::Impl::openAlsaMidiInput() {
    if (!options.alsaMidiInput) {
        return;
    }
    std::shared_ptr<AlsaSequencerClient> client = sharedAlsaClient();
    if (!client) {
        return;
    }
    auto opened = AlsaMidiInput::open(std::move(client));
    if (!opened) {
        return;
    }
    alsaMidiIn = std::move(opened.value());
    liveAlsaMidiIn.store(alsaMidiIn.get(), std::memory_order_release);
}

void AudioEngine::Impl::closeAlsaMidiInput() noexcept {
    liveAlsaMidiIn.store(nullptr, std::memory_order_release);
    alsaMidiIn.reset();
    // The output port may still be using the shared client.
    if (!alsaMidi) {
        alsaClient.reset();
    }
}

} // namespace wendlethorn::host
