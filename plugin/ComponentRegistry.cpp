// The in-process component registry and its instantiation worker.
#include "plugin/ComponentRegistry.h"

#include <exception>
#include <utility>

namespace wendlethorn::plugin {

namespace {

// Keeps a list of plug-in factories and builds plug-ins from it on one background thread. A
// request looks up its entry on the calling thread, then queues a job that runs the factory and
// hands the outcome to the completion. mutex_ guards the entries; jobsMutex_ guards the queue, the
// stop flag and the starting of the thread. Neither is held while a factory or completion runs, so
// both may call back into the registry.
Result<std::shared_ptr<AUAudioUnit>> runFactory(const AUAudioUnitFactory& factory,
                                                const AudioComponentDescription& description,
                                                AudioComponentInstantiationOptions options,
                                                const std::string& name) {
    try {
        Result<std::shared_ptr<AUAudioUnit>> made = factory(description, options);
        // A success that holds a null pointer becomes an error here, so a completion that sees
        // ok() can use the plug-in without a null test.
        if (made && !*made) {
            return Error{ErrorCode::instantiationFailed, "Could not create " + name};
        }
        return made;
    } catch (const std::exception& e) {
        return Error{ErrorCode::instantiationFailed, "Could not create " + name + ": " + e.what()};
    } catch (...) {
        return Error{ErrorCode::instantiationFailed, "Could not create " + name};
    }
}

} // namespace

ComponentRegistry::~ComponentRegistry() {
    {
        // The flag must change under the lock: set between the worker's test and its sleep, it
        // would miss the notification and join() would wait forever.
        std::lock_guard lock(jobsMutex_);
        stopping_ = true;
    }
    jobsChanged_.notify_all();
    if (worker_.joinable()) {
        worker_.join();
    }
}

ComponentRegistry& ComponentRegistry::shared() {
    static ComponentRegistry registry;
    return registry;
}

void ComponentRegistry::registerSubclass(AUAudioUnitFactory factory,
                                         const AudioComponentDescription& description,
                                         std::string name, std::uint32_t version) {
    std::lock_guard lock(mutex_);
    Entry entry{{description, std::move(name), version}, std::move(factory)};
    // Replacement needs an equal description, not just one that matches(), and keeps the entry's
    // place in the order that lookups follow.
    for (Entry& existing : entries_) {
        if (existing.registration.description == description) {
            existing = std::move(entry);
            return;
        }
    }
    entries_.push_back(std::move(entry));
}

std::optional<ComponentRegistration>
ComponentRegistry::find(const AudioComponentDescription& description) const {
    std::lock_guard lock(mutex_);
    for (const Entry& entry : entries_) {
        if (matches(entry.registration.description, description)) {
            return entry.registration;
        }
    }
    return std::nullopt;
}

std::vector<ComponentRegistration> ComponentRegistry::components() const {
    std::lock_guard lock(mutex_);
    std::vector<ComponentRegistration> list;
    list.reserve(entries_.size());
    for (const Entry& entry : entries_) {
        list.push_back(entry.registration);
    }
    return list;
}

void ComponentRegistry::instantiate(const AudioComponentDescription& description,
                                    AudioComponentInstantiationOptions options,
                                    AUInstantiationCompletion completion) {
    if (!completion) {
        return;
    }
    // With both bits set, or neither, the request goes ahead in process.
    const bool outOfProcessOnly = (options & kInstantiationLoadOutOfProcess) != 0 &&
                                  (options & kInstantiationLoadInProcess) == 0;
    std::optional<Entry> found;
    {
        std::lock_guard lock(mutex_);
        for (const Entry& entry : entries_) {
            if (matches(entry.registration.description, description)) {
                // A copy, because the entry may be replaced or moved by a registration once the
                // lock is released.
                found = entry;
                break;
            }
        }
    }
    // Failures are queued too, so the completion never runs inside this call.
    post([description, options, outOfProcessOnly, found = std::move(found),
          completion = std::move(completion)] {
        if (outOfProcessOnly) {
            completion(Error{ErrorCode::unsupportedOption, "Only in-process loading is supported"});
        } else if (!found) {
            completion(Error{ErrorCode::componentNotFound,
                             "No component is registered as " + toString(description)});
        } else {
            completion(runFactory(found->factory, description, options, found->registration.name));
        }
    });
}

void ComponentRegistry::post(std::function<void()> job) {
    {
        std::lock_guard lock(jobsMutex_);
        jobs_.push_back(std::move(job));
        // Tested under the lock, so that simultaneous first posts start one thread.
        if (!worker_.joinable()) {
            worker_ = std::thread([this] { runWorker(); });
        }
    }
    jobsChanged_.notify_one();
}

void ComponentRegistry::runWorker() {
    std::unique_lock lock(jobsMutex_);
    for (;;) {
        jobsChanged_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
        // stopping_ alone does not end the loop; queued jobs run first.
        if (jobs_.empty()) {
            return; // stopping, and nothing left to run
        }
        std::function<void()> job = std::move(jobs_.front());
        jobs_.pop_front();
        // A job may post another, which would deadlock if this lock were still held.
        lock.unlock();
        job();
        lock.lock();
    }
}

} // namespace wendlethorn::plugin
