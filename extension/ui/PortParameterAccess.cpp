// The knob control ports behind the editor's parameter interface.
#include "extension/ui/PortParameterAccess.h"

namespace wendlethorn::extension {

// Keeps the last known value of each knob port and passes changes both ways between the editor and
// the host. The values start at the parameter defaults, so the editor has something to show before
// the first port event. Both directions store into the same array, and that stops a change from
// echoing back to the host.
PortParameterAccess::PortParameterAccess(LV2UI_Write_Function write, LV2UI_Controller controller)
    : write_(write), controller_(controller) {
    for (std::size_t k = 0; k < values_.size(); ++k) {
        values_[k] = instrument::kParameters[k].defaultValue;
    }
}

std::optional<float> PortParameterAccess::parameterValue(std::uint64_t address) const {
    if (address >= values_.size()) {
        return std::nullopt;
    }
    return values_[address];
}

void PortParameterAccess::setParameterValue(std::uint64_t address, float value) {
    if (address >= values_.size() || values_[address] == value) {
        return;
    }
    // Observers are not told of a value set here; only port events reach them.
    values_[address] = value;
    // Without a write function the value is still kept and can be read back.
    if (write_ != nullptr) {
        write_(controller_, static_cast<std::uint32_t>(address), sizeof(float), 0, &value);
    }
}

std::optional<editors::InstrumentParameterAccess::ObserverToken>
PortParameterAccess::addParameterObserver(ParameterObserver observer) {
    // Tokens count up and are not reused, so an old token can't remove a newer observer.
    const ObserverToken token = nextToken_++;
    observers_.emplace(token, std::move(observer));
    return token;
}

void PortParameterAccess::removeParameterObserver(ObserverToken token) {
    observers_.erase(token);
}

void PortParameterAccess::portChanged(std::uint32_t port, float value) {
    if (port >= values_.size()) {
        return;
    }
    // Stored before the observers run: one that answers with setParameterValue finds the value
    // already there, and nothing is written.
    values_[port] = value;
    // A copy, so that an observer may remove itself.
    const auto observers = observers_;
    for (const auto& [token, observer] : observers) {
        observer(port, value);
    }
}

} // namespace wendlethorn::extension
