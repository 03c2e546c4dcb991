// The audio engine: JACK through its own client, PulseAudio and ALSA on RtAudio 5.2 (errors are
// thrown as RtAudioError, devices are indices).
#include "host/audio/AudioEngine.h"

#include "host/audio/AlsaMidiOutput.h"

#include <alsa/asoundlib.h>
#include <jack/jack.h>
#include <rtaudio/RtAudio.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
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

constexpr std::uint32_t kMixerChannels = 2;

[[nodiscard]] Error engineError(std::string message) {
    return Error{ErrorCode::invalidPropertyValue, std::move(message)};
}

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

[[nodiscard]] const char* apiText(AudioApi api) {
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

constexpr auto kRestartInterval = std::chrono::seconds(1);

// alsa-lib and JACK print their own lines when a server or device is missing (six and more
// per attempt); while the engine retries once a second they would repeat every second. They are
// held back while the engine opens or closes an output. Main thread.
extern "C" void silentAlsaError(const char* /*file*/, int /*line*/, const char* /*function*/,
                                int /*error*/, const char* /*format*/, ...) {}
extern "C" void silentJackMessage(const char* /*message*/) {}
extern "C" void printJackMessage(const char* message) {
    std::fprintf(stderr, "%s\n", message);
}

class QuietAudioLibraries {
public:
    QuietAudioLibraries() {
        snd_lib_error_set_handler(&silentAlsaError);
        jack_set_error_function(&silentJackMessage);
        jack_set_info_function(&silentJackMessage);
    }
    ~QuietAudioLibraries() {
        snd_lib_error_set_handler(nullptr);
        jack_set_error_function(&printJackMessage);
        jack_set_info_function(&printJackMessage);
    }
    QuietAudioLibraries(const QuietAudioLibraries&) = delete;
    QuietAudioLibraries& operator=(const QuietAudioLibraries&) = delete;
};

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

// One node connected to the main mixer, with its buffers allocated before the device starts.
struct MixerInput {
    AudioEngine::Node node;
    AURenderBlock renderBlock;
    std::vector<float> left;
    std::vector<float> right;
    std::array<AudioBuffer, kMixerChannels> buffers{};
};

} // namespace

struct AudioEngine::Impl {
    AudioEngineOptions options;
    std::vector<Node> attached;
    std::vector<Node> connected;

    // Read by the device callback while running; changed only while stopped.
    std::vector<MixerInput> inputs;
    unsigned capacity = 0;       // frames per input buffer
    unsigned deviceChannels = 0; // interleaved channels of the device buffer
    std::atomic<std::int64_t> sampleTime{0};

    std::unique_ptr<RtAudio> audio;
    std::unique_ptr<JackOutput> jack;
    std::unique_ptr<AlsaMidiOutput> alsaMidi;
    // The same two for the render thread and other threads; set while nothing renders.
    std::atomic<JackOutput*> liveJack{nullptr};
    std::atomic<AlsaMidiOutput*> liveAlsaMidi{nullptr};
    std::int64_t cycleStart = 0; // render thread: sample time of the current cycle's first frame
    bool waiting = false;        // stopped by a lost server or a failed start; poll() tries again
    bool onlyJack = false;       // while waiting: a JACK server went away, only JACK is tried
    bool serverAnswered = false; // the last JACK attempt found a server
    std::function<void()> formatObserver;
    std::chrono::steady_clock::time_point lastAttempt{};
    double rate = 0;
    unsigned frames = 0;
    std::string device;
    std::string api;

    // Device thread.
    static int callback(void* outputBuffer, void* /*inputBuffer*/, unsigned frameCount,
                        double /*streamTime*/, RtAudioStreamStatus /*status*/,
                        void* userData) noexcept {
        static_cast<Impl*>(userData)->render(static_cast<float*>(outputBuffer), frameCount);
        return 0;
    }

    // Device thread: the main mixer into an interleaved device buffer.
    void render(float* out, unsigned frameCount) noexcept {
        if (out == nullptr) {
            return;
        }
        std::fill(out, out + static_cast<std::size_t>(frameCount) * deviceChannels, 0.0F);
        pullInputs(out, deviceChannels == 1 ? nullptr : out + 1, deviceChannels, frameCount);
    }

    // JACK's process thread: the main mixer into the client's two output buffers.
    static void renderJack(void* self, float* left, float* right, unsigned frameCount) noexcept {
        auto& impl = *static_cast<Impl*>(self);
        std::fill(left, left + frameCount, 0.0F);
        std::fill(right, right + frameCount, 0.0F);
        impl.pullInputs(left, right, 1, frameCount);
    }

    // Device thread: pulls every input for the cycle and adds it in; channel c of frame f is
    // at outs[c][f * stride], and a missing right channel takes the mono sum. Cycles longer
    // than the buffers are pulled in pieces.
    void pullInputs(float* left, float* right, unsigned stride, unsigned frameCount) noexcept {
        std::int64_t time = sampleTime.load(std::memory_order_relaxed);
        cycleStart = time;
        unsigned done = 0;
        while (done < frameCount && capacity > 0) {
            const unsigned chunk = std::min(frameCount - done, capacity);
            const std::size_t at = static_cast<std::size_t>(done) * stride;
            for (MixerInput& input : inputs) {
                mix(input, left + at, right == nullptr ? nullptr : right + at, stride, chunk, time);
            }
            done += chunk;
            time += chunk;
        }
        sampleTime.store(time, std::memory_order_relaxed);
    }

