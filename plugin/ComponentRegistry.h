// In-process plug-in registration and asynchronous instantiation by component description.
#pragma once

#include "plugin/AUAudioUnit.h"
#include "plugin/AudioComponentDescription.h"
#include "plugin/Error.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace wendlethorn::plugin {

// Makes a plug-in for a description (the one asked for) and options; the plug-in's create().
using AUAudioUnitFactory = std::function<Result<std::shared_ptr<AUAudioUnit>>(
    const AudioComponentDescription& description, AudioComponentInstantiationOptions options)>;

// Receives the new plug-in or the reason there is none. Runs on the registry's worker thread.
using AUInstantiationCompletion = std::function<void(Result<std::shared_ptr<AUAudioUnit>> unit)>;

// One registered class.
struct ComponentRegistration {
    AudioComponentDescription description;
    std::string name;
    std::uint32_t version = 0; // major in the upper 16 bits: 0x10000 is 1.0.0
};

// All operations are thread-safe (a mutex; never used on the render thread) and may be called
// from completion handlers. Completions run one after another on one worker thread that the
// registry starts on first use and joins, after running what is still queued, when destroyed.
// Never destroy a registry from inside one of its own completions.
class ComponentRegistry {
public:
    ComponentRegistry() = default;
    ~ComponentRegistry();
    ComponentRegistry(const ComponentRegistry&) = delete;
    ComponentRegistry& operator=(const ComponentRegistry&) = delete;

    // The process's registry, as plug-in hosts share one.
    [[nodiscard]] static ComponentRegistry& shared();

    // Makes the factory's class instantiable under description, name and version. Registering
    // a description again replaces the earlier registration.
    void registerSubclass(AUAudioUnitFactory factory, const AudioComponentDescription& description,
                          std::string name, std::uint32_t version);

    // The registration that answers description (see matches()), if any.
    [[nodiscard]] std::optional<ComponentRegistration>
    find(const AudioComponentDescription& description) const;

    // Every registration, in registration order.
    [[nodiscard]] std::vector<ComponentRegistration> components() const;

    // Returns at once; later calls completion on the worker thread with a new plug-in, or with:
    // componentNotFound when nothing is registered under description; unsupportedOption when
    // options ask for out-of-process loading only; the factory's own error; instantiationFailed
    // when the factory returns no plug-in or throws. An empty completion makes this do nothing.
    void instantiate(const AudioComponentDescription& description,
                     AudioComponentInstantiationOptions options,
                     AUInstantiationCompletion completion);

private:
    struct Entry {
        ComponentRegistration registration;
        AUAudioUnitFactory factory;
    };

    void post(std::function<void()> job);
    void runWorker();

    mutable std::mutex mutex_;
    std::vector<Entry> entries_;

    std::mutex jobsMutex_;
    std::condition_variable jobsChanged_;
    std::deque<std::function<void()>> jobs_;
    bool stopping_ = false;
    std::thread worker_;
};

} // namespace wendlethorn::plugin
