// Replacement global allocation functions that count per thread, then defer to malloc.
#include "AllocationCounter.h"

#include <cstdlib>
#include <new>

// clang's ThreadSanitizer runtime defines the allocation functions itself; there the counter
// stays at zero and the thread tests are the referee instead.
#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define WENDLETHORN_NO_ALLOCATION_HOOK 1
#endif
#endif

namespace {

// Keeps a per-thread count of heap allocations: the replaced forms of operator new go through two
// helpers that raise a thread-local counter and take memory from malloc or aligned_alloc, and the
// delete forms hand it back with free without touching the count. The counter is read for the
// calling thread, so both readings of a measurement must be taken on the thread being measured.
thread_local std::int64_t tAllocations = 0;

#ifndef WENDLETHORN_NO_ALLOCATION_HOOK
void* allocate(std::size_t size) {
    ++tAllocations;
    // malloc may return null for zero bytes, which would look like exhaustion below; operator new
    // owes a non-null pointer.
    if (size == 0) {
        size = 1;
    }
    if (void* p = std::malloc(size)) {
        return p;
    }
    throw std::bad_alloc();
}

void* allocateAligned(std::size_t size, std::align_val_t alignment) {
    ++tAllocations;
    const auto align = static_cast<std::size_t>(alignment);
    // Rounds up to a multiple of the alignment, as aligned_alloc expects: 40 bytes at 32 give 71 /
    // 32 * 32 = 64.
    const std::size_t rounded = ((size == 0 ? 1 : size) + align - 1) / align * align;
    if (void* p = std::aligned_alloc(align, rounded)) {
        return p;
    }
    throw std::bad_alloc();
}
#endif

} // namespace

namespace wendlethorn::test {
std::int64_t allocationsOnThisThread() noexcept {
    return tAllocations;
}
} // namespace wendlethorn::test

#ifndef WENDLETHORN_NO_ALLOCATION_HOOK
void* operator new(std::size_t size) {
    return allocate(size);
}
void* operator new[](std::size_t size) {
    return allocate(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    // An exception leaving a noexcept function would end the program, so the throw becomes null.
    try {
        return allocate(size);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return allocate(size);
    } catch (...) {
        return nullptr;
    }
}
void* operator new(std::size_t size, std::align_val_t a) {
    return allocateAligned(size, a);
}
void* operator new[](std::size_t size, std::align_val_t a) {
    return allocateAligned(size, a);
}

void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}
// free accepts aligned_alloc's memory too, so size and alignment can be ignored.
void operator delete(void* p, std::align_val_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::align_val_t) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t, std::align_val_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept {
    std::free(p);
}
#endif