    static void mix(MixerInput& input, float* outLeft, float* outRight, unsigned stride,
                    unsigned chunk, std::int64_t time) noexcept {
        input.buffers[0] = AudioBuffer{1, chunk * AudioFormat::kBytesPerSample, input.left.data()};
        input.buffers[1] = AudioBuffer{1, chunk * AudioFormat::kBytesPerSample, input.right.data()};
        AudioBufferList list{input.buffers};
        AudioUnitRenderActionFlags flags = 0;
        const AUAudioUnitStatus status = input.renderBlock(
            flags, AudioTimeStamp{static_cast<double>(time)}, chunk, 0, list, {}, nullptr);
        if (status != kNoError || list[0].data == nullptr || list[1].data == nullptr) {
            return;
        }
        const float* left = list[0].data;
        const float* right = list[1].data;
        for (unsigned f = 0; f < chunk; ++f) {
            const std::size_t at = static_cast<std::size_t>(f) * stride;
            if (outRight == nullptr) {
                outLeft[at] += 0.5F * (left[f] + right[f]);
            } else {
                outLeft[at] += left[f];
                outRight[at] += right[f];
            }
        }
    }

    // Main thread, device open and stopped: gives each connected node the device's format
    // and block size, allocates its render resources and the mixer's buffers.
    [[nodiscard]] Result<void> prepareInputs() {
        inputs.clear();
        capacity = frames;
        const AudioFormat format = AudioFormat::standard(rate, kMixerChannels);
        for (const Node& node : connected) {
            const auto busses = node->outputBusses();
            AUAudioUnitBus* bus = busses ? (*busses)[0] : nullptr;
            if (bus == nullptr) {
                return engineError("the node has no output bus");
            }
            // A node that has rendered before (a restart after the server went away) keeps its
            // block limit, which whatever it drives was sized to; the mixer then pulls it in
            // pieces of that size.
            const bool rendered = node->renderResourcesAllocated();
            const bool formatChanges = !(bus->format() == format);
            const bool framesChange = !rendered && node->maximumFramesToRender() != frames;
            if (formatChanges && rendered) {
                node->deallocateRenderResources();
            }
            if (formatChanges) {
                if (auto r = bus->setFormat(format); !r) {
                    return r;
                }
            }
            if (framesChange) {
                node->setMaximumFramesToRender(frames);
            }
            if (!node->renderResourcesAllocated()) {
                if (auto r = node->allocateRenderResources(); !r) {
                    return r;
                }
            }
            capacity = std::min(capacity, node->maximumFramesToRender());
            MixerInput input;
            input.node = node;
            input.renderBlock = node->renderBlock();
            input.left.assign(frames, 0.0F);
            input.right.assign(frames, 0.0F);
            inputs.push_back(std::move(input));
        }
        if (formatObserver) {
            formatObserver();
        }
        return {};
    }

    // Main thread: opens the JACK client, prepares the inputs at its rate and block size and
    // activates it.
    [[nodiscard]] Result<void> openJack() {
        auto opened = JackOutput::open(options.clientName, &Impl::renderJack, this);
        if (!opened) {
            return opened.error();
        }
        serverAnswered = true;
        std::unique_ptr<JackOutput> candidate = std::move(opened.value());
        rate = candidate->sampleRate();
        frames = candidate->bufferFrames();
        deviceChannels = kMixerChannels;
        if (auto r = prepareInputs(); !r) {
            return r;
        }
        if (auto r = candidate->activate(); !r) {
            return r;
        }
        device = candidate->clientName();
        api = apiText(AudioApi::jack);
        liveJack.store(candidate.get(), std::memory_order_release);
        jack = std::move(candidate);
        return {};
    }

    // Main thread, after an RtAudio output opened: the ALSA sequencer port, where there is a
    // sequencer; without one the MIDI has nowhere to go and is dropped.
    void openAlsaMidi() {
        if (!options.alsaMidiOutput) {
            return;
        }
        auto opened = AlsaMidiOutput::open(options.clientName, rate, frames, [this] {
            return sampleTime.load(std::memory_order_relaxed);
        });
        if (!opened) {
            return;
        }
        alsaMidi = std::move(opened.value());
        liveAlsaMidi.store(alsaMidi.get(), std::memory_order_release);
    }

