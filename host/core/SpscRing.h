// A bounded lock-free ring between one producer thread and one consumer thread.
#pragma once

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace wendlethorn::host {

// The producer only writes `written_`, the consumer only `read_`, each published with release
// and read with acquire, so a slot is whole before the other side sees it. A push into a full
// ring is refused and counted; push and pop never block, grow or allocate.
template <typename T> class SpscRing {
public:
    static_assert(std::atomic<std::uint64_t>::is_always_lock_free,
                  "the producer may not take a lock to publish an item");

    // Before either side uses the ring (it allocates). The capacity is rounded up to a power of
    // two, at least 2.
    explicit SpscRing(std::size_t capacity)
        : slots_(std::bit_ceil(std::max<std::size_t>(capacity, 2))), mask_(slots_.size() - 1) {}
    SpscRing(const SpscRing&) = delete;
    SpscRing& operator=(const SpscRing&) = delete;

    // Producer thread: stores the item, or counts it as lost and returns false when the
    // consumer has fallen a whole ring behind.
    bool push(const T& item) noexcept {
        const std::uint64_t w = written_.load(std::memory_order_relaxed);
        if (w - read_.load(std::memory_order_acquire) >= slots_.size()) {
            lost_.fetch_add(1, std::memory_order_relaxed);
            return false;
        }
        slots_[static_cast<std::size_t>(w) & mask_] = item;
        written_.store(w + 1, std::memory_order_release);
        return true;
    }

    // Consumer thread: the oldest item, or false when the ring is empty.
    bool pop(T& out) noexcept {
        const std::uint64_t r = read_.load(std::memory_order_relaxed);
        if (r == written_.load(std::memory_order_acquire)) {
            return false;
        }
        out = slots_[static_cast<std::size_t>(r) & mask_];
        read_.store(r + 1, std::memory_order_release);
        return true;
    }

    // Any thread: items refused because the ring was full.
    [[nodiscard]] std::uint64_t lostCount() const noexcept {
        return lost_.load(std::memory_order_relaxed);
    }
    [[nodiscard]] std::size_t capacity() const noexcept { return slots_.size(); }

private:
    std::vector<T> slots_;
    std::size_t mask_;
    alignas(64) std::atomic<std::uint64_t> written_{0};
    alignas(64) std::atomic<std::uint64_t> read_{0};
    alignas(64) std::atomic<std::uint64_t> lost_{0};
};

} // namespace wendlethorn::host
