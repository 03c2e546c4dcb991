// The audio engine's main mixer: every connected node's first output bus pulled once per cycle
// with a running sample time and summed as float32 stereo into the output's buffers. It needs
// no device: whatever calls it once per cycle drives it.
#pragma once

#include "plugin/AUAudioUnit.h"
#include "plugin/Error.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace wendlethorn::host {

// Main thread: prepare, while nothing renders. Render thread (the output's): the render calls
// and cycleStart, which neither allocate, lock, wait, throw nor log. Any thread: sampleTime.
class MainMixer {
public:
    using Node = std::shared_ptr<plugin::AUAudioUnit>;
    static constexpr std::uint32_t kChannels = 2;

    // Gives each node the format (stereo at sampleRate, in Hz) and, unless it has rendered
    // before, the block size (frames), allocates its render resources and the mixer's buffers.
    // A node that has rendered before (a restart after the server went away) keeps its block
    // limit, which whatever it drives was sized to; the mixer then pulls it in pieces of that
    // size. Fails with the first node's error, or for a node without an output bus.
    [[nodiscard]] plugin::Result<void> prepare(const std::vector<Node>& nodes, double sampleRate,
                                               unsigned frames);

    // The mix of frameCount frames into an interleaved buffer of channels (1 or 2) per frame,
    // which it overwrites; a missing buffer is left alone. Mono takes the mean of both sides.
    void renderInterleaved(float* out, unsigned channels, unsigned frameCount) noexcept;
    // The mix of frameCount frames into two buffers, which it overwrites.
    void renderStereo(float* left, float* right, unsigned frameCount) noexcept;

    // Sample time of the next cycle's first frame.
    [[nodiscard]] std::int64_t sampleTime() const noexcept {
        return sampleTime_.load(std::memory_order_relaxed);
    }
    // Sample time of the current cycle's first frame (inside a render).
    [[nodiscard]] std::int64_t cycleStart() const noexcept { return cycleStart_; }

private:
    // One node, with its buffers allocated before the output starts.
    struct Input {
        Node node;
        plugin::AURenderBlock renderBlock;
        std::vector<float> left;
        std::vector<float> right;
        std::array<plugin::AudioBuffer, kChannels> buffers{};
    };

    // Pulls every input for the cycle and adds it in; channel c of frame f is at
    // outs[c][f * stride], and a missing right channel takes the mono sum. Cycles longer than
    // the buffers are pulled in pieces.
    void pullInputs(float* left, float* right, unsigned stride, unsigned frameCount) noexcept;
    static void mix(Input& input, float* outLeft, float* outRight, unsigned stride, unsigned chunk,
                    std::int64_t time) noexcept;

    std::vector<Input> inputs_;
    unsigned capacity_ = 0; // frames per input buffer
    std::atomic<std::int64_t> sampleTime_{0};
    std::int64_t cycleStart_ = 0;
};

} // namespace wendlethorn::host
