// The audio engine on RtAudio 5.2 (errors are thrown as RtAudioError, devices are indices).
#include "host/AudioEngine.h"

#include <rtaudio/RtAudio.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <exception>

#if defined(__SANITIZE_THREAD__)
#define WENDLETHORN_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
// GCC defines the macro tested above, while Clang answers through __has_feature. The test is
// nested because a compiler without __has_feature could not parse it within the #elif line.
#define WENDLETHORN_TSAN 1
#endif
#endif

namespace wendlethorn::host {

using namespace wendlethorn::plugin;

namespace {

constexpr std::uint32_t kMixerChannels = 2;

// Every error made here has the same code, so callers can tell them apart only by the message.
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
    // Reached only for a value with no case above. It is not among the compiled APIs, so start
    // passes over it.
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

// RtAudio falls back to another API when asked for one it was built without. Checking first keeps
// start from opening one system and reporting the name of another.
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
    // The library is asked for a default only when there is a device to choose.
    const unsigned fallback = count == 0 ? 0 : audio.getDefaultOutputDevice();
    std::optional<unsigned> firstWithOutputs;
    for (unsigned i = 0; i < count; ++i) {
        const RtAudio::DeviceInfo info = audio.getDeviceInfo(i);
        if (!info.probed || info.outputChannels == 0)
            continue;
        if (api == AudioApi::jack && info.name == "system")
            return i;
        // The default wins even when an earlier device has outputs: if 0 and 1 both have some and
        // 1 is the default, 0 is only remembered and 1 is returned.
        if (i == fallback && api != AudioApi::jack)
            return i;
        if (!firstWithOutputs)
            firstWithOutputs = i;
    }
    // Reached when no device matched, for instance when the default could not be probed or has no
    // outputs.
    return firstWithOutputs.value_or(fallback);
}

// With rates 44100 and 96000 and 48000 preferred, the device's own preferred rate is taken, or
// 96000 if it names none. A device that lists nothing gets the caller's rate, and opening decides.
[[nodiscard]] unsigned chooseSampleRate(const RtAudio::DeviceInfo& info, unsigned preferred) {
    const auto& rates = info.sampleRates;
    if (std::find(rates.begin(), rates.end(), preferred) != rates.end())
        return preferred;
    if (info.preferredSampleRate != 0)
        return info.preferredSampleRate;
    if (!rates.empty())
        return *std::max_element(rates.begin(), rates.end());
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

// State shared by the main thread and the device callback. No lock guards it: open fills in what
// the callback reads before the stream starts, and close ends the stream before anything is
// changed again.
struct AudioEngine::Impl {
    AudioEngineOptions options;
    std::vector<Node> attached;
    std::vector<Node> connected;

    // Read by the device callback while running; changed only while stopped.
    std::vector<MixerInput> inputs;
    // Zero until inputs have first been prepared; render then leaves the output silent.
    unsigned capacity = 0;       // frames per input buffer
    unsigned deviceChannels = 0; // interleaved channels of the device buffer
    // Frames rendered so far. Written by the device thread and read from others, hence atomic;
    // stopping does not reset it, so a later start counts on.
    std::atomic<std::int64_t> sampleTime{0};

    // Set only once a stream has started, so a non-null pointer is what running means.
    std::unique_ptr<RtAudio> audio;
    double rate = 0;
    unsigned frames = 0;
    std::string device;
    std::string api;

    // Device thread.
    static int callback(void* outputBuffer, void* /*inputBuffer*/, unsigned frameCount,
                        double /*streamTime*/, RtAudioStreamStatus /*status*/,
                        void* userData) noexcept {
        // The pointer is the one given to openStream, so the Impl must outlive the stream.
        // Returning 0 tells RtAudio to go on.
        static_cast<Impl*>(userData)->render(static_cast<float*>(outputBuffer), frameCount);
        return 0;
    }

    // Device thread: the main mixer. Cycles longer than the buffers are pulled in pieces.
    void render(float* out, unsigned frameCount) noexcept {
        if (out == nullptr)
            return;
        const unsigned channels = deviceChannels;
        // Inputs are added to the buffer, so it must start at zero; this also gives silence when
        // there are no inputs or all of them fail.
        std::fill(out, out + static_cast<std::size_t>(frameCount) * channels, 0.0F);
        // Relaxed order is enough: only this thread writes the count, and no other data is
        // published through it.
        std::int64_t time = sampleTime.load(std::memory_order_relaxed);
        unsigned done = 0;
        while (done < frameCount && capacity > 0) {
            // With a capacity of 512, a cycle of 700 frames is pulled as 512 and then 188, and the
            // second pull gets a time 512 frames later.
            const unsigned chunk = std::min(frameCount - done, capacity);
            for (MixerInput& input : inputs)
                mix(input, out + static_cast<std::size_t>(done) * channels, chunk, time);
            done += chunk;
            time += chunk;
        }
        sampleTime.store(time, std::memory_order_relaxed);
    }

    void mix(MixerInput& input, float* out, unsigned chunk, std::int64_t time) const noexcept {
        // Sizes and pointers are set anew for each piece, because the last piece of a cycle may be
        // shorter.
        input.buffers[0] = AudioBuffer{1, chunk * AudioFormat::kBytesPerSample, input.left.data()};
        input.buffers[1] = AudioBuffer{1, chunk * AudioFormat::kBytesPerSample, input.right.data()};
        AudioBufferList list{input.buffers};
        AudioUnitRenderActionFlags flags = 0;
        const AUAudioUnitStatus status = input.renderBlock(
            flags, AudioTimeStamp{static_cast<double>(time)}, chunk, 0, list, {}, nullptr);
        // An input that fails or leaves a channel without data adds nothing to this piece; the
        // others are still mixed. The samples are read through the list, so a buffer pointer
        // changed by the render block is followed.
        if (status != kNoError || list[0].data == nullptr || list[1].data == nullptr)
            return;
        const float* left = list[0].data;
        const float* right = list[1].data;
        const unsigned channels = deviceChannels;
        for (unsigned f = 0; f < chunk; ++f) {
            float* frame = out + static_cast<std::size_t>(f) * channels;
            // A mono device gets the mean of both sides: 0.8 and 0.4 add 0.6. Otherwise there are
            // exactly two channels, as open allows no more.
            if (channels == 1) {
                frame[0] += 0.5F * (left[f] + right[f]);
            } else {
                frame[0] += left[f];
                frame[1] += right[f];
            }
        }
    }

    // Main thread, device open and stopped: gives each connected node the device's format
    // and block size, allocates its render resources and the mixer's buffers.
    [[nodiscard]] Result<void> prepareInputs() {
        // The list is rebuilt on each start, since rate and block size may differ from the last
        // time.
        inputs.clear();
        const AudioFormat format = AudioFormat::standard(rate, kMixerChannels);
        for (const Node& node : connected) {
            const auto busses = node->outputBusses();
            AUAudioUnitBus* bus = busses ? (*busses)[0] : nullptr;
            if (bus == nullptr)
                return engineError("the node has no output bus");
            const bool formatChanges = !(bus->format() == format);
            const bool framesChange = node->maximumFramesToRender() != frames;
            // Resources are released before format or block size changes and allocated again
            // below. A node that already matches the device keeps its allocation.
            if ((formatChanges || framesChange) && node->renderResourcesAllocated())
                node->deallocateRenderResources();
            if (formatChanges)
                if (auto r = bus->setFormat(format); !r)
                    return r;
            if (framesChange)
                node->setMaximumFramesToRender(frames);
            if (!node->renderResourcesAllocated())
                if (auto r = node->allocateRenderResources(); !r)
                    return r;
            MixerInput input;
            input.node = node;
            input.renderBlock = node->renderBlock();
            // Both buffers hold a full device block, the same number as capacity, so the device
            // thread never has to allocate.
            input.left.assign(frames, 0.0F);
            input.right.assign(frames, 0.0F);
            inputs.push_back(std::move(input));
        }
        capacity = frames;
        return {};
    }

    // Main thread: opens and starts api's output. Library errors propagate as RtAudioError.
    [[nodiscard]] Result<void> open(AudioApi which) {
        // The stream stays in this local until it runs. An exception or early return destroys it
        // and leaves the engine stopped.
        auto candidate = std::make_unique<RtAudio>(rtApi(which));
        candidate->showWarnings(false);
        const unsigned id = chooseDevice(*candidate, which);
        RtAudio::DeviceInfo info;
        // Without any device, info keeps its defaults and openStream reports the failure.
        if (id < candidate->getDeviceCount())
            info = candidate->getDeviceInfo(id);
        RtAudio::StreamParameters parameters;
        parameters.deviceId = id;
        // Eight outputs become 2, and none becomes 1, so that the request is well formed even for
        // an unknown device.
        parameters.nChannels = std::clamp(info.outputChannels, 1U, kMixerChannels);
        parameters.firstChannel = 0;
        RtAudio::StreamOptions streamOptions;
        streamOptions.streamName = options.clientName;
        // Passed by pointer: openStream may replace the wanted size with the one the device uses,
        // which is why frames is taken from it afterwards.
        unsigned blockFrames = options.bufferFrames;
        candidate->openStream(&parameters, nullptr, RTAUDIO_FLOAT32,
                              chooseSampleRate(info, options.preferredSampleRate), &blockFrames,
                              &Impl::callback, this, &streamOptions);
        rate = candidate->getStreamSampleRate();
        frames = blockFrames;
        deviceChannels = parameters.nChannels;
        // This has to sit between opening and starting. It needs the real rate and block size, and
        // the callback may read the inputs as soon as the stream starts.
        if (auto r = prepareInputs(); !r) {
            candidate->closeStream();
            return r;
        }
        candidate->startStream();
        // The callback may already be running here; it uses none of the fields set from this line
        // on.
        audio = std::move(candidate);
        device = info.name;
        api = apiText(which);
        return {};
    }

    void close() noexcept {
        // Makes a repeated stop, or one without a start, do nothing.
        if (!audio)
            return;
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
            if (audio->isStreamOpen())
                audio->closeStream();
        } catch (const std::exception&) {
            // The device is gone either way; nothing is left to undo.
        }
        // Attached and connected nodes are kept, so the engine can be started again without
        // connecting anew.
        audio.reset();
        rate = 0;
        frames = 0;
        device.clear();
        api.clear();
    }
};

AudioEngine::AudioEngine(AudioEngineOptions options) : impl_(std::make_unique<Impl>()) {
    impl_->options = std::move(options);
}

AudioEngine::~AudioEngine() {
    // The stream must end before the Impl goes, because the callback holds a plain pointer to it.
    stop();
}

void AudioEngine::attachNode(Node node) {
    // Null nodes and nodes already attached are ignored without an error.
    if (node && !isAttached(node))
        impl_->attached.push_back(std::move(node));
}

bool AudioEngine::isAttached(const Node& node) const {
    return std::find(impl_->attached.begin(), impl_->attached.end(), node) != impl_->attached.end();
}

Result<void> AudioEngine::connectToMainMixer(const Node& node, std::optional<AudioFormat> format) {
    if (!node || !isAttached(node))
        return engineError("the node is not attached to the engine");
    if (isRunning())
        return engineError("connections cannot change while the engine runs");
    // The format given here holds until start, which replaces it if the device's differs.
    if (format) {
        const auto busses = node->outputBusses();
        AUAudioUnitBus* bus = busses ? (*busses)[0] : nullptr;
        if (bus == nullptr)
            return engineError("the node has no output bus");
        if (auto r = bus->setFormat(*format); !r)
            return r;
    }
    auto& connected = impl_->connected;
    // Connecting a node again may change its format but does not list it twice, which would pull
    // and mix it twice in each cycle.
    if (std::find(connected.begin(), connected.end(), node) == connected.end())
        connected.push_back(node);
    return {};
}

Result<void> AudioEngine::start() {
    if (isRunning())
        return {};
    std::string lastMessage = "no audio system to open";
    // APIs are tried in the order of the options and the first that opens is used. When all of
    // them throw, the message of the last one tried is returned.
    for (const AudioApi api : impl_->options.apis) {
        if (!compiled(rtApi(api)))
            continue;
        try {
            auto opened = impl_->open(api);
            // An error result, unlike an exception, comes from preparing a node and not from the
            // audio system, so it ends the search at once.
            if (!opened)
                return opened;
            return {};
        } catch (const RtAudioError& error) {
            lastMessage = error.getMessage();
        } catch (const std::exception& error) {
            lastMessage = error.what();
        }
        impl_->close();
    }
    return engineError(lastMessage);
}

void AudioEngine::stop() {
    impl_->close();
}

bool AudioEngine::isRunning() const noexcept {
    return impl_->audio != nullptr;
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
