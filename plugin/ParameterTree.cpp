// Parameters, their values and their observers.
#include "plugin/ParameterTree.h"

#include <utility>

namespace wendlethorn::plugin {

// Holds parameter values and spreads each change to those who watch it. Setting a value stores it,
// then calls the plug-in's own observer, then the editors' observers, all on the setting thread.
// Reading asks the provider first, if there is one. Each parameter reaches these callbacks through
// a reference to its tree, so it must not be used after the tree is gone.
AUParameter::AUParameter(ParameterTree& tree, ParameterInfo info)
    : tree_(tree), info_(std::move(info)), stored_(info_.value) {}

AUValue AUParameter::value() const {
    if (tree_.valueProvider_) {
        return tree_.valueProvider_(*this);
    }
    return storedValue();
}

void AUParameter::setValue(AUValue value) {
    // Tokens start at 1, so 0 leaves out no observer.
    setValue(value, 0);
}

void AUParameter::setValue(AUValue value, ObserverToken originator) {
    // Stored before anyone is called, so an observer that reads storedValue() does not find the
    // value from before this call.
    stored_.store(value, std::memory_order_relaxed);
    if (tree_.valueObserver_) {
        tree_.valueObserver_(*this, value);
    }
    tree_.observers_.callAllExcept(originator, info_.address, value);
}

std::shared_ptr<ParameterTree> ParameterTree::create(std::vector<ParameterInfo> parameters) {
    auto tree = std::make_shared<ParameterTree>(Key{});
    tree->parameters_.reserve(parameters.size());
    for (ParameterInfo& info : parameters) {
        // Each parameter has its own heap allocation, so pointers returned by the lookups do not
        // depend on the vector's storage.
        tree->parameters_.push_back(std::make_unique<AUParameter>(*tree, std::move(info)));
    }
    return tree;
}

AUParameter* ParameterTree::parameterWithAddress(AUParameterAddress address) const noexcept {
    for (const auto& parameter : parameters_) {
        if (parameter->address() == address) {
            return parameter.get();
        }
    }
    return nullptr;
}

AUParameter* ParameterTree::parameterWithIdentifier(std::string_view identifier) const noexcept {
    for (const auto& parameter : parameters_) {
        if (parameter->identifier() == identifier) {
            return parameter.get();
        }
    }
    return nullptr;
}

void ParameterTree::setImplementorValueObserver(AUImplementorValueObserver observer) {
    valueObserver_ = std::move(observer);
}

void ParameterTree::setImplementorValueProvider(AUImplementorValueProvider provider) {
    valueProvider_ = std::move(provider);
}

Result<ObserverToken> ParameterTree::tokenByAddingParameterObserver(AUParameterObserver observer) {
    return observers_.add(std::move(observer));
}

void ParameterTree::removeParameterObserver(ObserverToken token) {
    observers_.remove(token);
}

} // namespace wendlethorn::plugin
