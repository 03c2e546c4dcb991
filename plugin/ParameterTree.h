// A plug-in's parameters: their identities and values, the plug-in's own value observer and
// provider, and the observers editors add by token.
//
// Threads: the tree is built and its implementor callbacks set on the main thread before it is
// shared. After that every operation may run on any thread except the render thread (setValue
// calls editor observers, which may allocate): values are atomic, observers sit in a lock-free
// table. Observers are called on the thread that set the value; an editor observer that touches
// widgets must post to its own thread.
#pragma once

#include "plugin/AudioTypes.h"
#include "plugin/Error.h"
#include "plugin/ObserverTable.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace wendlethorn::plugin {

enum class AudioUnitParameterUnit : std::uint32_t {
    generic = 0,
    indexed = 1,
    boolean = 2,
    percent = 3,
    seconds = 4,
    hertz = 8,
    decibels = 13,
    milliseconds = 24,
};

using AudioUnitParameterOptions = std::uint32_t;
inline constexpr AudioUnitParameterOptions kParameterFlagCanRamp = 1U << 25;
inline constexpr AudioUnitParameterOptions kParameterFlagIsReadable = 1U << 30;
inline constexpr AudioUnitParameterOptions kParameterFlagIsWritable = 1U << 31;

// What a parameter is, for building a tree. value is the parameter's starting value.
struct ParameterInfo {
    std::string identifier; // stable key, e.g. for saved state
    std::string name;       // shown to people
    AUParameterAddress address = 0;
    AUValue minValue = 0.0F;
    AUValue maxValue = 1.0F;
    AudioUnitParameterUnit unit = AudioUnitParameterUnit::generic;
    AudioUnitParameterOptions flags = kParameterFlagIsReadable | kParameterFlagIsWritable;
    AUValue value = 0.0F;
};

// Editor observer: (address, new value).
using AUParameterObserver = std::function<void(AUParameterAddress address, AUValue value)>;

class ParameterTree;

// One parameter of a tree. Its identity never changes; its value is read and set from any thread
// but the render thread.
class AUParameter {
public:
    AUParameter(ParameterTree& tree, ParameterInfo info);
    AUParameter(const AUParameter&) = delete;
    AUParameter& operator=(const AUParameter&) = delete;

    [[nodiscard]] const std::string& identifier() const noexcept { return info_.identifier; }
    [[nodiscard]] const std::string& name() const noexcept { return info_.name; }
    [[nodiscard]] AUParameterAddress address() const noexcept { return info_.address; }
    [[nodiscard]] AUValue minValue() const noexcept { return info_.minValue; }
    [[nodiscard]] AUValue maxValue() const noexcept { return info_.maxValue; }
    [[nodiscard]] AudioUnitParameterUnit unit() const noexcept { return info_.unit; }
    [[nodiscard]] AudioUnitParameterOptions flags() const noexcept { return info_.flags; }

    // Any thread but the render thread: the tree's value provider's answer when it has one,
    // else the value last set.
    [[nodiscard]] AUValue value() const;

    // Any thread but the render thread: stores the value (not clamped; the plug-in decides what
    // out-of-range values mean), calls the tree's value observer, then every editor observer
    // (all but originator's, when given). Observers see the value set, not a provider's reading.
    void setValue(AUValue value);
    void setValue(AUValue value, ObserverToken originator);

    // The value last set, ignoring the provider. Any thread.
    [[nodiscard]] AUValue storedValue() const noexcept {
        return stored_.load(std::memory_order_relaxed);
    }

private:
    ParameterTree& tree_;
    ParameterInfo info_;
    std::atomic<AUValue> stored_;
};

// The plug-in's own hook, called when anyone sets a parameter: typically writes the engine's
// atomic field. Called on the setting thread.
using AUImplementorValueObserver = std::function<void(AUParameter& parameter, AUValue value)>;
// The plug-in's own answer to "what is this parameter's value": typically reads the engine's
// field. Called on the reading thread.
using AUImplementorValueProvider = std::function<AUValue(const AUParameter& parameter)>;

class ParameterTree {
public:
    static constexpr std::size_t kMaximumObservers = 32;

    // Main thread: a tree holding these parameters in this order (an empty list is a valid,
    // empty tree). If two share an address or identifier, lookups find the first.
    [[nodiscard]] static std::shared_ptr<ParameterTree>
    create(std::vector<ParameterInfo> parameters);

    ParameterTree(const ParameterTree&) = delete;
    ParameterTree& operator=(const ParameterTree&) = delete;

    // Any thread: the parameters in creation order.
    [[nodiscard]] std::span<const std::unique_ptr<AUParameter>> allParameters() const noexcept {
        return parameters_;
    }
    // Any thread: the parameter at address / with identifier, or null.
    [[nodiscard]] AUParameter* parameterWithAddress(AUParameterAddress address) const noexcept;
    [[nodiscard]] AUParameter* parameterWithIdentifier(std::string_view identifier) const noexcept;

    // Main thread, before the tree is shared with other threads.
    void setImplementorValueObserver(AUImplementorValueObserver observer);
    void setImplementorValueProvider(AUImplementorValueProvider provider);

    // Any thread (never inside an observer callback): adds an editor observer, called with
    // (address, value) whenever a parameter of the tree is set. Fails with observerTableFull
    // past kMaximumObservers.
    [[nodiscard]] Result<ObserverToken>
    tokenByAddingParameterObserver(AUParameterObserver observer);

    // Any thread (never inside an observer callback): removes the observer of token; once this
    // returns it is not running and is never called again. Unknown tokens are ignored.
    void removeParameterObserver(ObserverToken token);

private:
    friend class AUParameter;
    struct Key {
        explicit Key() = default;
    };

public:
    // Use create(); public only so that make_shared can reach it.
    explicit ParameterTree(Key) {}

private:
    std::vector<std::unique_ptr<AUParameter>> parameters_;
    AUImplementorValueObserver valueObserver_;
    AUImplementorValueProvider valueProvider_;
    ObserverTable<void(AUParameterAddress, AUValue), kMaximumObservers> observers_;
};

} // namespace wendlethorn::plugin
