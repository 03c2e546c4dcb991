// Sweeps: movement, node commands, target choice, the bar clock and spawning.
#include "sequencer/WendlethornSequencerKernel.h"

#include <algorithm>

namespace wendlethorn::sequencer {

namespace {
// Moves the sweeps over the node grid and launches new ones. sweepStep adds phase to each running
// sweep and, when a whole step is done, lands it on the target chosen earlier, applies that node's
// commands, fires it, and lets advanceCursor choose the next target. barClock counts bars and
// calls scan, which launches sweeps from nodes due in that bar; both scan and sweepStep launch
// through spawnCursor. State lives in parallel arrays indexed by slot, so one sweep's position,
// direction, rate and target share an index. Code that changes which slots are active must set
// activeListDirty, because sweepStep walks a cached list.
constexpr double kMinRate = 0.125;
// These bounds equal the slowest and fastest absolute codes, so the clamp in applySpeed can only
// cut rates reached through the relative codes.
constexpr double kMaxRate = 4.0;

// Rates of the absolute speed codes 1-10 (steps per eighth note).
constexpr std::array<double, 11> kAbsoluteRates{0.0, 4.0,       2.0,  4.0 / 3.0, 1.0,  2.0 / 3.0,
                                                0.5, 1.0 / 3.0, 0.25, 1.0 / 6.0, 0.125};

// The remainder of a negative number is negative in C++, so the side is added and the remainder
// taken again: -1 becomes kGridSide - 1, and kGridSide becomes 0.
std::int64_t wrapIndex(std::int64_t v) noexcept {
    return ((v % kGridSide) + kGridSide) % kGridSide;
}
} // namespace

// Clearing barZeroScanned makes the next barClock call scan bar 0 again, and clearing
// nodeSpawnCount gives nodes their full spawn allowance back. The dirty flag is needed because the
// cached list may still name slots that were just switched off.
void WendlethornSequencerKernel::resetCursors() noexcept {
    for (std::size_t s = 0; s < kMaxCursors; ++s) {
        curActive[s] = false;
        curRow[s] = 0;
        curCol[s] = 0;
        curDRow[s] = 0;
        curDCol[s] = 1;
        curPhase[s] = 0.0;
        curRate[s] = 1.0;
        curTRow[s] = 0;
        curTCol[s] = 1;
        curSuspended[s] = false;
        curWrap[s] = false;
    }
    barZeroScanned = false;
    barPhase = 0.0;
    barIndex = 0;
    nodeSpawnCount.fill(0);
    curBirth.fill(0);
    spawnSerial = 0;
    activeListDirty = true;
}

void WendlethornSequencerKernel::sweepStep(std::int64_t frameOffset,
                                           double eighthsPerSample) noexcept {
    if (activeListDirty) {
        activeListDirty = false;
        activeCount = 0;
        for (std::int64_t s = 0; s < kMaxCursors; ++s) {
            if (curActive[static_cast<std::size_t>(s)]) {
                activeIdx[static_cast<std::size_t>(activeCount++)] = s;
            }
        }
    }
    // The list is fixed before the loop. A sweep launched into a free slot during this pass is
    // therefore first stepped in the next call, after the rebuild.
    const std::int64_t count = activeCount;
    for (std::int64_t i = 0; i < count; ++i) {
        const std::int64_t s = activeIdx[static_cast<std::size_t>(i)];
        const auto si = static_cast<std::size_t>(s);
        if (!curActive[si] || curSuspended[si]) {
            continue;
        }
        // At rate 1 a step lasts one eighth note. With 11025 samples to the eighth, rate 2 needs
        // 5512.5 samples a step.
        curPhase[si] += eighthsPerSample * curRate[si];
        if (curPhase[si] < 1.0) {
            continue;
        }
        // Subtracting 1 rather than zeroing keeps the fraction left over, so half samples like
        // these don't add up to drift.
        curPhase[si] -= 1.0;
        const std::int64_t row = curTRow[si];
        const std::int64_t col = curTCol[si];
        curRow[si] = row;
        curCol[si] = col;
        // A node bypassed after the sweep chose it is reached but does nothing.
        if (!isBypassed(row, col)) {
            // The order matters. Direction and speed come first, so the gate is taken from the new
            // rate and the spawn test below compares against the new heading. Absorb comes last,
            // so a sweep that ends here still sounds the node and can launch another.
            applyDirection(s, row, col);
            applySpeed(s, row, col);
            fireNode(row, col, frameOffset, gateForRate(curRate[si]));
            const std::uint8_t spawn = nodeByte(row, col, kSpawnByte);
            if (static_cast<SpawnFrequency>(spawn & 0x0F) == SpawnFrequency::onEnter) {
                const NodeCoord d = spawnDelta(spawn >> 4);
                // Never a twin running in lockstep with the sweep that triggered it.
                if (d.row != curDRow[si] || d.col != curDCol[si]) {
                    spawnCursor(row, col, d.row, d.col, frameOffset);
                }
            }
            applyAbsorb(s, row, col);
        }
        // An absorbed sweep needs no further target. One passing a bypassed node still does, and
        // carries on with its old heading and rate.
        if (curActive[si]) {
            advanceCursor(s);
        }
    }
}

// Rows grow northwards, so a right turn maps (dR, dC) to (-dC, dR): heading east, (0, 1), becomes
// (-1, 0), south. A left turn from east gives (1, 0), north. Unknown codes keep the heading, and
// random may pick the current one again.
void WendlethornSequencerKernel::applyDirection(std::int64_t slot, std::int64_t row,
                                                std::int64_t col) noexcept {
    const auto s = static_cast<std::size_t>(slot);
    const std::int64_t dR = curDRow[s];
    const std::int64_t dC = curDCol[s];
    std::int64_t nR = dR, nC = dC;
    switch (static_cast<DirectionCommand>(nodeByte(row, col, kDirectionByte))) {
    case DirectionCommand::turnRight:
        nR = -dC;
        nC = dR;
        break;
    case DirectionCommand::turnLeft:
        nR = dC;
        nC = -dR;
        break;
    case DirectionCommand::reverse:
        nR = -dR;
        nC = -dC;
        break;
    case DirectionCommand::north:
        nR = 1;
        nC = 0;
        break;
    case DirectionCommand::south:
        nR = -1;
        nC = 0;
        break;
    case DirectionCommand::east:
        nR = 0;
        nC = 1;
        break;
    case DirectionCommand::west:
        nR = 0;
        nC = -1;
        break;
    case DirectionCommand::random: {
        const auto i = static_cast<std::size_t>(nextRandom() & 3);
        nR = kDRow[i];
        nC = kDCol[i];
        break;
    }
    case DirectionCommand::noChange:
    default:
        break;
    }
    curDRow[s] = nR;
    curDCol[s] = nC;
}

// Codes 1 to 10 set the rate outright, while 11 to 14 scale the current one; 0 and unknown codes
// leave it alone. The clamp loses information: at rate 4, code 11 gives 8, cut to 4, and a
// following code 12 then gives 2, not 4.
void WendlethornSequencerKernel::applySpeed(std::int64_t slot, std::int64_t row,
                                            std::int64_t col) noexcept {
    const auto s = static_cast<std::size_t>(slot);
    const std::uint8_t code = nodeByte(row, col, kSpeedByte);
    double rate = curRate[s];
    if (code >= 1 && code <= 10) {
        rate = kAbsoluteRates[code];
    } else if (code == 11) {
        rate *= 2.0;
    } else if (code == 12) {
        rate *= 0.5;
    } else if (code == 13) {
        rate *= 1.5;
    } else if (code == 14) {
        rate *= 2.0 / 3.0;
    }
    curRate[s] = std::clamp(rate, kMinRate, kMaxRate);
}

void WendlethornSequencerKernel::applyAbsorb(std::int64_t slot, std::int64_t row,
                                             std::int64_t col) noexcept {
    const std::uint8_t a = nodeByte(row, col, kAbsorbByte);
    if (a == 0) {
        return;
    }
    // Values from 1 to 99 are a percentage: 30 absorbs on remainders 0 to 29. From 100 up the
    // sweep always ends, and no random number is drawn.
    if (a < 100 && nextRandom() % 100 >= a) {
        return;
    }
    curActive[static_cast<std::size_t>(slot)] = false;
    activeListDirty = true;
}

std::optional<NodeCoord>
WendlethornSequencerKernel::nextPosition(std::int64_t row, std::int64_t col, std::int64_t dRow,
                                         std::int64_t dCol) const noexcept {
    if (bypassWall.load(std::memory_order_relaxed) && !isBypassed(row, col)) {
        // Walls: the edge and bypassed nodes bound a stretch; leaving it re-enters at its far end.
        const std::int64_t r = row + dRow, c = col + dCol;
        if (isInGrid(r, c) && !isBypassed(r, c)) {
            return NodeCoord{r, c};
        }
        // Walks backwards from the current node to the last usable one. With columns 0 and 4
        // bypassed, an eastbound sweep leaving column 3 re-enters at column 1. A node closed in on
        // both sides returns itself.
        std::int64_t br = row, bc = col;
        while (isInGrid(br - dRow, bc - dCol) && !isBypassed(br - dRow, bc - dCol)) {
            br -= dRow;
            bc -= dCol;
        }
        return NodeCoord{br, bc};
    }
    // Bridges: bypassed nodes are crossed in no time, wrapping around the edges.
    std::int64_t r = row, c = col;
    // kGridSide steps bring the search back to its start, so a lone usable node is its own target.
    // Nothing is returned only when the whole line is bypassed. Wall mode also ends up here when
    // the sweep stands on a bypassed node.
    for (int step = 0; step < kGridSide; ++step) {
        r = wrapIndex(r + dRow);
        c = wrapIndex(c + dCol);
        if (!isBypassed(r, c)) {
            return NodeCoord{r, c};
        }
    }
    return std::nullopt;
}

void WendlethornSequencerKernel::advanceCursor(std::int64_t slot) noexcept {
    const auto s = static_cast<std::size_t>(slot);
    const std::optional<NodeCoord> t = nextPosition(curRow[s], curCol[s], curDRow[s], curDCol[s]);
    if (!t) {
        // The sweep stays active but sweepStep passes over it. It still fills a slot and counts
        // towards the limit in spawnCursor.
        curSuspended[s] = true;
        return;
    }
    curTRow[s] = t->row;
    curTCol[s] = t->col;
    const std::int64_t dR = curDRow[s], dC = curDCol[s];
    // Marks a move whose target doesn't lie ahead in the direction of travel, such as east from
    // the last column to column 0. Equality counts too, so a sweep that re-enters its own node is
    // marked.
    curWrap[s] = (dC > 0 && t->col <= curCol[s]) || (dC < 0 && t->col >= curCol[s]) ||
                 (dR > 0 && t->row <= curRow[s]) || (dR < 0 && t->row >= curRow[s]);
    curSuspended[s] = false;
}

// Bar 0 is scanned on the first call, before any phase is added; otherwise its spawns would wait a
// full bar. Later scans happen as the phase passes 1, with the excess carried into the next bar.
void WendlethornSequencerKernel::barClock(std::int64_t frameOffset, double barsPerSample) noexcept {
    if (!barZeroScanned) {
        barZeroScanned = true;
        scan(frameOffset);
    }
    barPhase += barsPerSample;
    if (barPhase >= 1.0) {
        barPhase -= 1.0;
        ++barIndex;
        scan(frameOffset);
    }
}

void WendlethornSequencerKernel::scan(std::int64_t frameOffset) noexcept {
    for (std::int64_t row = 0; row < kGridSide; ++row) {
        for (std::int64_t col = 0; col < kGridSide; ++col) {
            if (isBypassed(row, col)) {
                continue;
            }
            const std::uint8_t spawn = nodeByte(row, col, kSpawnByte);
            bool due = false;
            // Bars count from 0, so bar 0 satisfies every interval: a three-bar node is due in
            // bars 0, 3 and 6. Nodes that spawn on entry fall to the default and are left to
            // sweepStep.
            switch (static_cast<SpawnFrequency>(spawn & 0x0F)) {
            case SpawnFrequency::once:
                due = barIndex == 0;
                break;
            case SpawnFrequency::everyBar:
                due = true;
                break;
            case SpawnFrequency::everyTwoBars:
                due = barIndex % 2 == 0;
                break;
            case SpawnFrequency::everyThreeBars:
                due = barIndex % 3 == 0;
                break;
            case SpawnFrequency::everyFourBars:
                due = barIndex % 4 == 0;
                break;
            default:
                break;
            }
            if (!due) {
                continue;
            }
            const std::uint8_t d = spawn >> 4;
            const auto i =
                static_cast<std::size_t>(d < kRandomSpawnDirection ? d : (nextRandom() & 3));
            // Nodes are visited row by row from row 0. When slots run short without stealing,
            // earlier nodes win; with stealing, later ones can replace sweeps launched moments
            // before.
            spawnCursor(row, col, kDRow[i], kDCol[i], frameOffset);
        }
    }
}

NodeCoord WendlethornSequencerKernel::spawnDelta(std::int64_t spawnDirection) noexcept {
    const std::size_t i = spawnDirection >= 0 && spawnDirection < 4
                              ? static_cast<std::size_t>(spawnDirection)
                              : static_cast<std::size_t>(nextRandom() & 3);
    return NodeCoord{kDRow[i], kDCol[i]};
}

// Launches a sweep on a node, or does nothing if a limit forbids it. A spawnLimit below 1 means no
// limit per node, and only successful launches are counted.
void WendlethornSequencerKernel::spawnCursor(std::int64_t row, std::int64_t col, std::int64_t dRow,
                                             std::int64_t dCol, std::int64_t frameOffset) noexcept {
    const auto node = static_cast<std::size_t>(nodeIndex(row, col));
    const std::int64_t limit = spawnLimit.load(std::memory_order_relaxed);
    if (limit >= 1 && nodeSpawnCount[node] >= limit) {
        return;
    }

    std::int64_t activeSlots = 0, oldest = -1, firstFree = -1;
    for (std::int64_t s = 0; s < kMaxCursors; ++s) {
        const auto si = static_cast<std::size_t>(s);
        if (curActive[si]) {
            ++activeSlots;
            if (oldest < 0 || curBirth[si] < curBirth[static_cast<std::size_t>(oldest)]) {
                oldest = s;
            }
        } else if (firstFree < 0) {
            firstFree = s;
        }
    }
    const std::int64_t cap =
        std::clamp<std::int64_t>(cursorLimit.load(std::memory_order_relaxed), 1, kMaxCursors);
    std::int64_t slot = firstFree;
    // Lowering the limit doesn't stop running sweeps. With 5 active and a limit of 2, stealing
    // replaces the oldest and leaves 5; without stealing, nothing launches until fewer than 2
    // remain.
    if (activeSlots >= cap || firstFree < 0) {
        if (!spawnSteal.load(std::memory_order_relaxed) || oldest < 0) {
            return;
        }
        slot = oldest;
    }

    const auto s = static_cast<std::size_t>(slot);
    ++nodeSpawnCount[node];
    curBirth[s] = spawnSerial++;
    curActive[s] = true;
    curSuspended[s] = false;
    activeListDirty = true;
    curRow[s] = row;
    curCol[s] = col;
    curDRow[s] = dRow;
    curDCol[s] = dCol;
    curPhase[s] = 0.0;
    curRate[s] = 1.0;
    // The start node's speed is applied before it fires, so the first gate already fits. Its
    // direction and absorb commands are not applied at launch. advanceCursor runs last because it
    // needs the position and heading set above.
    applySpeed(slot, row, col);
    fireNode(row, col, frameOffset, gateForRate(curRate[s]));
    advanceCursor(slot);
}

} // namespace wendlethorn::sequencer
