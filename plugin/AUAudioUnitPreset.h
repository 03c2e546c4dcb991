// A preset as plug-ins list and select them: a number and a name. Numbers 0 and up are factory
// presets (an index into the plug-in's list); negative numbers are user presets.
#pragma once

#include <cstdint>
#include <string>

namespace wendlethorn::plugin {

struct AUAudioUnitPreset {
    std::int64_t number = 0;
    std::string name;

    [[nodiscard]] bool isUserPreset() const noexcept { return number < 0; }

    friend bool operator==(const AUAudioUnitPreset&, const AUAudioUnitPreset&) = default;
};

} // namespace wendlethorn::plugin
