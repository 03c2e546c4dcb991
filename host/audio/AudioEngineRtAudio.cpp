// The audio engine's RtAudio output (PulseAudio, ALSA; RtAudio 5.2 throws its errors as
// RtAudioError, devices are indices): choosing the device and rate, opening and closing the
// stream, and the stream errors that say the device went away.
#include "host/audio/AudioEngineImpl.h"

#include "host/audio/EngineError.h"
#include "host/audio/QuietAudioLibraries.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <exception>

#if defined(__SANITIZE_THREAD__)
#define WENDLETHORN_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define WENDLETHORN_TSAN 1
#endif
#endif

namespace wendlethorn::host {

using namespace wendlethorn::plugin;

namespace {

[[nodiscard]] RtAudio::Api rtApi(AudioApi api) {
    switch (api) {
    case AudioApi::jack:
        return RtAudio::UNIX_JACK;
    case AudioApi::pulseAudio:
        return RtAudio::LINUX_PULSE;
    case AudioApi::alsa:
        return RtAudio::LINUX_ALSA;
    }
    return RtAudio::UNSPECIFIED;
}

// RtAudio's error callback carries no context: the last stream error of the process, picked up
// by the engine that runs on RtAudio when it polls. One such engine per process.
std::atomic<bool> rtAudioFailed{false};
char rtAudioReason[256] = {};

void rtAudioError(RtAudioError::Type type, const std::string& text) {
    if (type == RtAudioError::WARNING || type == RtAudioError::DEBUG_WARNING ||
        rtAudioFailed.load(std::memory_order_acquire)) {
        return;
    }
    std::strncpy(rtAudioReason, text.c_str(), sizeof rtAudioReason - 1);
    rtAudioFailed.store(true, std::memory_order_release);
}

[[nodiscard]] bool compiled(RtAudio::Api api) {
    std::vector<RtAudio::Api> apis;
    RtAudio::getCompiledApi(apis);
    return std::find(apis.begin(), apis.end(), api) != apis.end();
}

// The output device: under JACK the "system" playback ports; elsewhere the default output, or
// the first device with outputs. With no device at all the default index is returned and
// opening it fails with the library's own message.
[[nodiscard]] unsigned chooseDevice(RtAudio& audio, AudioApi api) {
    const unsigned count = audio.getDeviceCount();
    const unsigned fallback = count == 0 ? 0 : audio.getDefaultOutputDevice();
    std::optional<unsigned> firstWithOutputs;
    for (unsigned i = 0; i < count; ++i) {
        const RtAudio::DeviceInfo info = audio.getDeviceInfo(i);
        if (!info.probed || info.outputChannels == 0) {
            continue;
        }
        if (api == AudioApi::jack && info.name == "system") {
            return i;
        }
        if (i == fallback && api != AudioApi::jack) {
            return i;
        }
        if (!firstWithOutputs) {
            firstWithOutputs = i;
        }
    }
    return firstWithOutputs.value_or(fallback);
}

[[nodiscard]] unsigned chooseSampleRate(const RtAudio::DeviceInfo& info, unsigned preferred) {
    const auto& rates = info.sampleRates;
    if (std::find(rates.begin(), rates.end(), preferred) != rates.end()) {
        return preferred;
    }
    if (info.preferredSampleRate != 0) {
        return info.preferredSampleRate;
    }
    if (!rates.empty()) {
        return *std::max_element(rates.begin(), rates.end());
    }
    return preferred;
}

} // namespace

const char* audioApiName(AudioApi api) {
    switch (api) {
    case AudioApi::jack:
        return "JACK";
    case AudioApi::pulseAudio:
        return "PulseAudio";
    case AudioApi::alsa:
        return "ALSA";
    }
    return "";
}

int AudioEngine::Impl::rtAudioCallback(void* outputBuffer, void* /*inputBuffer*/,
                                       unsigned frameCount, double streamTime,
                                       RtAudioStreamStatus /*status*/, void* userData) noexcept {
    auto& impl = *static_cast<Impl*>(userData);
    impl.cycleInput.clear();
    if (AlsaMidiInput* input = impl.liveAlsaMidiIn.load(std::memory_order_acquire)) {
        input->drainInto(impl.cycleInput);
    }
    impl.startCycle(impl.cycleInput.events(), frameCount, 0, streamTime, impl.streamLatency);
    impl.mixer.renderInterleaved(static_cast<float*>(outputBuffer), impl.deviceChannels,
                                 frameCount);
    const std::span<const sync::SyncMidiMessage> added = impl.endCycle();
    if (AlsaMidiOutput* output = impl.liveAlsaMidi.load(std::memory_order_acquire)) {
        for (const sync::SyncMidiMessage& m : added) {
            (void)output->send(impl.cycle.sampleTime + m.offset, m.bytes.data(), m.length);
        }
    }
    return 0;
}

Result<void> AudioEngine::Impl::open(AudioApi which) {
    if (which == AudioApi::jack) {
        return openJack();
    }
    auto candidate = std::make_unique<RtAudio>(rtApi(which));
    candidate->showWarnings(false);
    const unsigned id = chooseDevice(*candidate, which);
    RtAudio::DeviceInfo info;
    if (id < candidate->getDeviceCount()) {
        info = candidate->getDeviceInfo(id);
    }
    RtAudio::StreamParameters parameters;
    parameters.deviceId = id;
    parameters.nChannels = std::clamp(info.outputChannels, 1U, MainMixer::kChannels);
    parameters.firstChannel = 0;
    RtAudio::StreamOptions streamOptions;
    streamOptions.streamName = options.clientName;
    unsigned blockFrames = options.bufferFrames;
    candidate->openStream(&parameters, nullptr, RTAUDIO_FLOAT32,
                          chooseSampleRate(info, options.preferredSampleRate), &blockFrames,
                          &Impl::rtAudioCallback, this, &streamOptions, &rtAudioError);
    rate = candidate->getStreamSampleRate();
    frames = blockFrames;
    streamLatency = candidate->getStreamLatency();
    deviceChannels = parameters.nChannels;
    if (auto r = prepareInputs(); !r) {
        candidate->closeStream();
        return r;
    }
    rtAudioFailed.store(false, std::memory_order_release);
    candidate->startStream();
    audio = std::move(candidate);
    device = info.name;
    api = audioApiName(which);
    openAlsaMidi();
    openAlsaMidiInput();
    return {};
}

void AudioEngine::Impl::close() noexcept {
    liveJack.store(nullptr, std::memory_order_release);
    liveAlsaMidi.store(nullptr, std::memory_order_release);
    jack.reset();
    alsaMidi.reset();
    rate = 0;
    frames = 0;
    device.clear();
    api.clear();
    liveAlsaMidiIn.store(nullptr, std::memory_order_release);
    if (!audio) {
        closeAlsaMidiInput();
        return;
    }
    try {
        if (audio->isStreamRunning()) {
#ifdef WENDLETHORN_TSAN
            // RtAudio's JACK stopStream unlocks a mutex it does not hold and then hangs
            // under ThreadSanitizer; aborting skips the drain and stops all the same.
            audio->abortStream();
#else
            audio->stopStream();
#endif
        }
        if (audio->isStreamOpen()) {
            audio->closeStream();
        }
    } catch (const std::exception&) {
        // The device is gone either way; nothing is left to undo.
    }
    audio.reset();
    closeAlsaMidiInput();
}

std::optional<std::string> AudioEngine::Impl::deviceLossReason() const {
    if (!audio) {
        return std::nullopt;
    }
    if (rtAudioFailed.load(std::memory_order_acquire)) {
        return std::string(rtAudioReason);
    }
    if (!audio->isStreamRunning()) {
        return std::string("the audio device stopped");
    }
    return std::nullopt;
}

Result<void> AudioEngine::startOn(const std::vector<AudioApi>& apis) {
    // The engine's own result says why nothing opened, once.
    const QuietAudioLibraries quiet;
    std::string lastMessage = "no audio system to open";
    for (const AudioApi api : apis) {
        if (api != AudioApi::jack && !compiled(rtApi(api))) {
            continue;
        }
        try {
            impl_->serverAnswered = false;
            auto opened = impl_->open(api);
            if (opened) {
                return {};
            }
            if (api != AudioApi::jack || impl_->serverAnswered) {
                return opened;
            }
            lastMessage = opened.error().description();
        } catch (const RtAudioError& error) {
            lastMessage = error.getMessage();
        } catch (const std::exception& error) {
            lastMessage = error.what();
        }
        impl_->close();
    }
    return engineError(lastMessage);
}

} // namespace wendlethorn::host
