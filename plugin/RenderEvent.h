// The realtime events a render call carries: parameter changes, parameter ramps and MIDI.
#pragma once

#include "plugin/AudioTypes.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace wendlethorn::plugin {

enum class AURenderEventType : std::uint8_t {
    parameter = 1,
    parameterRamp = 2,
    midi = 8,
};

// One event, a plain value. Which fields count depends on eventType: parameterAddress, value and
// (for a ramp) rampDurationSampleFrames for parameter events, where a ramp's value is the value
// it ends at; cable, length and data for MIDI, where data holds length (1 to 3) bytes and zeros
// after them.
struct AURenderEvent {
    AURenderEventType eventType = AURenderEventType::midi;
    AUEventSampleTime eventSampleTime = 0;

    AUParameterAddress parameterAddress = 0;
    AUValue value = 0.0F;
    AUAudioFrameCount rampDurationSampleFrames = 0;

    std::uint8_t cable = 0;
    std::uint8_t length = 0;
    std::array<std::uint8_t, 3> data{};

    [[nodiscard]] static constexpr AURenderEvent midiEvent(AUEventSampleTime time,
                                                           std::uint8_t cable, std::uint8_t status,
                                                           std::uint8_t data1,
                                                           std::uint8_t data2) noexcept {
        AURenderEvent e;
        e.eventType = AURenderEventType::midi;
        e.eventSampleTime = time;
        e.cable = cable;
        e.length = 3;
        e.data = {status, data1, data2};
        return e;
    }

    // A MIDI event from length raw bytes; nothing for null bytes or a length outside 1-3 (longer
    // messages such as system exclusive are not carried).
    [[nodiscard]] static constexpr std::optional<AURenderEvent>
    midiBytes(AUEventSampleTime time, std::uint8_t cable, std::size_t length,
              const std::uint8_t* bytes) noexcept {
        if (bytes == nullptr || length < 1 || length > 3) {
            return std::nullopt;
        }
        AURenderEvent e;
        e.eventType = AURenderEventType::midi;
        e.eventSampleTime = time;
        e.cable = cable;
        e.length = static_cast<std::uint8_t>(length);
        for (std::size_t i = 0; i < length; ++i) {
            e.data[i] = bytes[i];
        }
        return e;
    }

    [[nodiscard]] static constexpr AURenderEvent
    parameterEvent(AUEventSampleTime time, AUParameterAddress address, AUValue value) noexcept {
        AURenderEvent e;
        e.eventType = AURenderEventType::parameter;
        e.eventSampleTime = time;
        e.parameterAddress = address;
        e.value = value;
        return e;
    }

    [[nodiscard]] static constexpr AURenderEvent
    parameterRampEvent(AUEventSampleTime time, AUParameterAddress address, AUValue endValue,
                       AUAudioFrameCount durationFrames) noexcept {
        AURenderEvent e = parameterEvent(time, address, endValue);
        e.eventType = AURenderEventType::parameterRamp;
        e.rampDurationSampleFrames = durationFrames;
        return e;
    }

    friend constexpr bool operator==(const AURenderEvent&, const AURenderEvent&) = default;
};

} // namespace wendlethorn::plugin
