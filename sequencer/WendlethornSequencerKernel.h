// The sequencer engine: the node grid, the sweeps, spawning, the clock and MIDI note output.
#pragma once

#include "plugin/StateValue.h"
#include "sequencer/NodeRecord.h"
#include "sequencer/PatternLock.h"
#include "sequencer/PatternTransposer.h"
#include "sequencer/PlayThroughState.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <span>

namespace wendlethorn::sequencer {

inline constexpr std::int64_t kMaxCursors = 16;
inline constexpr std::int64_t kMaxActiveNotes = 32;
inline constexpr std::int64_t kPlayEdgeWarmupFrames = 1024;

// Keys of the saved state.
inline constexpr const char* kGridKey = "wendlethornGrid";
inline constexpr const char* kSpawnLimitKey = "wendlethornSpawnLimit";
inline constexpr const char* kCursorLimitKey = "wendlethornCursorLimit";
inline constexpr const char* kSpawnStealKey = "wendlethornSpawnSteal";
inline constexpr const char* kBypassWallKey = "wendlethornBypassWall";

// The four grid-wide settings, each at its default.
struct GridSettings {
    std::int64_t cursorLimit = kMaxCursors; // sweeps at once, 1-16
    std::int64_t spawnLimit = 0;            // spawns per node; 0: unlimited
    bool spawnSteal = false;
    bool bypassWall = false;

    bool operator==(const GridSettings&) const = default;
};

// Sets the five state keys: the grid's bytes (kGridBytes of them) and the settings.
void setGridStateKeys(plugin::StateDictionary& state, plugin::StateData grid,
                      const GridSettings& settings);
// Sets the lock's two state keys, or leaves them out for an unlocked pattern with the default
// seed, so that such a pattern saves as it did before patterns could be locked.
void setPatternLockKeys(plugin::StateDictionary& state, const PatternLock& lock);
// The lock a state holds: unlocked with the default seed where a key is missing or malformed.
[[nodiscard]] PatternLock patternLockFromState(const plugin::StateDictionary& state) noexcept;

// The shortest note the engine sends: 5 ms, at least one frame.
[[nodiscard]] constexpr std::int64_t minGateSamplesFor(double sampleRate) noexcept {
    const auto samples = static_cast<std::int64_t>(sampleRate * 0.005);
    return samples > 1 ? samples : 1;
}

// The clock's step per frame in eighth notes and in bars, at a tempo in BPM and a rate in Hz.
[[nodiscard]] double eighthsPerSampleAt(double tempo, double sampleRate) noexcept;
[[nodiscard]] double barsPerSampleAt(double tempo, double sampleRate) noexcept;

// Musical time of a locked play-through: whole ticks, 2^10 x 3^7 to an eighth note, so that every
// step the speed commands make (a power of two times a small power of three of an eighth), every
// bar and the sixty-fourth note of the refractory rule are whole numbers of them.
inline constexpr std::int64_t kTicksPerEighth = 1024 * 2187;
inline constexpr std::int64_t kTicksPerBar = 8 * kTicksPerEighth;
inline constexpr std::int64_t kRefractoryTicks = kTicksPerEighth / 8;
// A sweep's step at a rate (steps per eighth note), in ticks.
[[nodiscard]] std::int64_t stepTicksForRate(double rate) noexcept;
// Ticks per frame at a tempo in BPM and a rate in Hz.
[[nodiscard]] double ticksPerFrameAt(double tempo, double sampleRate) noexcept;

class PlayThroughCheckpoints;

// A note of the sequencer that is sounding and waits for its note-off.
struct ActiveNote {
    bool active = false;
    std::uint8_t channel = 0;
    std::uint8_t note = 0;
    std::int64_t offSampleTime = 0; // in streamSample units
};

// One play head as the snapshot blocks hold it: its node index, the node index it moves to and
// the phase 0-1 of that step (-1, -1, 0 without one), and 1 when the step wraps round the grid.
struct CursorSnapshot {
    double node = -1.0;
    double edge = -1.0;
    double phase = 0.0;
    double wrap = 0.0;
};

// A locked pattern (PatternLock.h) starts every play-through from its seed and runs it on a
// clock of musical time in whole ticks (MusicalClock.cpp); an unlocked one counts its steps in
// frames, as it always has.
//
// Threads: process(), prepareForRender() and everything they reach run on the render thread
// (prepareForRender also on the thread that allocates render resources while no render runs).
// The main thread edits the grid, the four grid-wide settings, internalPlaying,
// internalTempo and restartPending, and reads the snapshot blocks, all without locks: every
// shared value is a single byte or aligned scalar accessed atomically with relaxed order.
class WendlethornSequencerKernel {
public:
    // MIDI output: frame offset within the render call, then the three bytes.
    using MidiOut = std::function<void(std::int64_t frameOffset, std::uint8_t status,
                                       std::uint8_t data1, std::uint8_t data2)>;

