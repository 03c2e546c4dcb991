// The instrument editor's view of a plug-in's parameter tree.
#pragma once

#include "editors/instrument/InstrumentParameterAccess.h"
#include "plugin/ParameterTree.h"

#include <memory>

namespace wendlethorn::editors {

// Forwards the editor's parameter calls to a plug-in's ParameterTree (which may be null: then
// there are no parameters and observers cannot be added).
class ParameterTreeAccess final : public InstrumentParameterAccess {
public:
    explicit ParameterTreeAccess(std::shared_ptr<plugin::ParameterTree> tree);

    [[nodiscard]] std::optional<float> parameterValue(std::uint64_t address) const override;
    void setParameterValue(std::uint64_t address, float value) override;
    [[nodiscard]] std::optional<ObserverToken>
    addParameterObserver(ParameterObserver observer) override;
    void removeParameterObserver(ObserverToken token) override;

private:
    std::shared_ptr<plugin::ParameterTree> tree_;
};

} // namespace wendlethorn::editors
