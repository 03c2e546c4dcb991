// A fixed-capacity table of callbacks, added and removed by token from one thread while other
// threads call them, without locks on the calling side.
#pragma once

#include "plugin/Error.h"

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <utility>

namespace wendlethorn::plugin {

// Identifies one added observer. Tokens start at 1 and are never reused within a table.
using ObserverToken = std::int64_t;

// Slots of callbacks of one signature. Callers (callAll, callAllExcept) never lock, allocate or
// wait. add and remove may run on any thread but never inside one of the table's own callbacks.
// remove waits (yielding) for calls of that observer already under way, so once it returns the
// observer is not running and is never called again.
template <class Signature, std::size_t Capacity> class ObserverTable;

template <class... Args, std::size_t Capacity> class ObserverTable<void(Args...), Capacity> {
public:
    using Callback = std::function<void(Args...)>;
    static constexpr std::size_t kCapacity = Capacity;

    ObserverTable() = default;
    ObserverTable(const ObserverTable&) = delete;
    ObserverTable& operator=(const ObserverTable&) = delete;

    // Main thread (any thread but a caller's). Fails with observerTableFull when every slot is
    // taken, and with invalidPropertyValue for an empty callback.
    [[nodiscard]] Result<ObserverToken> add(Callback callback) {
        if (!callback) {
            return Error{ErrorCode::invalidPropertyValue, "An observer needs a callback"};
        }
        for (Slot& slot : slots_) {
            int expected = kEmpty;
            if (slot.state.compare_exchange_strong(expected, kWriting, std::memory_order_acquire,
                                                   std::memory_order_relaxed)) {
                slot.callback = std::move(callback);
                const ObserverToken token = nextToken_.fetch_add(1, std::memory_order_relaxed);
                slot.token.store(token, std::memory_order_relaxed);
                slot.state.store(kReady, std::memory_order_seq_cst);
                return token;
            }
        }
        return Error{ErrorCode::observerTableFull,
                     "No room for more than " + std::to_string(Capacity) + " observers"};
    }

    // Main thread (any thread but a caller's): removes the observer of token; unknown tokens
    // (never added, or already removed) are ignored. Returns whether one was removed.
    bool remove(ObserverToken token) {
        for (Slot& slot : slots_) {
            if (slot.token.load(std::memory_order_relaxed) != token) {
                continue;
            }
            int expected = kReady;
            if (!slot.state.compare_exchange_strong(expected, kRetiring,
                                                    std::memory_order_seq_cst)) {
                continue;
            }
            if (slot.token.load(std::memory_order_relaxed) != token) {
                // The slot was emptied and reused between the two reads (another thread's
                // remove and add): it is not ours to retire.
                slot.state.store(kReady, std::memory_order_seq_cst);
                continue;
            }
            // A caller that announced itself before the state change may still be inside the
            // callback; one that announces itself later sees kRetiring and keeps out.
            while (slot.callers.load(std::memory_order_seq_cst) != 0) {
                std::this_thread::yield();
            }
            slot.token.store(0, std::memory_order_relaxed);
            slot.callback = nullptr;
            slot.state.store(kEmpty, std::memory_order_release);
            return true;
        }
        return false;
    }

    // As remove, for every observer (e.g. when the table's owner goes away, so that what the
    // callbacks hold is released).
    void removeAll() {
        for (Slot& slot : slots_) {
            const ObserverToken token = slot.token.load(std::memory_order_relaxed);
            if (token != 0) {
                remove(token);
            }
        }
    }

    // Any thread, render thread included: calls every observer. Callbacks must not throw.
    template <class... CallArgs> void callAll(CallArgs&&... args) noexcept {
        callAllExcept(0, std::forward<CallArgs>(args)...);
    }

    // As callAll, leaving out the observer of skip (0 leaves out none).
    template <class... CallArgs>
    void callAllExcept(ObserverToken skip, CallArgs&&... args) noexcept {
        for (Slot& slot : slots_) {
            if (slot.state.load(std::memory_order_acquire) != kReady) {
                continue; // cheap test first: most slots are empty
            }
            slot.callers.fetch_add(1, std::memory_order_seq_cst);
            if (slot.state.load(std::memory_order_seq_cst) == kReady &&
                (skip == 0 || slot.token.load(std::memory_order_relaxed) != skip)) {
                slot.callback(args...);
            }
            slot.callers.fetch_sub(1, std::memory_order_release);
        }
    }

    // Any thread: observers added and not removed (a snapshot).
    [[nodiscard]] std::size_t count() const noexcept {
        std::size_t n = 0;
        for (const Slot& slot : slots_) {
            n += slot.state.load(std::memory_order_relaxed) == kReady ? 1 : 0;
        }
        return n;
    }

private:
    static constexpr int kEmpty = 0;
    static constexpr int kWriting = 1;
    static constexpr int kReady = 2;
    static constexpr int kRetiring = 3;

    struct Slot {
        std::atomic<int> state{kEmpty};
        std::atomic<int> callers{0};
        std::atomic<ObserverToken> token{0};
        Callback callback;
    };

    std::array<Slot, Capacity> slots_{};
    std::atomic<ObserverToken> nextToken_{1};
};

} // namespace wendlethorn::plugin