    WendlethornSequencerKernel();
    WendlethornSequencerKernel(const WendlethornSequencerKernel&) = delete;
    WendlethornSequencerKernel& operator=(const WendlethornSequencerKernel&) = delete;

    // Render entry (render thread)
    void process(std::int64_t frameCount) noexcept;
    void prepareForRender() noexcept;
    // Brings the engine up for rendering at `sampleRate` frames per second: the shortest gate
    // follows the rate, and sweeps, notes and the play state start afresh. Called while no
    // render runs, on the thread that allocates render resources.
    void prepare(double sampleRate) noexcept;

    // Play-throughs (render thread, between process() calls). The play edge of process() starts
    // through startAfter too, so a host that starts the pattern itself starts it the same way.
    // Starts a play-through whose first frame lies `waitFrames` frames into the next process()
    // call (0: its first frame): the notes still sounding end at frame 0 of that call, the
    // sweeps start afresh and a restart asked for meanwhile is taken. process() then sees no
    // play edge.
    void startAfter(std::int64_t waitFrames) noexcept;
    // As startAfter, for a restart (a loaded state): the nodes also forget when they last fired.
    void restartAfter(std::int64_t waitFrames) noexcept;
    // The frame of a play-through, counted from its first frame after the warm-up, on which bar
    // `bar` (0: the first) begins at the tempo in force and the current rate; 0 for bar 0 and
    // below or a clock that does not run. Any thread that may read the tempo; takes time in
    // proportion to the frames counted.
    [[nodiscard]] std::int64_t barStartFrame(std::int64_t bar) const noexcept;
    // The frame of a locked play-through, counted as barStartFrame counts, on which musical tick
    // `tick` (kTicksPerBar to a bar) is due; 0 for tick 0 and below. Any thread that may read the
    // tempo.
    [[nodiscard]] std::int64_t tickStartFrame(std::int64_t tick) const noexcept;
    // A play-through's state as it stands, for another engine to take over: an engine of its
    // own (a worker's, with the same grid, settings, lock, rate and tempo, no MIDI output) plays
    // silently up to a bar and captures; the rendering engine adopts between two process()
    // calls and plays on from there as a play from bar 0 would, with no notes sounding (its own
    // end at frame 0 of the next call). Capture: the thread that renders that engine. Adopt:
    // render thread; no allocation, the cost of a copy.
    [[nodiscard]] PlayThroughState capturePlayThrough() const noexcept;
    void adoptPlayThrough(const PlayThroughState& state) noexcept;
    // Whether a play-through runs: started and not stopped since (render thread).
    [[nodiscard]] bool inPlayThrough() const noexcept { return playingLast; }
    // Asks the render thread to start the pattern again from the top at its next call, as a
    // state restore does (main thread).
    void requestRestart() noexcept { restartPending.store(true, std::memory_order_release); }
    // Whether a restart waits for the render thread (any thread).
    [[nodiscard]] bool restartRequested() const noexcept {
        return restartPending.load(std::memory_order_relaxed);
    }

    // Whether play state and tempo come from the host's transport rather than the internal
    // clock (render thread, or while no render runs).
    void followHostTransport(bool follow) noexcept { useHostTransport = follow; }
    [[nodiscard]] bool followsHostTransport() const noexcept { return useHostTransport; }
    // The tempo the clock runs at in BPM: the host's while following a host that gave one, else
    // the internal clock's (render thread).
    [[nodiscard]] double tempoInForce() const noexcept {
        return useHostTransport && hostTempo > 0.0 ? hostTempo
                                                   : internalTempo.load(std::memory_order_relaxed);
    }

    // Grid (main thread)
    void clearGrid() noexcept;
    [[nodiscard]] NodeInfo nodeInfo(std::int64_t row, std::int64_t col) const noexcept;
    void toggleNode(std::int64_t row, std::int64_t col) noexcept;
    void ensureNodeDefaults(std::int64_t row, std::int64_t col) noexcept;
    // Raw record of a node as it lies in the grid (any thread).
    [[nodiscard]] NodeRecord nodeRecord(std::int64_t row, std::int64_t col) const noexcept;
    // Overwrites a node's record with bytes another engine's grid holds (an editor's copy kept in
    // step with this one); a position outside the grid is skipped. Any thread; the render thread
    // reads each byte as it reads an editor's writes.
    void setNodeRecord(std::int64_t row, std::int64_t col, const NodeRecord& record) noexcept {
        if (!isInGrid(row, col)) {
            return;
        }
        for (std::int64_t b = 0; b < kRecordBytes; ++b) {
            setNodeByte(row, col, b, record.bytes[static_cast<std::size_t>(b)]);
        }
    }

