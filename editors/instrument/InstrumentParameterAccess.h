// What the instrument editor needs of the instrument plug-in: its eight knob parameters.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

namespace wendlethorn::editors {

// The knob parameters of an instrument, by address (0 Earth ... 7 Dispersion). The editor
// talks to the plug-in only through this, so it works with the plug-in's parameter tree in the
// program and with whatever the LV2 UI talks to. Main thread unless stated.
class InstrumentParameterAccess {
public:
    // Called on any thread with (address, value) whenever a parameter is set.
    using ParameterObserver = std::function<void(std::uint64_t address, float value)>;
    using ObserverToken = std::int64_t;

    InstrumentParameterAccess() = default;
    InstrumentParameterAccess(const InstrumentParameterAccess&) = delete;
    InstrumentParameterAccess& operator=(const InstrumentParameterAccess&) = delete;
    virtual ~InstrumentParameterAccess() = default;

    // The parameter's value, or nothing when there is no parameter at that address.
    [[nodiscard]] virtual std::optional<float> parameterValue(std::uint64_t address) const = 0;
    // A plain value set; does nothing when there is no parameter at that address.
    virtual void setParameterValue(std::uint64_t address, float value) = 0;
    // Registers an observer; nothing when it cannot be registered.
    [[nodiscard]] virtual std::optional<ObserverToken>
    addParameterObserver(ParameterObserver observer) = 0;
    // Once this returns the observer is not running and is never called again.
    virtual void removeParameterObserver(ObserverToken token) = 0;
};

} // namespace wendlethorn::editors
