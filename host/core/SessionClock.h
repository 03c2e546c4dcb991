// A clock shared with other programs that the pattern may follow (a network session): it runs
// beside the engine's nodes in every cycle and gives the pattern's cue for the cycle.
#pragma once

#include "host/core/PatternCueSource.h"
#include "host/core/RenderCycleClient.h"
#include "sync/PatternCue.h"

namespace wendlethorn::host {

// Render thread, as its two bases say. The clock sync calls it in every cycle, around its own
// work: cycleStarts before the nodes render, cycleEnds after; it adds no MIDI of its own.
class SessionClock : public RenderCycleClient, public PatternCueSource {
public:
    // Render thread, between cycleStarts and cycleEnds: the pattern's cue for the whole cycle
    // (offsets from its first frame), which the MIDI clock sent follows too.
    [[nodiscard]] virtual const sync::PatternCue& cycleCue() const noexcept = 0;

protected:
    SessionClock() = default;
};

} // namespace wendlethorn::host
