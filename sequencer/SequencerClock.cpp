// The sequencer's render entry: play edges and starts, step timing, note output and the snapshot.
#include "common/Xorshift.h"
#include "sequencer/PlayThroughCheckpoints.h"
#include "sequencer/WendlethornSequencerKernel.h"

#include <algorithm>
#include <cmath>

namespace wendlethorn::sequencer {

namespace {
constexpr std::int64_t kNoNoteOff = std::numeric_limits<std::int64_t>::max();
constexpr std::uint8_t kNoteOn = 0x90;
constexpr std::uint8_t kNoteOff = 0x80;

void storeRelaxed(const std::unique_ptr<double[]>& block, std::int64_t i, double v) noexcept {
    std::atomic_ref<double>(block[static_cast<std::size_t>(i)]).store(v, std::memory_order_relaxed);
}
} // namespace

double eighthsPerSampleAt(double tempo, double sampleRate) noexcept {
    return tempo / (sampleRate * 30.0);
}

double barsPerSampleAt(double tempo, double sampleRate) noexcept {
    return eighthsPerSampleAt(tempo, sampleRate) * 0.125;
}

std::int64_t WendlethornSequencerKernel::barStartFrame(std::int64_t bar) const noexcept {
    if (patternLocked.load(std::memory_order_relaxed)) {
        return musicalBarStartFrame(bar);
    }
    // The bar clock's own sums, frame by frame: bar b begins on the frame whose step takes the
    // bar count to b.
    const double barsPerSample = barsPerSampleAt(tempoInForce(), sampleRate);
    if (bar < 1 || !(barsPerSample > 0.0) || !std::isfinite(barsPerSample)) {
        return 0;
    }
    double phase = 0.0;
    std::int64_t index = 0;
    for (std::int64_t frame = 0;; ++frame) {
        phase += barsPerSample;
        if (phase >= 1.0) {
            phase -= 1.0;
            if (++index == bar) {
                return frame;
            }
        }
    }
}

std::uint64_t WendlethornSequencerKernel::nextRandom() noexcept {
    rngState = common::xorshiftStep(rngState);
    return rngState;
}

void WendlethornSequencerKernel::process(std::int64_t frameCount) noexcept {
    if (frameCount < 1) {
        return;
    }

    const bool playing =
        useHostTransport ? hostPlaying : internalPlaying.load(std::memory_order_relaxed);
    if (!playing) {
        if (playingLast || restartRequested()) {
            stopPlayThrough();
        }
        publishSnapshot(false);
        return;
    }
    if (!playingLast) {
        startAfter(kPlayEdgeWarmupFrames);
    } else if (restartRequested()) {
        restartAfter(kPlayEdgeWarmupFrames);
    }
    if (musicalClock && checkpoints != nullptr) {
        checkpoints->check(PlayThroughCheckpoints::fingerprintOf(*this));
    }

    // A sweep that found no target gets another chance once per call.
    for (std::int64_t s = 0; s < kMaxCursors; ++s) {
        const auto i = static_cast<std::size_t>(s);
        if (curActive[i] && curSuspended[i]) {
            advanceCursor(s);
            if (!curSuspended[i]) {
                curPhase[i] = 0.0;
                curStepTicks[i] = stepTicksForRate(curRate[i]);
                curArrivalTick[i] = musicalNow + curStepTicks[i];
            }
        }
    }

    const double tempo = tempoInForce();
    const double samplesPerBeat = 60.0 / tempo * sampleRate;
    samplesPerEighth = samplesPerBeat * 0.5;
    const double eighthsPerSample = eighthsPerSampleAt(tempo, sampleRate);
    const double barsPerSample = barsPerSampleAt(tempo, sampleRate);
    // A tempo or sample rate that is not a positive finite number, or a tempo so fast that the
    // fastest sweep would take more than one step per frame (a host may report anything),
    // would make the clock meaningless: time then still passes for the sounding notes, but the
    // pattern holds still.
    constexpr double kFastestRate = 4.0;
    const bool clockValid = tempo > 0.0 && sampleRate > 0.0 && std::isfinite(samplesPerBeat) &&
                            std::isfinite(eighthsPerSample) && samplesPerBeat < 1e15 &&
                            eighthsPerSample * kFastestRate < 1.0;
    refractorySamples =
        clockValid ? std::max<std::int64_t>(static_cast<std::int64_t>(samplesPerBeat * 0.0625), 1)
                   : 1;

    for (std::int64_t f = 0; f < frameCount; ++f) {
        if (playEdgeWarmup >= 1) {
            --playEdgeWarmup;
            continue;
        }
        flushNoteOffs(f);
        if (clockValid && musicalClock) {
            musicalFrame(f, tempo);
        } else if (clockValid) {
            barClock(f, barsPerSample);
            sweepStep(f, eighthsPerSample);
        }
        ++streamSample;
    }
    if (musicalClock) {
        showMusicalPhases();
    }

    publishSnapshot(playing);
}

void WendlethornSequencerKernel::beginPlayThrough(std::int64_t waitFrames) noexcept {
    allNotesOff(0);
    resetCursors();
    const bool wasMusical = musicalClock;
    musicalClock = patternLocked.load(std::memory_order_relaxed);
    if (musicalClock) {
        forgetPlayThroughs();
        startMusicalClock();
        if (checkpoints != nullptr) {
            checkpoints->beginLineage(PlayThroughCheckpoints::fingerprintOf(*this));
        }
    } else if (wasMusical) {
        nodeFiredAt.fill(-1); // they hold ticks
    }
    playEdgeWarmup = waitFrames;
    playingLast = true;
}

// A locked play-through depends on nothing before it: the generator starts from the seed and no
// node remembers firing. Everything else a play-through changes (sweeps, bar clock, spawn
// counts, sounding notes) every start clears anyway; streamSample is only ever compared with
// times taken in the same play-through.
void WendlethornSequencerKernel::forgetPlayThroughs() noexcept {
    rngState = generatorStateForSeed(patternSeed.load(std::memory_order_relaxed));
    nodeFiredAt.fill(-1);
}

void WendlethornSequencerKernel::startAfter(std::int64_t waitFrames) noexcept {
    // Acquire: a restart taken here comes with the grid its requester wrote.
    if (restartPending.exchange(false, std::memory_order_acquire)) {
        nodeFiredAt.fill(-1);
    }
    beginPlayThrough(waitFrames);
}

void WendlethornSequencerKernel::restartAfter(std::int64_t waitFrames) noexcept {
    (void)restartPending.exchange(false, std::memory_order_acquire);
    nodeFiredAt.fill(-1);
    beginPlayThrough(waitFrames);
}

void WendlethornSequencerKernel::stopPlayThrough() noexcept {
    if (restartPending.exchange(false, std::memory_order_acquire)) {
        nodeFiredAt.fill(-1);
    }
    resetCursors();
    allNotesOff(0);
    playingLast = false;
}

void WendlethornSequencerKernel::prepare(double rate) noexcept {
    sampleRate = rate;
    minGateSamples = minGateSamplesFor(rate);
    prepareForRender();
}

void WendlethornSequencerKernel::prepareForRender() noexcept {
    resetCursors();
    for (std::int64_t s = 0; s < kMaxCursors; ++s) {
        storeRelaxed(cursorNodeBuf, s, -1.0);
        storeRelaxed(cursorEdgeBuf, s, -1.0);
        storeRelaxed(cursorPhaseBuf, s, 0.0);
    }
    storeRelaxed(playingBuf, 0, 0.0);
    for (ActiveNote& n : activeNotes) {
        n.active = false;
    }
    nextNoteOffAt = kNoNoteOff;
    nodeFiredAt.fill(-1);
    musicalClock = false;
    playingLast = false;
    playEdgeWarmup = 0;
}

std::int64_t WendlethornSequencerKernel::gateForRate(double rate) const noexcept {
    if (musicalClock) {
        return musicalGate(rate);
    }
    const auto step = static_cast<std::int64_t>(samplesPerEighth / rate);
    return std::max(step - refractorySamples, minGateSamples);
}

void WendlethornSequencerKernel::sendMidi(std::int64_t frameOffset, std::uint8_t status,
                                          std::uint8_t data1, std::uint8_t data2) noexcept {
    if (midiOut) {
        midiOut(frameOffset, status, data1, data2);
    }
}

void WendlethornSequencerKernel::fireNode(std::int64_t row, std::int64_t col,
                                          std::int64_t frameOffset, std::int64_t gate) noexcept {
    const auto index = static_cast<std::size_t>(nodeIndex(row, col));
    const std::uint8_t b0 = nodeByte(row, col, kEnabledDropByte);
    if ((b0 & 1) == 0) {
        return;
    }
    // A locked play-through counts the refractory time in ticks.
    const std::int64_t now = musicalClock ? musicalNow : streamSample;
    const std::int64_t refractory = musicalClock ? kRefractoryTicks : refractorySamples;
    if (nodeFiredAt[index] >= 0 && now - nodeFiredAt[index] < refractory) {
        return;
    }
    const std::uint8_t drop = b0 >> 1;
    if (drop >= 1 && nextRandom() % 100 < std::min<std::uint64_t>(drop, 100)) {
        return;
    }
    nodeFiredAt[index] = now;

    // The note leaves transposed by the key last played (the grid keeps its own note), on the
    // output channel; its note-off follows on the same channel with the same pitch.
    const auto note = transposer.transpose(kNoteRange.capped(nodeByte(row, col, kNoteByte)));
    const auto signedVelocity = static_cast<std::int8_t>(nodeByte(row, col, kVelocityByte));
    const auto velocity = static_cast<std::uint8_t>(signedVelocity < 1 ? 100 : signedVelocity);
    const std::uint8_t channel = outputChannel.load(std::memory_order_relaxed);

    // With every note-off slot taken, the note that ends first is cut before the new one
    // starts, so a receiver never sees more than 32 of our notes at once.
    cutEarliestNoteIfFull(channel, note, frameOffset);
    sendMidi(frameOffset, kNoteOn | channel, note, velocity);
    scheduleNoteOff(channel, note, streamSample + gate, frameOffset);
}

void WendlethornSequencerKernel::cutEarliestNoteIfFull(std::uint8_t channel, std::uint8_t note,
                                                       std::int64_t frameOffset) noexcept {
    ActiveNote* earliest = nullptr;
    for (ActiveNote& n : activeNotes) {
        if (!n.active || (n.channel == channel && n.note == note)) {
            return; // a free entry, or the same note retriggered: nothing to cut
        }
        if (!earliest || n.offSampleTime < earliest->offSampleTime) {
            earliest = &n;
        }
    }
    sendMidi(frameOffset, kNoteOff | earliest->channel, earliest->note, 0);
    earliest->active = false;
}

void WendlethornSequencerKernel::scheduleNoteOff(std::uint8_t channel, std::uint8_t note,
                                                 std::int64_t offSampleTime,
                                                 std::int64_t frameOffset) noexcept {
    nextNoteOffAt = std::min(nextNoteOffAt, offSampleTime);
    for (ActiveNote& n : activeNotes) {
        if (n.active && n.channel == channel && n.note == note) {
            n.offSampleTime = offSampleTime; // a retriggered note ends with one note-off
            return;
        }
    }
    for (ActiveNote& n : activeNotes) {
        if (!n.active) {
            n = ActiveNote{true, channel, note, offSampleTime};
            return;
        }
    }
    ActiveNote* earliest = &activeNotes[0];
    for (ActiveNote& n : activeNotes) {
        if (n.offSampleTime < earliest->offSampleTime) {
            earliest = &n;
        }
    }
    sendMidi(frameOffset, kNoteOff | earliest->channel, earliest->note, 0);
    *earliest = ActiveNote{true, channel, note, offSampleTime};
}

void WendlethornSequencerKernel::flushNoteOffs(std::int64_t frameOffset) noexcept {
    if (streamSample < nextNoteOffAt) {
        return;
    }
    std::int64_t next = kNoNoteOff;
    for (ActiveNote& n : activeNotes) {
        if (!n.active) {
            continue;
        }
        if (n.offSampleTime <= streamSample) {
            sendMidi(frameOffset, kNoteOff | n.channel, n.note, 0);
            n.active = false;
        } else {
            next = std::min(next, n.offSampleTime);
        }
    }
    nextNoteOffAt = next;
}

void WendlethornSequencerKernel::allNotesOff(std::int64_t frameOffset) noexcept {
    for (ActiveNote& n : activeNotes) {
        if (n.active) {
            sendMidi(frameOffset, kNoteOff | n.channel, n.note, 0);
            n.active = false;
        }
    }
    nextNoteOffAt = kNoNoteOff;
}

void WendlethornSequencerKernel::publishSnapshot(bool playing) noexcept {
    for (std::int64_t s = 0; s < kMaxCursors; ++s) {
        const auto i = static_cast<std::size_t>(s);
        double node = -1.0, edge = -1.0, phase = 0.0, wrap = 0.0;
        if (playing && curActive[i]) {
            node = static_cast<double>(curRow[i] * kGridSide + curCol[i]);
            if (!curSuspended[i]) {
                edge = static_cast<double>(curTRow[i] * kGridSide + curTCol[i]);
                phase = curPhase[i];
                wrap = curWrap[i] ? 1.0 : 0.0;
            }
        }
        storeRelaxed(cursorNodeBuf, s, node);
        storeRelaxed(cursorEdgeBuf, s, edge);
        storeRelaxed(cursorPhaseBuf, s, phase);
        storeRelaxed(cursorWrapBuf, s, wrap);
    }
    storeRelaxed(playingBuf, 0, playing ? 1.0 : 0.0);
}

void WendlethornSequencerKernel::showCursorSnapshot(std::int64_t slot,
                                                    const CursorSnapshot& cursor) noexcept {
    if (slot < 0 || slot >= kMaxCursors) {
        return;
    }
    storeRelaxed(cursorNodeBuf, slot, cursor.node);
    storeRelaxed(cursorEdgeBuf, slot, cursor.edge);
    storeRelaxed(cursorPhaseBuf, slot, cursor.phase);
    storeRelaxed(cursorWrapBuf, slot, cursor.wrap);
}

void WendlethornSequencerKernel::showPlayingSnapshot(bool playing) noexcept {
    storeRelaxed(playingBuf, 0, playing ? 1.0 : 0.0);
}

} // namespace wendlethorn::sequencer
