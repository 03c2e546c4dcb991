// Heap allocation counting for render-path tests: replaces the global operator new.
#pragma once

#include <cstdint>

namespace wendlethorn::test {

// Allocations made so far by the calling thread (every form of operator new).
[[nodiscard]] std::int64_t allocationsOnThisThread() noexcept;

// Counts the calling thread's heap allocations between construction and count().
class AllocationScope {
public:
    AllocationScope() noexcept : start_(allocationsOnThisThread()) {}
    [[nodiscard]] std::int64_t count() const noexcept { return allocationsOnThisThread() - start_; }

private:
    std::int64_t start_;
};

} // namespace wendlethorn::test
