// The clock of a locked play-through: musical time in whole ticks, so that the same notes come in
// the same order at every sample rate and tempo, each on the frame nearest its exact time.
#include "sequencer/PlayThroughCheckpoints.h"
#include "sequencer/WendlethornSequencerKernel.h"

#include <algorithm>
#include <cmath>

namespace wendlethorn::sequencer {

std::int64_t stepTicksForRate(double rate) noexcept {
    // Every rate the speed commands reach is a power of two times a small power of three, up to
    // the rounding of its double: the nearest whole tick is its exact step.
    const double ticks = static_cast<double>(kTicksPerEighth) / rate;
    return std::isfinite(ticks) ? std::max<std::int64_t>(std::llround(ticks), 1) : kTicksPerEighth;
}

double ticksPerFrameAt(double tempo, double sampleRate) noexcept {
    return tempo * static_cast<double>(kTicksPerEighth) / (30.0 * sampleRate);
}

double WendlethornSequencerKernel::tickAtFrameTime(double frameTime) const noexcept {
    return tickAnchor + (frameTime - frameAnchor) * ticksPerFrame;
}

void WendlethornSequencerKernel::startMusicalClock() noexcept {
    musicalNow = 0;
    nextBarTick = 0;
    playFrame = 0;
    frameAnchor = 0.0;
    tickAnchor = 0.0;
    ticksPerFrame = 0.0;
    curArrivalTick.fill(0);
    curStepTicks.fill(kTicksPerEighth);
}

void WendlethornSequencerKernel::musicalFrame(std::int64_t frameOffset, double tempo) noexcept {
    const double rate = ticksPerFrameAt(tempo, sampleRate);
    if (rate != ticksPerFrame) {
        // Tick 0 lies on frame 0; a new tempo takes over at the edge of this frame, and what
        // came before keeps its ticks.
        if (ticksPerFrame > 0.0) {
            const double edge = static_cast<double>(playFrame) - 0.5;
            tickAnchor = tickAtFrameTime(edge);
            frameAnchor = edge;
        }
        ticksPerFrame = rate;
    }
    // Every tick up to the middle of the next frame is nearest this frame.
    const auto due = static_cast<std::int64_t>(
        std::floor(tickAtFrameTime(static_cast<double>(playFrame) + 0.5)));
    if (checkpoints != nullptr && nextBarTick >= kTicksPerBar && nextBarTick <= due) {
        // The state on this bar line, before anything of the frame it falls on.
        checkpoints->keep(nextBarTick / kTicksPerBar, *this);
    }
    for (;;) {
        // The earliest event due: a bar line first, then the sweeps by slot.
        std::int64_t next = nextBarTick;
        std::int64_t slot = -1;
        for (std::int64_t s = 0; s < kMaxCursors; ++s) {
            const auto i = static_cast<std::size_t>(s);
            if (curActive[i] && !curSuspended[i] && curArrivalTick[i] < next) {
                next = curArrivalTick[i];
                slot = s;
            }
        }
        if (next > due) {
            break;
        }
        musicalNow = next;
        if (slot < 0) {
            barIndex = nextBarTick / kTicksPerBar;
            barZeroScanned = true;
            nextBarTick += kTicksPerBar;
            scan(frameOffset);
            continue;
        }
        const auto i = static_cast<std::size_t>(slot);
        arrive(slot, frameOffset);
        if (curActive[i] && curArrivalTick[i] <= musicalNow) {
            curStepTicks[i] = stepTicksForRate(curRate[i]);
            curArrivalTick[i] = musicalNow + curStepTicks[i];
        }
    }
    musicalNow = std::max(musicalNow, due);
    ++playFrame;
}

std::int64_t WendlethornSequencerKernel::musicalGate(double rate) const noexcept {
    const std::int64_t gateTicks =
        std::max<std::int64_t>(stepTicksForRate(rate) - kRefractoryTicks, 0);
    // The note-off on the frame nearest its exact time, counted from this note-on's frame.
    const double offFrame =
        (static_cast<double>(musicalNow + gateTicks) - tickAnchor) / ticksPerFrame + frameAnchor;
    const std::int64_t frames = std::llround(offFrame) - playFrame;
    return std::max(frames, minGateSamples);
}

void WendlethornSequencerKernel::showMusicalPhases() noexcept {
    for (std::size_t i = 0; i < curActive.size(); ++i) {
        if (curActive[i] && !curSuspended[i]) {
            const double left = static_cast<double>(curArrivalTick[i] - musicalNow);
            curPhase[i] = std::clamp(1.0 - left / static_cast<double>(curStepTicks[i]), 0.0, 1.0);
        }
    }
}

std::int64_t WendlethornSequencerKernel::musicalBarStartFrame(std::int64_t bar) const noexcept {
    return bar < 1 ? 0 : tickStartFrame(bar * kTicksPerBar);
}

std::int64_t WendlethornSequencerKernel::tickStartFrame(std::int64_t tick) const noexcept {
    const double perFrame = ticksPerFrameAt(tempoInForce(), sampleRate);
    if (tick < 1 || !(perFrame > 0.0) || !std::isfinite(perFrame)) {
        return 0;
    }
    // The first frame whose due ticks (up to the middle of the next frame) reach the tick.
    const auto target = static_cast<double>(tick);
    const auto due = [perFrame](std::int64_t frame) {
        return std::floor((static_cast<double>(frame) + 0.5) * perFrame);
    };
    auto frame = static_cast<std::int64_t>(std::ceil(target / perFrame - 1.0));
    while (frame > 0 && due(frame - 1) >= target) {
        --frame;
    }
    while (due(frame) < target) {
        ++frame;
    }
    return frame;
}

} // namespace wendlethorn::sequencer
