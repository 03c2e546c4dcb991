// A worker's engine catching a locked pattern up to a song position, and its handover.
#include "sequencer/SongPositionCatchUp.h"

#include "sequencer/WendlethornSequencerKernel.h"

#include <algorithm>

namespace wendlethorn::sequencer {

namespace {
constexpr std::int64_t kTicksPerSixteenth = kTicksPerEighth / 2;
} // namespace

SongPositionCatchUp::SongPositionCatchUp()
    : engine_(std::make_unique<WendlethornSequencerKernel>()) {}

SongPositionCatchUp::~SongPositionCatchUp() = default;

void SongPositionCatchUp::wake() noexcept {
    if (wake_) {
        wake_();
    }
}

void SongPositionCatchUp::begin(const WendlethornSequencerKernel& player,
                                std::int64_t lineSampleTime, std::int64_t songSixteenths) noexcept {
    pending_ = true;
    lineSampleTime_ = lineSampleTime;
    songTick_ = std::max<std::int64_t>(songSixteenths, 0) * kTicksPerSixteenth;
    entryBar_ = (songTick_ + kTicksPerBar - 1) / kTicksPerBar;
    if (checkpoints_.find(entryBar_, PlayThroughCheckpoints::fingerprintOf(player)) != nullptr) {
        // Played here before under the same inputs: it enters on the first line.
        kept_ = true;
        requestTempo_ = player.tempoInForce();
        return;
    }
    request(player);
}

void SongPositionCatchUp::request(const WendlethornSequencerKernel& player) noexcept {
    kept_ = false;
    requestTempo_ = player.tempoInForce();
    // A state the worker left for an earlier request is never taken now.
    if (slotFlag_.load(std::memory_order_acquire) == kSlotFull) {
        slotFlag_.store(kSlotFree, std::memory_order_release);
    }
    player_.store(&player, std::memory_order_relaxed);
    tempo_.store(requestTempo_, std::memory_order_relaxed);
    sampleRate_.store(player.sampleRate, std::memory_order_relaxed);
    // Inline the state is ready for the first bar line; a worker gets a bar's time.
    firstBar_.store(isInline() ? entryBar_ : entryBar_ + 1, std::memory_order_relaxed);
    // The bar a worker's result comes too late for: it keeps that bar's state on the way, so
    // that a jump here again (a loop) comes in on this line at once.
    missedBar_.store(isInline() ? 0 : entryBar_, std::memory_order_relaxed);
    wanted_.store(true, std::memory_order_relaxed);
    generation_.fetch_add(1, std::memory_order_release);
    if (isInline() && work()) {
        return;
    }
    wake();
}

void SongPositionCatchUp::cancel() noexcept {
    if (!pending_) {
        return;
    }
    pending_ = false;
    kept_ = false;
    wanted_.store(false, std::memory_order_relaxed);
    // A worker still playing for the old request gives up at its next look.
    generation_.fetch_add(1, std::memory_order_release);
}

std::int64_t
SongPositionCatchUp::entryFrame(const WendlethornSequencerKernel& player) const noexcept {
    // Bar 0 of the play this one stands for lies where the song position's tick would have been
    // reached from it.
    return lineSampleTime_ + player.barStartFrame(entryBar_) - player.tickStartFrame(songTick_);
}

void SongPositionCatchUp::follow(WendlethornSequencerKernel& player) noexcept {
    if (!pending_) {
        return;
    }
    // Acquire: a restart (a loaded state) comes with the grid its requester wrote.
    const bool restarted = player.restartPending.exchange(false, std::memory_order_acquire);
    if (restarted || player.tempoInForce() != requestTempo_) {
        request(player);
    }
}

bool SongPositionCatchUp::take(WendlethornSequencerKernel& player) noexcept {
    if (kept_) {
        kept_ = false;
        const PlayThroughState* kept =
            checkpoints_.find(entryBar_, PlayThroughCheckpoints::fingerprintOf(player));
        if (kept != nullptr) {
            player.adoptPlayThrough(*kept);
            pending_ = false;
            return true;
        }
        // The inputs changed since the jump: the worker plays it.
        request(player);
    }
    const std::uint64_t current = generation_.load(std::memory_order_relaxed);
    if (slotFlag_.load(std::memory_order_acquire) == kSlotFull) {
        const std::uint64_t generation = slotGeneration_.load(std::memory_order_relaxed);
        const std::int64_t bar = slotBar_.load(std::memory_order_relaxed);
        if (generation == current && bar == entryBar_) {
            player.adoptPlayThrough(slot_);
            checkpoints_.keep(entryBar_, slot_);
            if (missedSlotBar_ >= 1) {
                checkpoints_.keep(missedSlotBar_, missedSlot_);
            }
            slotFlag_.store(kSlotFree, std::memory_order_release);
            pending_ = false;
            wanted_.store(false, std::memory_order_relaxed);
            return true;
        }
        if (generation != current || bar < entryBar_) {
            slotFlag_.store(kSlotFree, std::memory_order_release);
        }
    }
    ++entryBar_;
    if (firstBar_.load(std::memory_order_relaxed) < entryBar_) {
        // The worker missed its bar line: it plays on to the next one.
        firstBar_.store(entryBar_, std::memory_order_relaxed);
        wake();
    }
    return false;
}

bool SongPositionCatchUp::wantsWork() const noexcept {
    const std::uint64_t generation = generation_.load(std::memory_order_acquire);
    if (!wanted_.load(std::memory_order_relaxed) ||
        slotFlag_.load(std::memory_order_acquire) == kSlotFull) {
        return false;
    }
    return generation != engineGeneration_ ||
           slotBar_.load(std::memory_order_relaxed) < firstBar_.load(std::memory_order_relaxed) ||
           slotGeneration_.load(std::memory_order_relaxed) != generation;
}

bool SongPositionCatchUp::work(const std::atomic<bool>* running) noexcept {
    // One worker at a time: a job still running when the render thread turns inline keeps the
    // engine, and the render thread waits for its result as from any worker.
    if (busy_.exchange(true, std::memory_order_acquire)) {
        return false;
    }
    const bool done = workAlone(running);
    busy_.store(false, std::memory_order_release);
    return done;
}

bool SongPositionCatchUp::workAlone(const std::atomic<bool>* running) noexcept {
    const std::uint64_t generation = generation_.load(std::memory_order_acquire);
    if (!wanted_.load(std::memory_order_relaxed) ||
        slotFlag_.load(std::memory_order_acquire) == kSlotFull) {
        return false;
    }
    const WendlethornSequencerKernel* player = player_.load(std::memory_order_relaxed);
    const double tempo = tempo_.load(std::memory_order_relaxed);
    const double rate = sampleRate_.load(std::memory_order_relaxed);
    if (player == nullptr || generation_.load(std::memory_order_acquire) != generation) {
        return false;
    }
    WendlethornSequencerKernel& w = *engine_;
    if (generation != engineGeneration_) {
        // A play from bar 0 of the player's pattern as it stands, at the request's tempo.
        w.followHostTransport(false);
        w.prepare(rate);
        for (std::int64_t row = 0; row < kGridSide; ++row) {
            for (std::int64_t col = 0; col < kGridSide; ++col) {
                w.setNodeRecord(row, col, player->nodeRecord(row, col));
            }
        }
        const GridSettings settings = player->settings();
        w.setCursorLimit(settings.cursorLimit);
        w.setSpawnLimit(settings.spawnLimit);
        w.setSpawnSteal(settings.spawnSteal);
        w.setBypassWall(settings.bypassWall);
        w.setPatternLock(player->patternLock());
        w.setTempo(tempo);
        w.setPlaying(true);
        w.startAfter(0);
        engineGeneration_ = generation;
        engineFrames_ = 0;
        missedSlotBar_ = 0;
    }
    const std::int64_t missed = missedBar_.load(std::memory_order_relaxed);
    const std::int64_t missedFrames = missed >= 1 ? w.barStartFrame(missed) : -1;
    // Plays on while the render thread moves its bar line on, then leaves the state there.
    std::int64_t bar = 0;
    for (;;) {
        bar = firstBar_.load(std::memory_order_relaxed);
        const std::int64_t frames = w.barStartFrame(bar);
        if (engineFrames_ >= frames) {
            break;
        }
        while (engineFrames_ < frames) {
            // Stops on the missed bar's line on the way.
            const std::int64_t until =
                missedFrames > engineFrames_ ? std::min(frames, missedFrames) : frames;
            const std::int64_t n = std::min(kWorkChunkFrames, until - engineFrames_);
            w.process(n);
            engineFrames_ += n;
            if (engineFrames_ == missedFrames) {
                missedSlot_ = w.capturePlayThrough();
                missedSlotBar_ = missed;
            }
            if (generation_.load(std::memory_order_relaxed) != generation ||
                (running != nullptr && !running->load(std::memory_order_relaxed))) {
                return false;
            }
        }
    }
    if (engineFrames_ != w.barStartFrame(bar)) {
        return false; // played past this bar line for an earlier one: wait for a new request
    }
    slot_ = w.capturePlayThrough();
    slotGeneration_.store(generation, std::memory_order_relaxed);
    slotBar_.store(bar, std::memory_order_relaxed);
    slotFlag_.store(kSlotFull, std::memory_order_release);
    return true;
}

} // namespace wendlethorn::sequencer
