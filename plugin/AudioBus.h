// Input and output busses of a plug-in: each carries one audio format.
#pragma once

#include "plugin/AudioFormat.h"
#include "plugin/Error.h"

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace wendlethorn::plugin {

// One bus. All its operations run on the main thread, while the bus's plug-in is not rendering
// or at least not reading the format (plug-ins read it when render resources are allocated).
class AUAudioUnitBus {
public:
    // Main thread: a bus with this format; fails with invalidFormat for an invalid one.
    [[nodiscard]] static Result<std::shared_ptr<AUAudioUnitBus>> create(const AudioFormat& format);

    [[nodiscard]] const AudioFormat& format() const noexcept { return format_; }

    // Main thread. Fails, leaving the format as it was, for an invalid format or more channels
    // than maximumChannelCount(). Allowed while render resources are allocated: the plug-in
    // takes the new format at its next allocation.
    [[nodiscard]] Result<void> setFormat(const AudioFormat& format);

    // The most channels the bus accepts; AudioFormat::kMaximumChannelCount unless the plug-in
    // lowers it. Lowering it below the current format's count does not change the format.
    [[nodiscard]] std::uint32_t maximumChannelCount() const noexcept { return maximumChannels_; }
    void setMaximumChannelCount(std::uint32_t count) noexcept;

private:
    struct Key {
        explicit Key() = default;
    };

public:
    // Use create(); public only so that make_shared can reach it.
    AUAudioUnitBus(Key, const AudioFormat& format) : format_(format) {}

private:
    AudioFormat format_;
    std::uint32_t maximumChannels_ = AudioFormat::kMaximumChannelCount;
};

enum class AUAudioUnitBusType { input = 1, output = 2 };

// The busses of one direction. Main thread.
class AUAudioUnitBusArray {
public:
    AUAudioUnitBusArray(AUAudioUnitBusType type,
                        std::vector<std::shared_ptr<AUAudioUnitBus>> busses = {})
        : type_(type), busses_(std::move(busses)) {}

    [[nodiscard]] AUAudioUnitBusType busType() const noexcept { return type_; }
    [[nodiscard]] std::size_t count() const noexcept { return busses_.size(); }
    [[nodiscard]] bool empty() const noexcept { return busses_.empty(); }

    // The bus at index, or null past the end.
    [[nodiscard]] AUAudioUnitBus* operator[](std::size_t index) const noexcept {
        return index < busses_.size() ? busses_[index].get() : nullptr;
    }
    [[nodiscard]] auto begin() const noexcept { return busses_.begin(); }
    [[nodiscard]] auto end() const noexcept { return busses_.end(); }

private:
    AUAudioUnitBusType type_;
    std::vector<std::shared_ptr<AUAudioUnitBus>> busses_;
};

} // namespace wendlethorn::plugin