    // Grid writes for the editors: each applies one value to every listed node; positions
    // outside the grid are skipped and a value outside its range changes nothing.
    void setEnabled(bool value, std::span<const NodeCoord> nodes) noexcept;
    void setBypassed(bool value, std::span<const NodeCoord> nodes) noexcept;
    void setDirection(std::int64_t value, std::span<const NodeCoord> nodes) noexcept;
    void setSpeed(std::int64_t value, std::span<const NodeCoord> nodes) noexcept;
    void setSpawnFrequency(std::int64_t value, std::span<const NodeCoord> nodes) noexcept;
    void setSpawnDirection(std::int64_t value, std::span<const NodeCoord> nodes) noexcept;
    void setAbsorb(std::int64_t value, std::span<const NodeCoord> nodes) noexcept;
    void setDrop(std::int64_t value, std::span<const NodeCoord> nodes) noexcept;
    void setVelocity(std::int64_t value, std::span<const NodeCoord> nodes) noexcept;
    void setNoteName(std::int64_t pitchClass, std::span<const NodeCoord> nodes) noexcept;
    void setOctave(std::int64_t octave, std::span<const NodeCoord> nodes) noexcept;

    // Retunes every node, or only the listed ones, to a scale (root 0-11 with 0 = C,
    // octave -1..9, direction 0-7). Out-of-range choices change nothing. Main thread.
    void fillScale(std::int64_t scaleIndex, std::int64_t root, std::int64_t octave,
                   std::int64_t direction,
                   std::optional<std::span<const NodeCoord>> selection = std::nullopt) noexcept;

    // Grid-wide settings (main thread writes, clamped as the editor stores them)
    void setCursorLimit(std::int64_t value) noexcept;
    void setSpawnLimit(std::int64_t value) noexcept;
    void setSpawnSteal(bool value) noexcept;
    void setBypassWall(bool value) noexcept;
    // The four settings as they stand (any thread).
    [[nodiscard]] GridSettings settings() const noexcept;

    // The pattern's lock and seed (main thread writes; the render thread reads them when a
    // play-through starts, so a change is heard from the next start or restart).
    void setPatternLock(const PatternLock& lock) noexcept;
    [[nodiscard]] PatternLock patternLock() const noexcept; // any thread

    // The internal clock's play state and tempo in BPM (main thread writes; the render thread
    // reads them at its next call). The caller applies its tempo rule (Tempo.h).
    void setPlaying(bool playing) noexcept {
        internalPlaying.store(playing, std::memory_order_relaxed);
    }
    [[nodiscard]] bool isPlaying() const noexcept {
        return internalPlaying.load(std::memory_order_relaxed);
    }
    void setTempo(double bpm) noexcept { internalTempo.store(bpm, std::memory_order_relaxed); }
    [[nodiscard]] double tempo() const noexcept {
        return internalTempo.load(std::memory_order_relaxed);
    }

    // The MIDI channel every note, note-off and cut leaves on, 1-16 (default 1); another value
    // changes nothing. Any thread; a note already sounding ends on the channel it began on.
    void setOutputChannel(std::int64_t channel) noexcept {
        if (channel >= 1 && channel <= kMidiChannelCount) {
            outputChannel.store(static_cast<std::uint8_t>(channel - 1), std::memory_order_relaxed);
        }
    }
    [[nodiscard]] std::int64_t midiOutputChannel() const noexcept {
        return outputChannel.load(std::memory_order_relaxed) + 1;
    }

    // Saved state (main thread)
    // The five state keys, and the lock's when it is not the default, laid over `base` (or
    // over an empty dictionary).
    [[nodiscard]] plugin::StateDictionary
    stateDictionary(const plugin::StateDictionary* base = nullptr) const;
    // Restores grid, settings and lock (missing or malformed entries fall back to defaults)
    // and asks the render thread to restart the pattern.
    void applyState(const plugin::StateDictionary* state) noexcept;

