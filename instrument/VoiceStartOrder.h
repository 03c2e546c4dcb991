// The pool's sounding voices in the order they were started, oldest first, in a fixed array:
// nothing here allocates, so every operation is free to run on the render thread.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>

namespace wendlethorn::instrument {

// Voice indices, at most Capacity of them, in the order they were appended. Render thread
// (or while it is not running).
template <std::size_t Capacity> class VoiceStartOrder {
public:
    [[nodiscard]] static constexpr std::size_t capacity() noexcept { return Capacity; }
    [[nodiscard]] std::size_t size() const noexcept { return count; }
    [[nodiscard]] bool empty() const noexcept { return count == 0; }
    [[nodiscard]] const std::int64_t* begin() const noexcept { return entries.data(); }
    [[nodiscard]] const std::int64_t* end() const noexcept { return entries.data() + count; }
    // The oldest entry; the order must not be empty.
    [[nodiscard]] std::int64_t front() const noexcept { return entries[0]; }

    // Appends index as the newest entry. The pool holds each index once, so an order of as many
    // entries as voices is never full here; were it full, its oldest entry would go first.
    void pushBack(std::int64_t index) noexcept {
        if (count == Capacity) {
            popFront();
        }
        entries[count++] = index;
    }

    // Removes the oldest entry, if any.
    void popFront() noexcept {
        if (count == 0) {
            return;
        }
        std::copy(entries.begin() + 1, entries.begin() + count, entries.begin());
        --count;
    }

    // Removes every entry for which drop(index) is true, keeping the others in their order.
    template <typename Predicate> void removeIf(Predicate drop) noexcept {
        const auto last = std::remove_if(entries.begin(), entries.begin() + count, drop);
        count = static_cast<std::size_t>(last - entries.begin());
    }

    // Removes every entry equal to index, keeping the others in their order.
    void remove(std::int64_t index) noexcept {
        removeIf([index](std::int64_t i) { return i == index; });
    }

    void clear() noexcept { count = 0; }

    [[nodiscard]] friend bool operator==(const VoiceStartOrder& a,
                                         const VoiceStartOrder& b) noexcept {
        return std::equal(a.begin(), a.end(), b.begin(), b.end());
    }

private:
    std::array<std::int64_t, Capacity> entries{};
    std::size_t count = 0;
};

} // namespace wendlethorn::instrument
