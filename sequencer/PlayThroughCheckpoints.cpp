// The per-bar states of a locked play-through and the fingerprint of the inputs they hold for.
#include "sequencer/PlayThroughCheckpoints.h"

#include "sequencer/WendlethornSequencerKernel.h"

#include <bit>

namespace wendlethorn::sequencer {

namespace {
// FNV-1a, 64 bits.
constexpr std::uint64_t kFingerprintBasis = 0xCBF29CE484222325ULL;
constexpr std::uint64_t kFingerprintPrime = 0x100000001B3ULL;

// Always takes eight bytes, lowest first, so a small value still fills a fixed place in the
// sequence.
void mix(std::uint64_t& h, std::uint64_t value) noexcept {
    for (int i = 0; i < 8; ++i) {
        h = (h ^ (value & 0xFFU)) * kFingerprintPrime;
        value >>= 8U;
    }
}
} // namespace

PlayThroughCheckpoints::PlayThroughCheckpoints()
    : entries_(std::make_unique<std::array<Entry, kCheckpointBars>>()) {}

std::uint64_t PlayThroughCheckpoints::fingerprintOf(const WendlethornSequencerKernel& k) noexcept {
    std::uint64_t h = kFingerprintBasis;
    for (std::int64_t i = 0; i < kGridBytes; ++i) {
        h = (h ^ k.gridByte(i)) * kFingerprintPrime;
    }
    const GridSettings settings = k.settings();
    mix(h, static_cast<std::uint64_t>(settings.cursorLimit));
    mix(h, static_cast<std::uint64_t>(settings.spawnLimit));
    mix(h, (settings.spawnSteal ? 1U : 0U) | (settings.bypassWall ? 2U : 0U));
    const PatternLock lock = k.patternLock();
    mix(h, lock.locked ? 1U : 0U);
    mix(h, lock.seed);
    // The exact bits of the doubles are hashed, so even the slightest change of tempo or rate
    // counts as other inputs.
    mix(h, std::bit_cast<std::uint64_t>(k.tempoInForce()));
    mix(h, std::bit_cast<std::uint64_t>(k.sampleRate));
    return h;
}

// The ring is not cleared: older entries carry their own fingerprints and can still be found under
// the inputs they were played with.
void PlayThroughCheckpoints::beginLineage(std::uint64_t fingerprint) noexcept {
    lineage_ = fingerprint;
    intact_ = true;
}

void PlayThroughCheckpoints::check(std::uint64_t fingerprint) noexcept {
    if (fingerprint != lineage_) {
        // Not set again if the inputs change back, since the notes played in between may already
        // have led the play-through elsewhere. Only beginLineage restores it.
        intact_ = false;
    }
}

PlayThroughCheckpoints::Entry* PlayThroughCheckpoints::entryFor(std::int64_t bar) noexcept {
    if (!intact_ || bar < 1) {
        return nullptr;
    }
    // Bar 70 shares entry 6 with bar 6 and replaces it.
    return &(*entries_)[static_cast<std::size_t>(bar % kCheckpointBars)];
}

void PlayThroughCheckpoints::keep(std::int64_t bar, const WendlethornSequencerKernel& k) noexcept {
    // An edit within this render call shows here already.
    check(fingerprintOf(k));
    if (Entry* e = entryFor(bar)) {
        e->bar = bar;
        e->fingerprint = lineage_;
        e->state = k.capturePlayThrough();
    }
}

// Takes no fingerprint of its own: the state is filed under the current lineage, so the caller
// must know that it was played under those inputs.
void PlayThroughCheckpoints::keep(std::int64_t bar, const PlayThroughState& state) noexcept {
    if (Entry* e = entryFor(bar)) {
        e->bar = bar;
        e->fingerprint = lineage_;
        e->state = state;
    }
}

// Looks at neither lineage_ nor intact_, so states kept before an edit are found again once the
// edit is undone. The pointer leads into the ring and holds only until a later keep overwrites
// that entry.
const PlayThroughState* PlayThroughCheckpoints::find(std::int64_t bar,
                                                     std::uint64_t fingerprint) const noexcept {
    if (bar < 1) {
        return nullptr;
    }
    const Entry& e = (*entries_)[static_cast<std::size_t>(bar % kCheckpointBars)];
    // The bar is compared as well because bars 64 apart share an entry; an unused one holds -1 and
    // matches no bar.
    return e.bar == bar && e.fingerprint == fingerprint ? &e.state : nullptr;
}

} // namespace wendlethorn::sequencer