    // Snapshot blocks (render thread writes, editors read)
    [[nodiscard]] double cursorNode(std::int64_t slot) const noexcept;
    [[nodiscard]] double cursorEdge(std::int64_t slot) const noexcept;
    [[nodiscard]] double cursorPhase(std::int64_t slot) const noexcept;
    [[nodiscard]] double cursorWrap(std::int64_t slot) const noexcept;
    [[nodiscard]] double playingSnapshot() const noexcept;
    // Shows another engine's snapshot in these blocks (an editor's copy of an engine that renders
    // elsewhere). Any thread; the editors read them as they read a render's.
    void showCursorSnapshot(std::int64_t slot, const CursorSnapshot& cursor) noexcept;
    void showPlayingSnapshot(bool playing) noexcept;

    // Raw grid byte (any thread).
    [[nodiscard]] std::uint8_t gridByte(std::int64_t offset) const noexcept {
        return std::atomic_ref<std::uint8_t>(gridData[static_cast<std::size_t>(offset)])
            .load(std::memory_order_relaxed);
    }

    // Fields, in the engine's declaration order.
    MidiOut midiOut;               // render thread calls it; set while not rendering
    bool useHostTransport = false; // written when render resources are allocated
    double hostTempo = 0.0;        // render thread (from the host's musical context)
    double hostBeatsPerBar = 0.0;  // recorded, not used: a bar is eight eighths
    double hostBeatUnit = 0.0;     // recorded, not used
    bool hostPlaying = false;      // render thread (from the host's transport)
    std::atomic<bool> internalPlaying{true};
    std::atomic<double> internalTempo{120.0}; // beats per minute
    std::atomic<std::int64_t> spawnLimit{GridSettings{}.spawnLimit};
    std::atomic<std::int64_t> cursorLimit{GridSettings{}.cursorLimit};
    std::atomic<bool> spawnSteal{GridSettings{}.spawnSteal};
    std::atomic<bool> bypassWall{GridSettings{}.bypassWall};
    std::atomic<bool> restartPending{false};
    std::array<std::int64_t, kNodeCount> nodeSpawnCount{};
    std::array<std::int64_t, kMaxCursors> curBirth{};
    std::int64_t spawnSerial = 0;
    std::array<std::int64_t, kMaxCursors> activeIdx{};
    std::int64_t activeCount = 0;
    bool activeListDirty = true;
    std::unique_ptr<std::uint8_t[]> gridData;
    std::array<bool, kMaxCursors> curActive{};
    std::array<std::int64_t, kMaxCursors> curRow{};
    std::array<std::int64_t, kMaxCursors> curCol{};
    std::array<std::int64_t, kMaxCursors> curDRow{};
    std::array<std::int64_t, kMaxCursors> curDCol{};
    std::array<double, kMaxCursors> curPhase{};
    std::array<double, kMaxCursors> curRate{};
    std::array<std::int64_t, kMaxCursors> curTRow{};
    std::array<std::int64_t, kMaxCursors> curTCol{};
    std::array<bool, kMaxCursors> curSuspended{};
    std::array<bool, kMaxCursors> curWrap{};
    bool barZeroScanned = false;
    std::uint64_t rngState = 0x9E3779B97F4A7C15ULL;
    std::unique_ptr<double[]> cursorNodeBuf;
    std::unique_ptr<double[]> cursorEdgeBuf;
    std::unique_ptr<double[]> cursorPhaseBuf;
    std::unique_ptr<double[]> cursorWrapBuf;
    std::unique_ptr<double[]> playingBuf;
    std::array<ActiveNote, kMaxActiveNotes> activeNotes{};
    std::int64_t nextNoteOffAt = std::numeric_limits<std::int64_t>::max();
    std::int64_t streamSample = 0;
    std::int64_t minGateSamples = 1;
    std::int64_t playEdgeWarmup = 0;
    double sampleRate = 44100.0;
    bool playingLast = false;
    double barPhase = 0.0;
    std::int64_t barIndex = 0;
    std::array<std::int64_t, kNodeCount> nodeFiredAt{};
    std::int64_t refractorySamples = 1;
    double samplesPerEighth = 1.0;
    // Channel 0-15 of the notes fired from now on (any thread writes, the render thread reads).
    std::atomic<std::uint8_t> outputChannel{0};
    // Moves each fired note by the key last played on a MIDI input (off unless turned on).
    PatternTransposer transposer;
    std::atomic<bool> patternLocked{false};
    std::atomic<std::uint64_t> patternSeed{kDefaultSeed};
    // The musical clock of a locked play-through (render thread): whether this play-through
    // runs on it, the tick reached, the next bar line, each sweep's next arrival and step, the
    // play-through's frames since bar 0, and the line from frames to ticks since the last tempo.
    bool musicalClock = false;
    std::int64_t musicalNow = 0;
    std::int64_t nextBarTick = 0;
    std::array<std::int64_t, kMaxCursors> curArrivalTick{};
    std::array<std::int64_t, kMaxCursors> curStepTicks{};
    std::int64_t playFrame = 0;
    double frameAnchor = 0.0;
    double tickAnchor = 0.0;
    double ticksPerFrame = 0.0;
    // Where a locked play-through keeps its state on every bar line it crosses (null: nowhere);
    // set while no render runs, owned by whoever set it.
    PlayThroughCheckpoints* checkpoints = nullptr;

