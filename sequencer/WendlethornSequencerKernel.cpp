// The sequencer engine's creation, grid editing, scale fill, settings and saved state.
#include "sequencer/WendlethornSequencerKernel.h"

#include "sequencer/Scale.h"

#include <algorithm>

namespace wendlethorn::sequencer {

namespace {
// Holds the pattern as bytes, a fixed-size record for each node, and offers the edits, settings
// and saved form of it. Edits check their value once and then rewrite the bytes of the chosen
// nodes that lie in the grid; a zero note or velocity byte means "not set" and is filled from
// defaults on reading or enabling. stateDictionary writes grid, settings and pattern lock out, and
// applyState replaces all of them and then requests a restart. Settings are relaxed atomics, and
// the buffers read at the end go through this atomic_ref load, so a reader on another thread gets
// whole values.
double loadRelaxed(const std::unique_ptr<double[]>& block, std::int64_t i) noexcept {
    return std::atomic_ref<double>(block[static_cast<std::size_t>(i)])
        .load(std::memory_order_relaxed);
}
} // namespace

WendlethornSequencerKernel::WendlethornSequencerKernel()
    : gridData(std::make_unique<std::uint8_t[]>(kGridBytes)),
      cursorNodeBuf(std::make_unique<double[]>(kMaxCursors)),
      cursorEdgeBuf(std::make_unique<double[]>(kMaxCursors)),
      cursorPhaseBuf(std::make_unique<double[]>(kMaxCursors)),
      cursorWrapBuf(std::make_unique<double[]>(kMaxCursors)),
      playingBuf(std::make_unique<double[]>(1)) {
    curDCol.fill(1);
    curRate.fill(1.0);
    curTCol.fill(1);
    // make_unique zero-fills the blocks. These two take -1 instead, so a slot that has published
    // nothing doesn't read as 0.
    std::fill_n(cursorNodeBuf.get(), kMaxCursors, -1.0);
    std::fill_n(cursorEdgeBuf.get(), kMaxCursors, -1.0);
    nodeFiredAt.fill(-1);
    resetCursors();
    clearGrid();
}

// The cleared grid is not silent in structure: it is the starting pattern that new kernels get and
// that applyState falls back to. No node is enabled in it.
void WendlethornSequencerKernel::clearGrid() noexcept {
    for (std::int64_t i = 0; i < kGridBytes; ++i) {
        setGridByte(i, 0);
    }
    // Every row's leftmost node launches one East-bound sweep at the first bar.
    for (std::int64_t row = 0; row < kGridSide; ++row) {
        // 0x21 packs spawn direction 2 into the high four bits and frequency 1 into the low four,
        // the same split that scan makes.
        setNodeByte(row, 0, kSpawnByte, 0x21);
    }
}

// Off-grid coordinates give an untouched default record. The bytes are read one by one, so the
// record is not a snapshot if an edit runs at the same time.
NodeRecord WendlethornSequencerKernel::nodeRecord(std::int64_t row,
                                                  std::int64_t col) const noexcept {
    NodeRecord record;
    if (!isInGrid(row, col)) {
        return record;
    }
    for (std::int64_t b = 0; b < kRecordBytes; ++b) {
        record.bytes[static_cast<std::size_t>(b)] = nodeByte(row, col, b);
    }
    return record;
}

// Turns raw bytes into values to show. Off-grid positions answer with row 0's default note.
NodeInfo WendlethornSequencerKernel::nodeInfo(std::int64_t row, std::int64_t col) const noexcept {
    NodeInfo info;
    if (!isInGrid(row, col)) {
        info.note = defaultNoteForRow(0);
        info.velocity = kDefaultVelocity;
        return info;
    }
    const NodeRecord r = nodeRecord(row, col);
    info.enabled = r.enabled();
    // A stored 0 stands for "not set", so the row's default is shown without being written to the
    // grid; ensureNodeDefaults is what writes it.
    info.note = r.note() != 0 ? r.note() : defaultNoteForRow(row);
    info.velocity = r.velocity() != 0 ? r.velocity() : kDefaultVelocity;
    // applyState copies saved bytes without checking them, so each field passes through its range
    // here.
    info.direction = kDirectionRange.capped(r.direction());
    info.spawnFrequency = kSpawnFrequencyRange.capped(r.spawnFrequency());
    info.spawnDirection = kSpawnDirectionRange.capped(r.spawnDirection());
    info.absorb = kAbsorbRange.capped(r.absorb());
    info.speed = kSpeedRange.capped(r.speed());
    info.drop = kDropRange.capped(r.drop());
    info.bypassed = r.bypassed();
    return info;
}

// Fills in only what is missing, so a note or velocity already chosen survives.
void WendlethornSequencerKernel::ensureNodeDefaults(std::int64_t row, std::int64_t col) noexcept {
    if (!isInGrid(row, col)) {
        return;
    }
    if (nodeByte(row, col, kNoteByte) == 0) {
        setNodeByte(row, col, kNoteByte, defaultNoteForRow(row));
    }
    if (nodeByte(row, col, kVelocityByte) == 0) {
        setNodeByte(row, col, kVelocityByte, kDefaultVelocity);
    }
}

void WendlethornSequencerKernel::toggleNode(std::int64_t row, std::int64_t col) noexcept {
    if (!isInGrid(row, col) || isBypassed(row, col)) {
        return;
    }
    const std::uint8_t b0 = nodeByte(row, col, kEnabledDropByte);
    if ((b0 & 1) == 0) {
        // Defaults are written before the enabled bit, so that a node isn't switched on while its
        // note is still unset. Bit 0 alone changes; the drop value in the bits above it is kept,
        // also when disabling.
        ensureNodeDefaults(row, col);
        setNodeByte(row, col, kEnabledDropByte, b0 | 1);
    } else {
        setNodeByte(row, col, kEnabledDropByte, b0 & 0xFE);
    }
}

// Positions outside the grid are skipped without stopping the rest. A position listed twice is
// handled twice, so fn should give the same result when repeated.
template <typename Fn>
void WendlethornSequencerKernel::forEachNode(std::span<const NodeCoord> nodes, Fn&& fn) noexcept {
    for (const NodeCoord& n : nodes) {
        if (isInGrid(n.row, n.col)) {
            fn(n.row, n.col);
        }
    }
}

// Unlike toggleNode, this also changes bypassed nodes, so they can be prepared before they are
// brought back.
void WendlethornSequencerKernel::setEnabled(bool value, std::span<const NodeCoord> nodes) noexcept {
    forEachNode(nodes, [&](std::int64_t row, std::int64_t col) {
        if (value) {
            ensureNodeDefaults(row, col);
        }
        const std::uint8_t b0 = nodeByte(row, col, kEnabledDropByte);
        setNodeByte(row, col, kEnabledDropByte, value ? (b0 | 1) : (b0 & 0xFE));
    });
}

// Touches bit 0 only. Note, spawn and the other commands stay stored, and the node behaves as
// before once the bypass is lifted.
void WendlethornSequencerKernel::setBypassed(bool value,
                                             std::span<const NodeCoord> nodes) noexcept {
    forEachNode(nodes, [&](std::int64_t row, std::int64_t col) {
        const std::uint8_t b7 = nodeByte(row, col, kBypassByte);
        setNodeByte(row, col, kBypassByte, value ? (b7 | 1) : (b7 & 0xFE));
    });
}

// The range is checked before any node is touched, so a bad value changes nothing at all instead
// of part of the selection. The setters below follow the same rule.
void WendlethornSequencerKernel::setDirection(std::int64_t value,
                                              std::span<const NodeCoord> nodes) noexcept {
    if (!kDirectionRange.contains(value)) {
        return;
    }
    forEachNode(nodes, [&](std::int64_t row, std::int64_t col) {
        setNodeByte(row, col, kDirectionByte, static_cast<std::uint8_t>(value));
    });
}

void WendlethornSequencerKernel::setSpeed(std::int64_t value,
                                          std::span<const NodeCoord> nodes) noexcept {
    if (!kSpeedRange.contains(value)) {
        return;
    }
    forEachNode(nodes, [&](std::int64_t row, std::int64_t col) {
        setNodeByte(row, col, kSpeedByte, static_cast<std::uint8_t>(value));
    });
}

void WendlethornSequencerKernel::setSpawnFrequency(std::int64_t value,
                                                   std::span<const NodeCoord> nodes) noexcept {
    if (!kSpawnFrequencyRange.contains(value)) {
        return;
    }
    forEachNode(nodes, [&](std::int64_t row, std::int64_t col) {
        const std::uint8_t b4 = nodeByte(row, col, kSpawnByte);
        // The frequency shares its byte with the spawn direction, which the mask keeps: 0x21 with
        // value 2 becomes 0x22.
        setNodeByte(row, col, kSpawnByte, static_cast<std::uint8_t>((b4 & 0xF0) | value));
    });
}

void WendlethornSequencerKernel::setSpawnDirection(std::int64_t value,
                                                   std::span<const NodeCoord> nodes) noexcept {
    if (!kSpawnDirectionRange.contains(value)) {
        return;
    }
    forEachNode(nodes, [&](std::int64_t row, std::int64_t col) {
        const std::uint8_t b4 = nodeByte(row, col, kSpawnByte);
        // The counterpart for the high four bits: 0x21 with value 1 becomes 0x11, leaving the
        // frequency at 1.
        setNodeByte(row, col, kSpawnByte, static_cast<std::uint8_t>((b4 & 0x0F) | (value << 4)));
    });
}

void WendlethornSequencerKernel::setAbsorb(std::int64_t value,
                                           std::span<const NodeCoord> nodes) noexcept {
    if (!kAbsorbRange.contains(value)) {
        return;
    }
    forEachNode(nodes, [&](std::int64_t row, std::int64_t col) {
        setNodeByte(row, col, kAbsorbByte, static_cast<std::uint8_t>(value));
    });
}

void WendlethornSequencerKernel::setDrop(std::int64_t value,
                                         std::span<const NodeCoord> nodes) noexcept {
    if (!kDropRange.contains(value)) {
        return;
    }
    forEachNode(nodes, [&](std::int64_t row, std::int64_t col) {
        const std::uint8_t b0 = nodeByte(row, col, kEnabledDropByte);
        // Drop sits above the enabled bit, so 25 on an enabled node is stored as 51 and on a
        // disabled one as 50.
        setNodeByte(row, col, kEnabledDropByte, static_cast<std::uint8_t>((value << 1) | (b0 & 1)));
    });
}

void WendlethornSequencerKernel::setVelocity(std::int64_t value,
                                             std::span<const NodeCoord> nodes) noexcept {
    if (!kVelocityEntryRange.contains(value)) {
        return;
    }
    // One range decides what is accepted and another what is stored. The difference matters
    // because nodeInfo reads a stored 0 as the default velocity.
    const auto stored =
        static_cast<std::uint8_t>(std::clamp(value, kVelocityRange.lowest, kVelocityRange.highest));
    forEachNode(nodes, [&](std::int64_t row, std::int64_t col) {
        setNodeByte(row, col, kVelocityByte, stored);
    });
}

// Changes the pitch class and keeps the octave. It starts from nodeInfo, so an unset note is taken
// as its row's default.
void WendlethornSequencerKernel::setNoteName(std::int64_t pitchClass,
                                             std::span<const NodeCoord> nodes) noexcept {
    if (!kPitchClassRange.contains(pitchClass)) {
        return;
    }
    forEachNode(nodes, [&](std::int64_t row, std::int64_t col) {
        const std::int64_t n = nodeInfo(row, col).note;
        // Note 60 with pitch class 7 gives 60 - 0 + 7 = 67. From 120, pitch class 11 would give
        // 131, which is too high for a MIDI note and drops an octave to 119.
        std::int64_t note = n - n % 12 + pitchClass;
        if (note > kNoteRange.highest) {
            note -= 12;
        }
        setNodeByte(row, col, kNoteByte, static_cast<std::uint8_t>(note));
    });
}

void WendlethornSequencerKernel::setOctave(std::int64_t octave,
                                           std::span<const NodeCoord> nodes) noexcept {
    if (!kOctaveRange.contains(octave)) {
        return;
    }
    forEachNode(nodes, [&](std::int64_t row, std::int64_t col) {
        const std::int64_t p = nodeInfo(row, col).note % 12;
        // Octave -1 starts at note 0, hence the + 1: octave 4 with pitch class 0 is 12 * 5 = 60.
        // If the result is above the range, the note an octave lower is used, so octave 9 with
        // pitch class 11 gives 119.
        std::int64_t note = 12 * (octave + 1) + p;
        if (note > kNoteRange.highest) {
            note = 12 * octave + p;
        }
        setNodeByte(row, col, kNoteByte, static_cast<std::uint8_t>(note));
    });
}

// Writes scale notes over the grid or a selection, changing only the note byte; enabled state and
// commands stay. No selection means the whole grid, whereas an empty one changes nothing. Any
// argument out of range cancels the fill before the first write.
void WendlethornSequencerKernel::fillScale(
    std::int64_t scaleIndex, std::int64_t root, std::int64_t octave, std::int64_t direction,
    std::optional<std::span<const NodeCoord>> selection) noexcept {
    const auto table = scales();
    if (scaleIndex < 0 || scaleIndex >= static_cast<std::int64_t>(table.size()) ||
        !kPitchClassRange.contains(root) || !kOctaveRange.contains(octave) || direction < 0 ||
        direction >= static_cast<std::int64_t>(fillDirectionNames().size())) {
        return;
    }
    const auto& intervals = table[static_cast<std::size_t>(scaleIndex)].intervals;
    const std::int64_t base = root + 12 * (octave + 1);
    const auto n = static_cast<std::int64_t>(intervals.size());
    auto fill = [&](std::int64_t row, std::int64_t col) {
        // fillDegree gives the node's position along the scale, and each n degrees climb an
        // octave. In a seven-note scale from root 0, octave 3, the base is 48; degree 9 is one
        // octave plus interval index 2, so with an interval of 4 there the note is 48 + 12 + 4 =
        // 64. The scale must have at least one interval, as n divides here.
        const std::int64_t k = fillDegree(direction, row, col);
        const std::int64_t note = base + 12 * (k / n) + intervals[static_cast<std::size_t>(k % n)];
        // The floor of 1 keeps a filled note from reading as "not set".
        setNodeByte(row, col, kNoteByte,
                    static_cast<std::uint8_t>(
                        std::clamp<std::int64_t>(note, kNoteRange.lowest, kNoteRange.highest)));
    };
    if (!selection) {
        for (std::int64_t row = 0; row < kGridSide; ++row) {
            for (std::int64_t col = 0; col < kGridSide; ++col) {
                fill(row, col);
            }
        }
    } else {
        forEachNode(*selection, fill);
    }
}

// Takes effect at the next launch, when spawnCursor reads it; sweeps already running are not cut.
void WendlethornSequencerKernel::setCursorLimit(std::int64_t value) noexcept {
    cursorLimit.store(std::clamp<std::int64_t>(value, 1, kMaxCursors), std::memory_order_relaxed);
}

// Negative values become 0, which spawnCursor treats as no limit per node.
void WendlethornSequencerKernel::setSpawnLimit(std::int64_t value) noexcept {
    spawnLimit.store(std::max<std::int64_t>(value, 0), std::memory_order_relaxed);
}

void WendlethornSequencerKernel::setSpawnSteal(bool value) noexcept {
    spawnSteal.store(value, std::memory_order_relaxed);
}

void WendlethornSequencerKernel::setBypassWall(bool value) noexcept {
    bypassWall.store(value, std::memory_order_relaxed);
}

GridSettings WendlethornSequencerKernel::settings() const noexcept {
    // The values are matched to the fields of GridSettings by position, so a change in its field
    // order must be mirrored here.
    return {cursorLimit.load(std::memory_order_relaxed), spawnLimit.load(std::memory_order_relaxed),
            spawnSteal.load(std::memory_order_relaxed), bypassWall.load(std::memory_order_relaxed)};
}

void setGridStateKeys(plugin::StateDictionary& state, plugin::StateData grid,
                      const GridSettings& settings) {
    state.set(kGridKey, std::move(grid));
    state.set(kSpawnLimitKey, settings.spawnLimit);
    state.set(kCursorLimitKey, settings.cursorLimit);
    state.set(kSpawnStealKey, settings.spawnSteal);
    state.set(kBypassWallKey, settings.bypassWall);
}

void WendlethornSequencerKernel::setPatternLock(const PatternLock& lock) noexcept {
    patternSeed.store(lock.seed, std::memory_order_relaxed);
    patternLocked.store(lock.locked, std::memory_order_relaxed);
}

PatternLock WendlethornSequencerKernel::patternLock() const noexcept {
    return {patternLocked.load(std::memory_order_relaxed),
            patternSeed.load(std::memory_order_relaxed)};
}

void setPatternLockKeys(plugin::StateDictionary& state, const PatternLock& lock) {
    // An unlocked pattern with the default seed writes no keys. patternLockFromState turns missing
    // keys back into that same default, so nothing is lost.
    if (lock == PatternLock{}) {
        return;
    }
    state.set(kLockedKey, lock.locked);
    // The state holds signed integers, so a seed with its top bit set is stored as a negative
    // number. The cast back on loading restores the same bits: the largest seed is saved as -1 and
    // returns unchanged.
    state.set(kSeedKey, static_cast<std::int64_t>(lock.seed));
}

// A missing key or a value of the wrong kind leaves that field at its default, and the other field
// is still read.
PatternLock patternLockFromState(const plugin::StateDictionary& state) noexcept {
    PatternLock lock;
    if (const plugin::StateValue* v = state.find(kLockedKey)) {
        lock.locked = v->asBoolean().value_or(false);
    }
    if (const plugin::StateValue* v = state.find(kSeedKey)) {
        if (const auto seed = v->asInteger()) {
            lock.seed = static_cast<std::uint64_t>(*seed);
        }
    }
    return lock;
}

// Works on a copy of the base dictionary, so the caller's is not altered and its unrelated keys
// are carried along.
plugin::StateDictionary
WendlethornSequencerKernel::stateDictionary(const plugin::StateDictionary* base) const {
    plugin::StateDictionary d = base ? *base : plugin::StateDictionary{};
    plugin::StateData grid(kGridBytes);
    for (std::int64_t i = 0; i < kGridBytes; ++i) {
        grid[static_cast<std::size_t>(i)] = gridByte(i);
    }
    setGridStateKeys(d, std::move(grid), settings());
    setPatternLockKeys(d, patternLock());
    return d;
}

// Replaces the whole pattern instead of merging: whatever the state lacks goes back to its
// default, and a null state resets everything.
void WendlethornSequencerKernel::applyState(const plugin::StateDictionary* state) noexcept {
    clearGrid();
    GridSettings restored;
    setPatternLock(state ? patternLockFromState(*state) : PatternLock{});
    if (state) {
        if (const plugin::StateValue* v = state->find(kGridKey)) {
            const plugin::StateData* grid = v->data();
            // Only a grid of exactly the expected size is copied. With any other size or kind the
            // starting pattern from clearGrid remains, while the settings below are still
            // restored.
            if (grid && grid->size() == static_cast<std::size_t>(kGridBytes)) {
                for (std::int64_t i = 0; i < kGridBytes; ++i) {
                    setGridByte(i, (*grid)[static_cast<std::size_t>(i)]);
                }
            }
        }
        auto integer = [&](const char* key) -> std::optional<std::int64_t> {
            const plugin::StateValue* v = state->find(key);
            return v ? v->asInteger() : std::nullopt;
        };
        // A missing or non-boolean entry counts as false. The integer settings instead keep the
        // GridSettings default when absent.
        auto boolean = [&](const char* key) {
            const plugin::StateValue* v = state->find(key);
            return v ? v->asBoolean().value_or(false) : false;
        };
        // Saved limits are brought into the same bounds that the setters enforce, since they are
        // stored directly further down.
        if (const auto v = integer(kSpawnLimitKey)) {
            restored.spawnLimit = std::max<std::int64_t>(*v, 0);
        }
        if (const auto v = integer(kCursorLimitKey)) {
            restored.cursorLimit = std::clamp<std::int64_t>(*v, 1, kMaxCursors);
        }
        restored.spawnSteal = boolean(kSpawnStealKey);
        restored.bypassWall = boolean(kBypassWallKey);
    }
    spawnLimit.store(restored.spawnLimit, std::memory_order_relaxed);
    cursorLimit.store(restored.cursorLimit, std::memory_order_relaxed);
    spawnSteal.store(restored.spawnSteal, std::memory_order_relaxed);
    bypassWall.store(restored.bypassWall, std::memory_order_relaxed);
    // Release: the render thread that sees the request also sees the new grid.
    restartPending.store(true, std::memory_order_release);
}

// The slot is not checked in this reader or the ones below: it must be from 0 to kMaxCursors - 1.
double WendlethornSequencerKernel::cursorNode(std::int64_t slot) const noexcept {
    return loadRelaxed(cursorNodeBuf, slot);
}
double WendlethornSequencerKernel::cursorEdge(std::int64_t slot) const noexcept {
    return loadRelaxed(cursorEdgeBuf, slot);
}
double WendlethornSequencerKernel::cursorPhase(std::int64_t slot) const noexcept {
    return loadRelaxed(cursorPhaseBuf, slot);
}
double WendlethornSequencerKernel::cursorWrap(std::int64_t slot) const noexcept {
    return loadRelaxed(cursorWrapBuf, slot);
}
// The block holds a single value, so the index is fixed at 0.
double WendlethornSequencerKernel::playingSnapshot() const noexcept {
    return loadRelaxed(playingBuf, 0);
}

} // namespace wendlethorn::sequencer
