// The instrument editor's parameters as the LV2 UI sees them: the knob control ports, written
// through the host's write function and followed through port events.
#pragma once

#include "editors/instrument/InstrumentParameterAccess.h"
#include "extension/InstrumentLV2Description.h"

#include <lv2/ui/ui.h>

#include <array>
#include <map>

namespace wendlethorn::extension {

// Knob k is control port k. UI thread only (the thread the host calls the UI on).
class PortParameterAccess final : public editors::InstrumentParameterAccess {
public:
    PortParameterAccess(LV2UI_Write_Function write, LV2UI_Controller controller);

    [[nodiscard]] std::optional<float> parameterValue(std::uint64_t address) const override;
    // Writes the port unless it already holds the value (so a knob following a port event does
    // not send the value straight back).
    void setParameterValue(std::uint64_t address, float value) override;
    [[nodiscard]] std::optional<ObserverToken>
    addParameterObserver(ParameterObserver observer) override;
    void removeParameterObserver(ObserverToken token) override;

    // A port event from the host: the port's new value, passed on to the observers.
    void portChanged(std::uint32_t port, float value);

private:
    LV2UI_Write_Function write_;
    LV2UI_Controller controller_;
    std::array<float, kKnobPortCount> values_{};
    std::map<ObserverToken, ParameterObserver> observers_;
    ObserverToken nextToken_ = 1;
};

} // namespace wendlethorn::extension