    // Main thread: opens and starts api's output. Library errors propagate as RtAudioError.
    [[nodiscard]] Result<void> open(AudioApi which) {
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
        parameters.nChannels = std::clamp(info.outputChannels, 1U, kMixerChannels);
        parameters.firstChannel = 0;
        RtAudio::StreamOptions streamOptions;
        streamOptions.streamName = options.clientName;
        unsigned blockFrames = options.bufferFrames;
        candidate->openStream(&parameters, nullptr, RTAUDIO_FLOAT32,
                              chooseSampleRate(info, options.preferredSampleRate), &blockFrames,
                              &Impl::callback, this, &streamOptions, &rtAudioError);
        rate = candidate->getStreamSampleRate();
        frames = blockFrames;
        deviceChannels = parameters.nChannels;
        if (auto r = prepareInputs(); !r) {
            candidate->closeStream();
            return r;
        }
        rtAudioFailed.store(false, std::memory_order_release);
        candidate->startStream();
        audio = std::move(candidate);
        device = info.name;
        api = apiText(which);
        openAlsaMidi();
        return {};
    }

    void close() noexcept {
        liveJack.store(nullptr, std::memory_order_release);
        liveAlsaMidi.store(nullptr, std::memory_order_release);
        jack.reset();
        alsaMidi.reset();
        rate = 0;
        frames = 0;
        device.clear();
        api.clear();
        if (!audio) {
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
    }

    // Main thread: why the running output no longer plays, if it does not.
    [[nodiscard]] std::optional<std::string> lossReason() const {
        if (jack && jack->lost()) {
            return jack->lossReason();
        }
        if (audio) {
            if (rtAudioFailed.load(std::memory_order_acquire)) {
                return std::string(rtAudioReason);
            }
            if (!audio->isStreamRunning()) {
                return std::string("the audio device stopped");
            }
        }
        return std::nullopt;
    }
};

AudioEngine::AudioEngine(AudioEngineOptions options) : impl_(std::make_unique<Impl>()) {
    impl_->options = std::move(options);
}

AudioEngine::~AudioEngine() {
    stop();
}

void AudioEngine::attachNode(Node node) {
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
    if (isRunning()) {
        return engineError("connections cannot change while the engine runs");
    }
    if (format) {
        const auto busses = node->outputBusses();
        AUAudioUnitBus* bus = busses ? (*busses)[0] : nullptr;
        if (bus == nullptr) {
            return engineError("the node has no output bus");
        }
        if (auto r = bus->setFormat(*format); !r) {
            return r;
        }
    }
    auto& connected = impl_->connected;
    if (std::find(connected.begin(), connected.end(), node) == connected.end()) {
        connected.push_back(node);
    }
    return {};
}

Result<void> AudioEngine::start() {
    if (isRunning()) {
        return {};
    }
    auto started = startOn(impl_->options.apis);
    if (!started && hasAudioSystems()) {
        impl_->waiting = true;
        impl_->onlyJack = false;
        impl_->lastAttempt = std::chrono::steady_clock::now();
    }
    return started;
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

void AudioEngine::setFormatObserver(std::function<void()> observer) {
    impl_->formatObserver = std::move(observer);
}

bool AudioEngine::hasAudioSystems() const noexcept {
    return !impl_->options.apis.empty();
}

void AudioEngine::stop() {
    impl_->waiting = false;
    impl_->close();
}

bool AudioEngine::isRunning() const noexcept {
    return impl_->audio != nullptr || impl_->jack != nullptr;
}

void AudioEngine::sendMidi(std::int64_t time, const std::uint8_t* bytes,
                           std::size_t length) noexcept {
    if (JackOutput* jack = impl_->liveJack.load(std::memory_order_acquire)) {
        jack->writeMidi(time - impl_->cycleStart, bytes, length);
    } else if (AlsaMidiOutput* alsa = impl_->liveAlsaMidi.load(std::memory_order_acquire)) {
        (void)alsa->send(time, bytes, length);
    }
}

AUMIDIOutputEventBlock AudioEngine::midiOutputBlock() {
    return [this](AUEventSampleTime time, std::uint8_t, std::size_t length,
                  const std::uint8_t* bytes) -> AUAudioUnitStatus {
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

EngineStatus AudioEngine::poll() {
    Impl& impl = *impl_;
    if (isRunning()) {
        auto reason = impl.lossReason();
        if (!reason) {
            return {};
        }
        const bool wasJack = impl.jack != nullptr;
        {
            const QuietAudioLibraries quiet;
            impl.close();
        }
        impl.waiting = true;
        impl.onlyJack = wasJack;
        impl.lastAttempt = std::chrono::steady_clock::now();
        return {EngineChange::stopped, *reason};
    }
    if (!impl.waiting) {
        return {};
    }
    const auto now = std::chrono::steady_clock::now();
    if (now - impl.lastAttempt < kRestartInterval) {
        return {};
    }
    impl.lastAttempt = now;
    auto started = impl.onlyJack ? startOn({AudioApi::jack}) : startOn(impl.options.apis);
    if (!started) {
        return {EngineChange::none, started.error().description()};
    }
    impl.waiting = false;
    impl.onlyJack = false;
    return {EngineChange::restarted, {}};
}

bool AudioEngine::waitingForServer() const noexcept {
    return impl_->waiting;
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
    return impl_->sampleTime.load(std::memory_order_relaxed);
}

} // namespace wendlethorn::host
