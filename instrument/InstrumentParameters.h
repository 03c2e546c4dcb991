// The instrument's eight knob parameters: identities, ranges and defaults, shared by the
// engine, the plug-in's parameter tree and the generated LV2 description.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace wendlethorn::instrument {

// One knob as a plug-in parameter. Every knob is a plain number from 0 to 1 with no unit, no
// value strings, readable, writable and rampable; the address is its index in the table.
struct KnobInfo {
    std::string_view identifier; // saved-state key and LV2 port symbol
    std::string_view name;       // label shown to the user
    std::uint64_t address;       // parameter address, 0-7
    float defaultValue;
    float minValue = 0.0f;
    float maxValue = 1.0f;
};

inline constexpr std::size_t kParameterCount = 8;

// Addresses, as named constants for code that reaches one knob.
enum class KnobAddress : std::uint64_t {
    Earth = 0,
    Air = 1,
    Fire = 2,
    Water = 3,
    Alacrity = 4,
    Bravado = 5,
    Chemistry = 6,
    Dispersion = 7,
};

inline constexpr std::array<KnobInfo, kParameterCount> kParameters{{
    {"earth", "Earth", 0, 0.0f},
    {"air", "Air", 1, 0.0f},
    {"fire", "Fire", 2, 0.0f},
    {"water", "Water", 3, 0.0f},
    {"alacrity", "Alacrity", 4, 0.5f},
    {"bravado", "Bravado", 5, 0.5f},
    {"chemistry", "Chemistry", 6, 0.5f},
    {"dispersion", "Dispersion", 7, 0.5f},
}};

// The table is indexed by address.
static_assert([] {
    for (std::size_t i = 0; i < kParameters.size(); ++i) {
        if (kParameters[i].address != i) {
            return false;
        }
    }
    return true;
}());

// The entry for an address, or nullptr for an address outside 0-7.
[[nodiscard]] constexpr const KnobInfo* findParameter(std::uint64_t address) noexcept {
    return address < kParameters.size() ? &kParameters[address] : nullptr;
}

// The entry for an identifier ("earth" ... "dispersion"), or nullptr.
[[nodiscard]] constexpr const KnobInfo* findParameter(std::string_view identifier) noexcept {
    for (const auto& p : kParameters) {
        if (p.identifier == identifier) {
            return &p;
        }
    }
    return nullptr;
}

} // namespace wendlethorn::instrument
