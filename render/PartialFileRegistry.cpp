// The registry of unfinished files.
#include "render/PartialFileRegistry.h"

#include <unistd.h>

#include <array>
#include <atomic>
#include <climits>
#include <cstring>

namespace wendlethorn::render {

namespace {

// Keeps paths in fixed slots and lets one atomic phase decide whether a commit or a signal handler
// gets the files. Writing moves to committing, then to committed or back to writing. Removing is
// entered from writing by removeAll() or from whatever phase by removeAllNow(), and nothing here
// leaves it.
enum Phase : int { kWriting = 0, kCommitting = 1, kCommitted = 2, kRemoving = 3 };

struct Slot {
    std::atomic<bool> used{false};
    std::array<char, PATH_MAX> path{};
};

static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<int>::is_always_lock_free,
              "a signal handler may only touch lock-free atomics");

std::array<Slot, PartialFileRegistry::kSlots> slots;
std::atomic<int> phase{kWriting};

void unlinkEvery() noexcept {
    for (Slot& slot : slots) {
        if (slot.used.load(std::memory_order_acquire)) {
            ::unlink(slot.path.data());
        }
    }
}

} // namespace

bool PartialFileRegistry::add(const std::filesystem::path& path) noexcept {
    const std::string& text = path.native();
    int committed = kCommitted;
    // Only a committed phase goes back to writing; while removing, the exchange fails and the
    // phase stays.
    phase.compare_exchange_strong(committed, kWriting, std::memory_order_acq_rel);
    // The + 1 is the terminating null unlink() needs: with a PATH_MAX of 4096, 4095 bytes fit.
    if (text.size() + 1 > slots[0].path.size()) {
        return false;
    }
    for (Slot& slot : slots) {
        if (!slot.used.load(std::memory_order_relaxed)) {
            std::memcpy(slot.path.data(), text.c_str(), text.size() + 1);
            // Set after the copy, with release, so a handler that loads true sees the whole path.
            slot.used.store(true, std::memory_order_release);
            return true;
        }
    }
    return false;
}

void PartialFileRegistry::remove(const std::filesystem::path& path) noexcept {
    for (Slot& slot : slots) {
        if (slot.used.load(std::memory_order_relaxed) && path.native() == slot.path.data()) {
            slot.used.store(false, std::memory_order_release);
            return;
        }
    }
}

bool PartialFileRegistry::beginCommit() noexcept {
    int expected = kWriting;
    return phase.compare_exchange_strong(expected, kCommitting, std::memory_order_acq_rel);
}

void PartialFileRegistry::endCommit(bool finished) noexcept {
    int expected = kCommitting;
    // Leaves committing only, so a removeAllNow() during the renames keeps its removing phase.
    phase.compare_exchange_strong(expected, finished ? kCommitted : kWriting,
                                  std::memory_order_acq_rel);
}

bool PartialFileRegistry::removeAll() noexcept {
    int expected = kWriting;
    // A failed exchange puts the phase it found in expected, so a second signal while removing
    // unlinks again and returns true.
    if (!phase.compare_exchange_strong(expected, kRemoving, std::memory_order_acq_rel) &&
        expected != kRemoving) {
        return false;
    }
    unlinkEvery();
    return true;
}

void PartialFileRegistry::removeAllNow() noexcept {
    phase.store(kRemoving, std::memory_order_release);
    unlinkEvery();
}

} // namespace wendlethorn::render
