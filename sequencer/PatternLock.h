// A pattern's lock: with it on, every play-through starts the random generator from the seed and
// forgets what earlier play-throughs left behind, so that each one plays the same notes.
#pragma once

#include <cstdint>

namespace wendlethorn::sequencer {

// Keys of the saved state; a state without them restores an unlocked pattern.
inline constexpr const char* kLockedKey = "wendlethornLocked";
inline constexpr const char* kSeedKey = "wendlethornSeed"; // the seed's 64 bits, as signed

// The seed of a pattern that never had one chosen.
inline constexpr std::uint64_t kDefaultSeed = 0x9E3779B97F4A7C15ULL;

struct PatternLock {
    bool locked = false;
    std::uint64_t seed = kDefaultSeed;

    bool operator==(const PatternLock&) const = default;
};

// The generator state a locked play-through starts from: the seed's bits spread by the
// splitmix64 finaliser, so that nearby seeds give unrelated patterns; never 0, which the xorshift
// step would keep forever.
[[nodiscard]] constexpr std::uint64_t generatorStateForSeed(std::uint64_t seed) noexcept {
    std::uint64_t z = seed + 0x9E3779B97F4A7C15ULL;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    z ^= z >> 31;
    return z != 0 ? z : kDefaultSeed;
}

} // namespace wendlethorn::sequencer
