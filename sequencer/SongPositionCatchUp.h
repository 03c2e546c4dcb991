// Catching a locked pattern up to a song position: a worker's engine plays the pattern silently
// from bar 0 and hands what it reached to the rendering engine at one of the pattern's bar lines.
#pragma once

#include "sequencer/PlayThroughCheckpoints.h"
#include "sequencer/PlayThroughState.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

namespace wendlethorn::sequencer {

class WendlethornSequencerKernel;

// A followed clock jumps (a start, a locate, a loop) to a song position of a locked pattern: the
// pattern is to play there what a play from bar 0 with the current grid, settings, seed and tempo
// plays there. The render thread asks for it (begin) and then, at each of the pattern's bar lines
// from the song position on, takes the worker's result if it holds that bar (take); until then
// the pattern stays silent. The worker (work) plays a second engine of its own from bar 0 up to a
// bar the render thread has not reached yet and leaves the state there in a single slot.
//
// A bar the rendering engine has already played under the same inputs (its checkpoints, which it
// keeps while playing, the bar lines it took from the worker, and the bar line the worker's
// result came too late for, whose state the worker keeps on its way) needs no worker: the
// pattern enters on that bar's line at once.
//
// The render thread never waits, locks or allocates: the request is a handful of atomics, the
// slot is handed over with one flag (acquire/release), and taking it is a copy. Inline (freewheel,
// offline renders) the render thread does the worker's part itself within begin.
//
// Threads: begin, cancel, take, pending and entryFrame on the render thread (the one
// that renders the player engine); work on one worker thread at a time (or the render thread
// inline); setWake while no render runs.
class SongPositionCatchUp {
public:
    SongPositionCatchUp();
    ~SongPositionCatchUp();
    SongPositionCatchUp(const SongPositionCatchUp&) = delete;
    SongPositionCatchUp& operator=(const SongPositionCatchUp&) = delete;

    // Called on the render thread whenever the worker has something to do (it must not block:
    // an LV2 worker schedule, a flag a helper thread polls). Without one, work is left to a thread
    // that polls wantsWork().
    void setWake(std::function<void()> wake) { wake_ = std::move(wake); }
    // Render thread: whether begin does the worker's part itself (freewheeling, offline; the
    // default, until a host gives the catch-up a worker).
    // Any thread; a change holds from the next jump.
    void setInline(bool on) noexcept { inline_.store(on, std::memory_order_relaxed); }
    [[nodiscard]] bool isInline() const noexcept { return inline_.load(std::memory_order_relaxed); }

    // Render thread: the pattern of `player` jumped to songSixteenths sixteenth notes from bar 0
    // (above 0), whose line falls on the player's sample time lineSampleTime. The first bar the
    // pattern may enter on is the first of its bar lines at or after the line. Inline, the worker's
    // part is done before this returns.
    void begin(const WendlethornSequencerKernel& player, std::int64_t lineSampleTime,
               std::int64_t songSixteenths) noexcept;
    // Render thread: no catch-up any more (a stop, another jump, an unlocked pattern).
    void cancel() noexcept;
    // Render thread: whether a catch-up waits for its bar line.
    [[nodiscard]] bool pending() const noexcept { return pending_; }
    // Render thread: the player's sample time of the next bar line the pattern may enter on, at
    // the player's tempo in force.
    [[nodiscard]] std::int64_t entryFrame(const WendlethornSequencerKernel& player) const noexcept;
    // Render thread, at the entry frame between two process() calls: adopts the worker's state
    // into `player` if it holds this bar line (true: the catch-up is done), else moves on to the
    // next bar line and returns false.
    bool take(WendlethornSequencerKernel& player) noexcept;
    // Render thread, every cycle while pending: a catch-up whose tempo changed, or whose pattern
    // was restarted (a loaded state), asks again from the same line.
    void follow(WendlethornSequencerKernel& player) noexcept;

    // Worker thread: whether a request waits for a result.
    [[nodiscard]] bool wantsWork() const noexcept;
    // Worker thread: plays the worker's engine up to the bar asked for and leaves the state in the
    // slot (false when there was nothing to do, the slot was still full or the request changed
    // meanwhile). Allocation-free; takes time in proportion to the bars played. `running`, the
    // worker's own flag (null: none), is looked at as often as the request, every
    // kWorkChunkFrames frames played: once false, work gives up there (a program that quits), and
    // a later call goes on from where it stopped.
    bool work(const std::atomic<bool>* running = nullptr) noexcept;

    // Frames the worker's engine plays between two looks at whether its work is still wanted.
    static constexpr std::int64_t kWorkChunkFrames = 4096;

    // The rendering engine's per-bar states (render thread; the engine that renders keeps them).
    [[nodiscard]] PlayThroughCheckpoints& checkpoints() noexcept { return checkpoints_; }

    // The bar the state in the slot (or the last one taken) belongs to; for tests and benchmarks.
    [[nodiscard]] std::int64_t lastBar() const noexcept {
        return slotBar_.load(std::memory_order_relaxed);
    }

private:
    enum SlotFlag : int { kSlotFree = 0, kSlotFull = 1 };

    void request(const WendlethornSequencerKernel& player) noexcept;
    void wake() noexcept;
    bool workAlone(const std::atomic<bool>* running) noexcept;

    // Render thread only.
    std::atomic<bool> inline_{true};
    bool pending_ = false;
    std::int64_t lineSampleTime_ = 0;
    std::int64_t songTick_ = 0;
    std::int64_t entryBar_ = 0;
    double requestTempo_ = 0.0;
    bool kept_ = false; // the entry bar's state is among the checkpoints: no request made
    std::function<void()> wake_;
    PlayThroughCheckpoints checkpoints_;

    // The request: render thread writes, worker reads (generation last, release).
    std::atomic<const WendlethornSequencerKernel*> player_{nullptr};
    std::atomic<std::int64_t> firstBar_{0};  // the bar the worker is to reach
    std::atomic<std::int64_t> missedBar_{0}; // a bar on the way whose state it keeps too
    std::atomic<double> tempo_{0.0};
    std::atomic<double> sampleRate_{0.0};
    std::atomic<std::uint64_t> generation_{0};
    std::atomic<bool> wanted_{false}; // a request waits for its state
    std::atomic<bool> busy_{false};   // a worker plays the engine

    // The slot: worker fills it while free, render thread empties it while full.
    std::atomic<int> slotFlag_{kSlotFree};
    std::atomic<std::uint64_t> slotGeneration_{0};
    std::atomic<std::int64_t> slotBar_{0};
    PlayThroughState slot_;
    // The missed bar's state, when the worker's engine passed its line for this request.
    std::int64_t missedSlotBar_ = 0;
    PlayThroughState missedSlot_;

    // Worker only.
    std::unique_ptr<WendlethornSequencerKernel> engine_;
    std::uint64_t engineGeneration_ = 0;
    std::int64_t engineFrames_ = 0;
};

} // namespace wendlethorn::sequencer
