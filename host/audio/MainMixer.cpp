// The audio engine's main mixer.
#include "host/audio/MainMixer.h"

#include "host/audio/EngineError.h"

#include <algorithm>

namespace wendlethorn::host {

using namespace wendlethorn::plugin;

// Rebuilds the input list from nothing, so it can run again after a restart. Each node is checked,
// given its format, allocated if needed and then stored with its render block and buffers.
Result<void> MainMixer::prepare(const std::vector<Node>& nodes, double sampleRate,
                                unsigned frames) {
    inputs_.clear();
    capacity_ = frames;
    const AudioFormat format = AudioFormat::standard(sampleRate, kChannels);
    for (const Node& node : nodes) {
        const auto busses = node->outputBusses();
        AUAudioUnitBus* bus = busses ? (*busses)[0] : nullptr;
        if (bus == nullptr) {
            return engineError("the node has no output bus");
        }
        // Noted before the deallocation below, so a node that had rendered keeps its block limit
        // even when a new format forces it to be allocated again.
        const bool rendered = node->renderResourcesAllocated();
        const bool formatChanges = !(bus->format() == format);
        const bool framesChange = !rendered && node->maximumFramesToRender() != frames;
        // The bus format can only change while render resources are released, so this has to come
        // before setFormat.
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
        // A node that was allocated already and keeps its format is left untouched.
        if (!node->renderResourcesAllocated()) {
            if (auto r = node->allocateRenderResources(); !r) {
                return r;
            }
        }
        // The smallest limit governs all inputs: with frames at 1024 and one node limited to 512,
        // every node is pulled in pieces of at most 512.
        capacity_ = std::min(capacity_, node->maximumFramesToRender());
        Input input;
        input.node = node;
        input.renderBlock = node->renderBlock();
        input.left.assign(frames, 0.0F);
        input.right.assign(frames, 0.0F);
        inputs_.push_back(std::move(input));
    }
    return {};
}

void MainMixer::renderInterleaved(float* out, unsigned channels, unsigned frameCount) noexcept {
    if (out == nullptr) {
        return;
    }
    // Silence first, because mix only adds to what is there.
    std::fill(out, out + static_cast<std::size_t>(frameCount) * channels, 0.0F);
    // The right channel starts one float after the left, and the stride of channels steps over
    // whole frames. A null right side selects the mono sum.
    pullInputs(out, channels == 1 ? nullptr : out + 1, channels, frameCount);
}

// Both buffers must be present; unlike the interleaved call, this one does not test for null.
void MainMixer::renderStereo(float* left, float* right, unsigned frameCount) noexcept {
    std::fill(left, left + frameCount, 0.0F);
    std::fill(right, right + frameCount, 0.0F);
    pullInputs(left, right, 1, frameCount);
}

// Every input renders the same piece at the same sample time before the next piece begins. With a
// capacity of 512, a cycle of 1200 frames becomes 512, 512 and 176.
void MainMixer::pullInputs(float* left, float* right, unsigned stride,
                           unsigned frameCount) noexcept {
    std::int64_t time = sampleTime_.load(std::memory_order_relaxed);
    cycleStart_ = time;
    unsigned done = 0;
    // A capacity of 0 would give empty pieces and never finish, so the output then stays silent
    // and the sample time stands still. With no inputs but a capacity, time still advances.
    while (done < frameCount && capacity_ > 0) {
        const unsigned chunk = std::min(frameCount - done, capacity_);
        const std::size_t at = static_cast<std::size_t>(done) * stride;
        for (Input& input : inputs_) {
            mix(input, left + at, right == nullptr ? nullptr : right + at, stride, chunk, time);
        }
        done += chunk;
        time += chunk;
    }
    // Published once, after the last piece, so sampleTime never shows a position inside a cycle.
    sampleTime_.store(time, std::memory_order_relaxed);
}

void MainMixer::mix(Input& input, float* outLeft, float* outRight, unsigned stride, unsigned chunk,
                    std::int64_t time) noexcept {
    // Set up anew for each piece, since the byte size follows chunk and the render block may have
    // replaced the data pointers last time.
    input.buffers[0] = AudioBuffer{1, chunk * AudioFormat::kBytesPerSample, input.left.data()};
    input.buffers[1] = AudioBuffer{1, chunk * AudioFormat::kBytesPerSample, input.right.data()};
    AudioBufferList list{input.buffers};
    AudioUnitRenderActionFlags flags = 0;
    const AUAudioUnitStatus status = input.renderBlock(
        flags, AudioTimeStamp{static_cast<double>(time)}, chunk, 0, list, {}, nullptr);
    // A failing node adds nothing to this piece, while the other inputs still sound.
    if (status != kNoError || list[0].data == nullptr || list[1].data == nullptr) {
        return;
    }
    // Taken from the list rather than from the input's own vectors, because a node may answer with
    // buffers of its own.
    const float* left = list[0].data;
    const float* right = list[1].data;
    for (unsigned f = 0; f < chunk; ++f) {
        const std::size_t at = static_cast<std::size_t>(f) * stride;
        if (outRight == nullptr) {
            // Halving gives the mean: 0.8 and 0.4 add 0.6.
            outLeft[at] += 0.5F * (left[f] + right[f]);
        } else {
            outLeft[at] += left[f];
            outRight[at] += right[f];
        }
    }
}

} // namespace wendlethorn::host
