// The one place where a followed clock drives the sequencer: one render cycle of the sequencer
// plug-in as a PatternCue asks for it. Every follower (the JACK transport, an LV2 host's
// time:Position, MIDI clock in) ends its cycle here.
#pragma once

#include "sequencer/WendlethornSequencerAudioUnit.h"
#include "sync/PatternCue.h"

#include <cstdint>

namespace wendlethorn::sync {

// Render thread, once per render cycle in place of the unit's render block: renders frameCount
// frames starting at sampleTime with play state and tempo taken from the cue, never from the
// unit's host callbacks or its internal clock:
// - the tempo is cue.tempo for the whole cycle (the engine's own tempo when it is 0);
// - at stopOffset every sounding note ends and the sweeps are cleared;
// - bar 0 begins on the frame at barZeroOffset itself, without the engine's start warm-up
//   (an offset at or beyond the cycle's end waits into the next cycles);
// - without a bar 0 to come, the engine stays silent unless the cue plays and a play-through
//   already runs;
// - a locked pattern whose bar 0 comes with a song position after the start catches up to it
//   (the unit's catchUp): silent from that line until the catch-up holds one of the pattern's
//   bar lines, then on from there as a play from bar 0 with the current grid, settings, seed and
//   tempo plays it; inline when the catch-up is set so, else by its worker;
// - a restart asked for (a loaded state) while a play-through runs waits, silent, for the
//   pattern's next bar line, so the pattern stays on the followed clock's bars.
// Mid-cycle offsets split the engine's process call there; the MIDI leaves through the unit's
// output block at sampleTime + its frame in the cycle, as from the render block. Allocates,
// locks and waits for nothing.
//
// Returns whether the engine ends the cycle in the play state the cue asks for. false means the
// engine stopped on its own (its render resources were allocated again): the caller resets its
// follower, which then waits for the next bar line.
bool renderPatternCue(sequencer::WendlethornSequencerAudioUnit& unit, const PatternCue& cue,
                      std::int64_t sampleTime, std::int64_t frameCount) noexcept;

} // namespace wendlethorn::sync
