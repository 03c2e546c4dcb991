// The output (or input) buffers of a render call: one buffer of 32-bit floats per channel.
#pragma once

#include <cstdint>
#include <span>

namespace wendlethorn::plugin {

// One channel's samples. dataByteSize is the size in bytes of what data holds for this call
// (frame count * 4 when the caller filled it in; 0 when it did not). data may be null: a
// plug-in skips such a buffer.
struct AudioBuffer {
    std::uint32_t numberChannels = 1;
    std::uint32_t dataByteSize = 0;
    float* data = nullptr;
};

// A view of the buffers the caller owns. The list itself does not own memory; a plug-in writes
// samples into the buffers, never changes how many there are.
struct AudioBufferList {
    std::span<AudioBuffer> buffers;

    [[nodiscard]] std::size_t size() const noexcept { return buffers.size(); }
    [[nodiscard]] AudioBuffer& operator[](std::size_t i) const noexcept { return buffers[i]; }
    [[nodiscard]] auto begin() const noexcept { return buffers.begin(); }
    [[nodiscard]] auto end() const noexcept { return buffers.end(); }
};

} // namespace wendlethorn::plugin
