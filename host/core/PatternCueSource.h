// A clock outside the sequencer that the render driver asks, each cycle, how the pattern is to
// render: while it gives a cue, the cue and not the sequencer's host callbacks plays the pattern.
#pragma once

#include "sync/PatternCue.h"

#include <cstdint>

namespace wendlethorn::host {

// Render thread: both calls come from the driver's render of the sequencer and neither
// allocates, locks, waits, throws nor logs.
class PatternCueSource {
public:
    virtual ~PatternCueSource() = default;

    // The cue for the sequencer's render of frames frames from sampleTime, or null to render
    // it as usual; the cue stays valid until the render is done.
    [[nodiscard]] virtual const sync::PatternCue* cueFor(std::int64_t sampleTime,
                                                         std::int64_t frames) noexcept = 0;
    // The pattern did not end the render in the play state the cue asked for (the sequencer
    // stopped on its own): the source waits for its next bar line again.
    virtual void cueNotHeld() noexcept = 0;

protected:
    PatternCueSource() = default;
    PatternCueSource(const PatternCueSource&) = default;
    PatternCueSource& operator=(const PatternCueSource&) = default;
};

// A cycle's cue for one piece of a cycle rendered in pieces: the first piece (the one that
// starts at the cycle's first frame) takes the stop and bar 0, the later ones only the rest.
[[nodiscard]] inline sync::PatternCue cuePiece(const sync::PatternCue& cycleCue,
                                               bool firstPiece) noexcept {
    sync::PatternCue piece = cycleCue;
    if (!firstPiece) {
        piece.stopOffset = sync::kNoCue;
        piece.barZeroOffset = sync::kNoCue;
    }
    return piece;
}

} // namespace wendlethorn::host