    // Engine steps (render thread; public so that tests can drive them one by one)
    [[nodiscard]] std::uint64_t nextRandom() noexcept;
    void resetCursors() noexcept;
    void fireNode(std::int64_t row, std::int64_t col, std::int64_t frameOffset,
                  std::int64_t gate) noexcept;
    void scheduleNoteOff(std::uint8_t channel, std::uint8_t note, std::int64_t offSampleTime,
                         std::int64_t frameOffset) noexcept;
    void flushNoteOffs(std::int64_t frameOffset) noexcept;
    void allNotesOff(std::int64_t frameOffset) noexcept;
    void publishSnapshot(bool playing) noexcept;
    void applyDirection(std::int64_t slot, std::int64_t row, std::int64_t col) noexcept;
    void applySpeed(std::int64_t slot, std::int64_t row, std::int64_t col) noexcept;
    void applyAbsorb(std::int64_t slot, std::int64_t row, std::int64_t col) noexcept;
    [[nodiscard]] std::optional<NodeCoord> nextPosition(std::int64_t row, std::int64_t col,
                                                        std::int64_t dRow,
                                                        std::int64_t dCol) const noexcept;
    void advanceCursor(std::int64_t slot) noexcept;
    [[nodiscard]] NodeCoord spawnDelta(std::int64_t spawnDirection) noexcept;
    void spawnCursor(std::int64_t row, std::int64_t col, std::int64_t dRow, std::int64_t dCol,
                     std::int64_t frameOffset) noexcept;
    // Gate length in frames of a note fired for a sweep of the given rate.
    [[nodiscard]] std::int64_t gateForRate(double rate) const noexcept;

private:
    void beginPlayThrough(std::int64_t waitFrames) noexcept;
    void forgetPlayThroughs() noexcept;
    void stopPlayThrough() noexcept;
    void sweepStep(std::int64_t frameOffset, double eighthsPerSample) noexcept;
    // A sweep reaching its target: commands, note, "On Enter" spawn, absorb, next target.
    void arrive(std::int64_t slot, std::int64_t frameOffset) noexcept;
    void startMusicalClock() noexcept;
    // One frame of a locked play-through: every bar line and arrival whose tick is nearest it.
    void musicalFrame(std::int64_t frameOffset, double tempo) noexcept;
    [[nodiscard]] double tickAtFrameTime(double frameTime) const noexcept;
    [[nodiscard]] std::int64_t musicalGate(double rate) const noexcept;
    void showMusicalPhases() noexcept;
    [[nodiscard]] std::int64_t musicalBarStartFrame(std::int64_t bar) const noexcept;
    void barClock(std::int64_t frameOffset, double barsPerSample) noexcept;
    void scan(std::int64_t frameOffset) noexcept;
    void cutEarliestNoteIfFull(std::uint8_t channel, std::uint8_t note,
                               std::int64_t frameOffset) noexcept;
    void sendMidi(std::int64_t frameOffset, std::uint8_t status, std::uint8_t data1,
                  std::uint8_t data2) noexcept;

    void setGridByte(std::int64_t offset, std::uint8_t value) noexcept {
        std::atomic_ref<std::uint8_t>(gridData[static_cast<std::size_t>(offset)])
            .store(value, std::memory_order_relaxed);
    }
    [[nodiscard]] std::uint8_t nodeByte(std::int64_t row, std::int64_t col,
                                        std::int64_t byte) const noexcept {
        return gridByte(nodeIndex(row, col) * kRecordBytes + byte);
    }
    void setNodeByte(std::int64_t row, std::int64_t col, std::int64_t byte,
                     std::uint8_t value) noexcept {
        setGridByte(nodeIndex(row, col) * kRecordBytes + byte, value);
    }
    [[nodiscard]] bool isBypassed(std::int64_t row, std::int64_t col) const noexcept {
        return (nodeByte(row, col, kBypassByte) & 1) != 0;
    }
    template <typename Fn> void forEachNode(std::span<const NodeCoord> nodes, Fn&& fn) noexcept;
};

} // namespace wendlethorn::sequencer
