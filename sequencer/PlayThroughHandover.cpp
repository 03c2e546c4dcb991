// Taking a play-through's state out of one engine and into another.
#include "sequencer/PlayThroughCheckpoints.h"
#include "sequencer/WendlethornSequencerKernel.h"

#include <algorithm>

namespace wendlethorn::sequencer {

// Copies a play-through's state out of one engine and installs it in another, so that the second
// carries on where the first stood. Cursors, node counters, generator and clock positions travel
// as they are, while notes still sounding do not. The receiving engine keeps its own frame count,
// and firing times measured in frames are moved onto it. The cursor arrays are assigned whole, so
// their sizes must agree.
static_assert(kPlayThroughCursors == static_cast<std::size_t>(kMaxCursors));

// A field added here needs its counterpart in adoptPlayThrough, or the receiving engine would go
// on with its own old value.
PlayThroughState WendlethornSequencerKernel::capturePlayThrough() const noexcept {
    PlayThroughState p;
    p.nodeSpawnCount = nodeSpawnCount;
    p.nodeFiredAt = nodeFiredAt;
    p.curBirth = curBirth;
    p.curActive = curActive;
    p.curRow = curRow;
    p.curCol = curCol;
    p.curDRow = curDRow;
    p.curDCol = curDCol;
    p.curPhase = curPhase;
    p.curRate = curRate;
    p.curTRow = curTRow;
    p.curTCol = curTCol;
    p.curSuspended = curSuspended;
    p.curWrap = curWrap;
    p.curArrivalTick = curArrivalTick;
    p.curStepTicks = curStepTicks;
    p.spawnSerial = spawnSerial;
    p.barZeroScanned = barZeroScanned;
    p.rngState = rngState;
    p.playEdgeWarmup = playEdgeWarmup;
    p.barPhase = barPhase;
    p.barIndex = barIndex;
    p.musicalClock = musicalClock;
    p.musicalNow = musicalNow;
    p.nextBarTick = nextBarTick;
    p.playFrame = playFrame;
    p.frameAnchor = frameAnchor;
    p.tickAnchor = tickAnchor;
    p.ticksPerFrame = ticksPerFrame;
    p.streamSample = streamSample;
    return p;
}

// Call it between render calls, as it replaces the state field by field. A restart still pending
// is used up here, so it cannot be picked up after the new state is in.
void WendlethornSequencerKernel::adoptPlayThrough(const PlayThroughState& p) noexcept {
    // The notes sounding here end at the next call's first frame; those of the silent run were
    // never heard.
    for (ActiveNote& n : activeNotes) {
        // Only ever brings an end forward: at frame 1000 a note due to end at 1500 now ends at
        // 1000, and one due at 900 keeps its time.
        n.offSampleTime = std::min(n.offSampleTime, streamSample);
    }
    nextNoteOffAt = std::min(nextNoteOffAt, streamSample);
    (void)restartPending.exchange(false, std::memory_order_acquire);
    nodeSpawnCount = p.nodeSpawnCount;
    nodeFiredAt = p.nodeFiredAt;
    // Asks the incoming state, because this engine's own musicalClock is replaced only further
    // down.
    if (!p.musicalClock) {
        // Frame-timed firings move onto this engine's frame count.
        const std::int64_t shift = streamSample - p.streamSample;
        for (std::int64_t& at : nodeFiredAt) {
            // A negative entry is no frame count and must stay negative. With the other engine at
            // frame 48000 and this one at 100000 the shift is 52000: a firing at 47000 becomes
            // 99000, still 1000 frames ago, but -1 would turn into a firing at 51999.
            if (at >= 0) {
                at += shift;
            }
        }
    }
    curBirth = p.curBirth;
    curActive = p.curActive;
    curRow = p.curRow;
    curCol = p.curCol;
    curDRow = p.curDRow;
    curDCol = p.curDCol;
    curPhase = p.curPhase;
    curRate = p.curRate;
    curTRow = p.curTRow;
    curTCol = p.curTCol;
    curSuspended = p.curSuspended;
    curWrap = p.curWrap;
    curArrivalTick = p.curArrivalTick;
    curStepTicks = p.curStepTicks;
    spawnSerial = p.spawnSerial;
    barZeroScanned = p.barZeroScanned;
    rngState = p.rngState;
    playEdgeWarmup = p.playEdgeWarmup;
    barPhase = p.barPhase;
    barIndex = p.barIndex;
    musicalClock = p.musicalClock;
    musicalNow = p.musicalNow;
    nextBarTick = p.nextBarTick;
    playFrame = p.playFrame;
    frameAnchor = p.frameAnchor;
    tickAnchor = p.tickAnchor;
    // Of the captured fields only streamSample is not taken over; the note ends and shifted
    // firings above are based on this engine's own.
    ticksPerFrame = p.ticksPerFrame;
    activeListDirty = true;
    playingLast = true;
    if (musicalClock && checkpoints != nullptr) {
        // The fingerprint comes from this engine's inputs, since the state carries none. The state
        // must therefore have been played under the same ones, or later checkpoints would be filed
        // under inputs they do not belong to. A frame-timed state begins no lineage.
        checkpoints->beginLineage(PlayThroughCheckpoints::fingerprintOf(*this));
    }
}

} // namespace wendlethorn::sequencer
