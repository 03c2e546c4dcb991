// The states a locked play-through passed on its bar lines, kept so that a jump back to one of
// those bars comes in at once on its bar line.
#pragma once

#include "sequencer/PlayThroughState.h"

#include <array>
#include <cstdint>
#include <memory>

namespace wendlethorn::sequencer {

class WendlethornSequencerKernel;

// A fixed ring of per-bar states of the rendering engine's locked play-throughs: the engine keeps
// the state it has on each bar line it crosses (as capturePlayThrough gives it there, before the
// bar's first frame), and a catch-up to a bar held here adopts it instead of waiting for a
// worker. A state is only what a play from bar 0 plays there if grid, settings, lock, tempo and
// rate stayed as they were since the play-through began: each entry carries a fingerprint of
// those inputs, a play-through whose inputs change keeps nothing more until it begins again, and
// only an entry whose fingerprint matches the inputs now is found.
//
// Threads: everything on the render thread of the engine that keeps the states; construction
// (which allocates the ring) on any thread before the first render.
class PlayThroughCheckpoints {
public:
    // Bars kept: the latest of them, bar b in entry b mod kCheckpointBars.
    static constexpr std::int64_t kCheckpointBars = 64;

    PlayThroughCheckpoints();

    // The inputs a play-through's notes depend on, as one number: grid bytes, the four settings,
    // lock and seed, tempo in force and sample rate. Render thread (it reads the grid as the
    // render does).
    [[nodiscard]] static std::uint64_t fingerprintOf(const WendlethornSequencerKernel& k) noexcept;

    // A play-through from bar 0 begins, or takes over the state of one, under these inputs.
    void beginLineage(std::uint64_t fingerprint) noexcept;
    // The inputs as they stand in this render call: a change ends what this play-through keeps.
    void check(std::uint64_t fingerprint) noexcept;
    // Keeps the state of `k` on the line of bar `bar` (above 0), while the play-through's inputs
    // have held.
    void keep(std::int64_t bar, const WendlethornSequencerKernel& k) noexcept;
    // Keeps a state another engine played under the play-through's inputs (a worker's).
    void keep(std::int64_t bar, const PlayThroughState& state) noexcept;
    // The state kept for `bar` under inputs `fingerprint`, or null.
    [[nodiscard]] const PlayThroughState* find(std::int64_t bar,
                                               std::uint64_t fingerprint) const noexcept;

private:
    struct Entry {
        std::int64_t bar = -1;
        std::uint64_t fingerprint = 0;
        PlayThroughState state;
    };

    [[nodiscard]] Entry* entryFor(std::int64_t bar) noexcept;

    std::unique_ptr<std::array<Entry, kCheckpointBars>> entries_;
    std::uint64_t lineage_ = 0;
    bool intact_ = false; // the play-through's inputs held since it began
};

} // namespace wendlethorn::sequencer
