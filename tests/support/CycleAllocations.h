// The most heap allocations an audio thread made in one whole cycle, seen from a call it makes
// once per cycle.
#pragma once

#include "support/AllocationCounter.h"

#include <algorithm>
#include <atomic>
#include <cstdint>

namespace wendlethorn::test {

class CycleAllocations {
public:
    // Audio thread, once per cycle: the allocations since the last call count for the cycle
    // that just ended; the first kSettlingCycles (the engine's start) count for nothing.
    void cycleStarts() noexcept {
        const std::int64_t now = allocationsOnThisThread();
        if (last_ >= 0 && ++cycles_ > kSettlingCycles) {
            worst_.store(std::max(worst_.load(std::memory_order_relaxed), now - last_),
                         std::memory_order_relaxed);
        }
        last_ = now;
    }
    // Any thread.
    [[nodiscard]] std::int64_t worst() const noexcept { return worst_.load(); }

private:
    static constexpr int kSettlingCycles = 8;
    std::int64_t last_ = -1;
    int cycles_ = 0;
    std::atomic<std::int64_t> worst_{0};
};

} // namespace wendlethorn::test
