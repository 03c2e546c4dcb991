// The xorshift64 step behind every random choice of the system: the sequencer's spawning and
// drops, and each voice's noise and jitter.
#pragma once

#include <cstdint>

namespace wendlethorn::common {

// Returns the state that follows x (x must not be 0). The voice lanes take the same three
// steps on every lane's state at once.
[[nodiscard]] constexpr std::uint64_t xorshiftStep(std::uint64_t x) noexcept {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    return x;
}

} // namespace wendlethorn::common
