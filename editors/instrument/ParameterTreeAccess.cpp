// Parameter-tree forwarding for the instrument editor.
#include "editors/instrument/ParameterTreeAccess.h"

#include <utility>

namespace wendlethorn::editors {

// Passes the editor's calls on to a shared parameter tree and absorbs what can be absent: without
// a tree, or for an address it does not know, reads give an empty optional and writes do nothing.
// Holding the shared pointer keeps the tree alive as long as this object.
ParameterTreeAccess::ParameterTreeAccess(std::shared_ptr<plugin::ParameterTree> tree)
    : tree_(std::move(tree)) {}

std::optional<float> ParameterTreeAccess::parameterValue(std::uint64_t address) const {
    if (!tree_) {
        return std::nullopt;
    }
    const plugin::AUParameter* parameter = tree_->parameterWithAddress(address);
    if (parameter == nullptr) {
        return std::nullopt;
    }
    return parameter->value();
}

void ParameterTreeAccess::setParameterValue(std::uint64_t address, float value) {
    if (!tree_) {
        return;
    }
    if (plugin::AUParameter* parameter = tree_->parameterWithAddress(address)) {
        parameter->setValue(value);
    }
}

std::optional<InstrumentParameterAccess::ObserverToken>
ParameterTreeAccess::addParameterObserver(ParameterObserver observer) {
    if (!tree_) {
        return std::nullopt;
    }
    // The wrapper owns the observer, so it lives as long as the tree keeps the wrapper.
    auto token = tree_->tokenByAddingParameterObserver(
        [observer = std::move(observer)](plugin::AUParameterAddress address,
                                         plugin::AUValue value) { observer(address, value); });
    // The reason for a refusal is dropped; the caller only sees that no token came back.
    if (!token.ok()) {
        return std::nullopt;
    }
    return token.value();
}

void ParameterTreeAccess::removeParameterObserver(ObserverToken token) {
    if (tree_) {
        tree_->removeParameterObserver(token);
    }
}

} // namespace wendlethorn::editors
