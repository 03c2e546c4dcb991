// The instrument's block render at 48 kHz in blocks of 256 (and 32), with every voice feature
// running: the engine, the same engine playing its voices through the exact voice of the
// tests, and the engine with nothing to play.
#include "ExactVoiceOracle.h"
#include "InstrumentTestSupport.h"
#include "bench/ThreadClock.h"
#include "instrument/WendlethornInstrumentKernel.h"

#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>

namespace {

using wendlethorn::instrument::KnobAddress;
using wendlethorn::instrument::VoiceRenderer;
using wendlethorn::instrument::WendlethornInstrumentKernel;
using wendlethorn::instrument::test::setKnob;

constexpr double kSampleRate = 48000.0;
constexpr std::int64_t kBlock = 256;
constexpr std::int64_t kSmallBlock = 32;
constexpr std::int64_t kWarmUpFrames = 250 * kBlock; // past the attack

void setEveryFeature(WendlethornInstrumentKernel& kernel) {
    setKnob(kernel, KnobAddress::Earth, 1.0f);
    setKnob(kernel, KnobAddress::Air, 0.5f);
    setKnob(kernel, KnobAddress::Fire, 1.0f);
    setKnob(kernel, KnobAddress::Water, 0.7f);
    setKnob(kernel, KnobAddress::Alacrity, 0.0f); // sustain 1: the notes hold
    setKnob(kernel, KnobAddress::Bravado, 0.7f);
    setKnob(kernel, KnobAddress::Chemistry, 0.5f);
    setKnob(kernel, KnobAddress::Dispersion, 1.0f);
}

// Renders warmUp frames and then the benchmark's blocks of block frames, and reports CPU
// nanoseconds per frame and seconds of audio per CPU second (plain numbers: no rate suffix).
void measure(benchmark::State& state, WendlethornInstrumentKernel& kernel, std::int64_t block,
             std::int64_t warmUp) {
    std::array<float, kBlock> left{};
    std::array<float, kBlock> right{};
    for (std::int64_t done = 0; done < warmUp; done += block) {
        kernel.render(left.data(), right.data(), block);
    }
    const double cpuStart = wendlethorn::bench::threadCpuSeconds();
    for (auto _ : state) {
        kernel.render(left.data(), right.data(), block);
        benchmark::DoNotOptimize(left.data());
        benchmark::DoNotOptimize(right.data());
        benchmark::ClobberMemory();
    }
    const double cpuSeconds = wendlethorn::bench::threadCpuSeconds() - cpuStart;
    const auto frames = static_cast<double>(state.iterations()) * static_cast<double>(block);
    state.counters["ns_per_frame"] = cpuSeconds * 1e9 / frames;
    state.counters["realtime_factor"] = frames / kSampleRate / cpuSeconds;
}

// Voices: `state.range(0)` held notes with sub, noise, resonance, stereo offsets, rotation,
// sub vibrato and noise tremolo all on, and a feeding-back echo with cross-bleed, the voices
// played by renderer (by default the engine's own choice), in render calls of block frames.
void renderWithEveryFeature(benchmark::State& state, VoiceRenderer renderer = nullptr,
                            std::int64_t block = kBlock) {
    WendlethornInstrumentKernel kernel;
    if (!kernel.allocate(kBlock, kSampleRate)) {
        state.SkipWithError("allocate failed");
        return;
    }
    if (renderer != nullptr) {
        kernel.pool->renderer = renderer;
    }
    setEveryFeature(kernel);
    const auto voices = state.range(0);
    for (std::int64_t v = 0; v < voices; ++v) {
        kernel.noteOn(0, static_cast<std::uint8_t>(36 + 3 * v), 100);
    }
    measure(state, kernel, block, kWarmUpFrames);

    std::int64_t sounding = 0;
    for (const auto& v : kernel.pool->voices) {
        sounding += v.active ? 1 : 0;
    }
    if (sounding != voices) {
        state.SkipWithError("a voice stopped sounding");
    }
}
void BM_InstrumentRender(benchmark::State& state) {
    renderWithEveryFeature(state);
}
BENCHMARK(BM_InstrumentRender)->Arg(1)->Arg(16);

// The same in render calls of 32 frames: what each call costs besides its frames.
void BM_InstrumentRenderSmallBlocks(benchmark::State& state) {
    renderWithEveryFeature(state, nullptr, kSmallBlock);
}
BENCHMARK(BM_InstrumentRenderSmallBlocks)->Arg(1)->Arg(16);

// No note sounding and the echo died away, with every knob as above: what an instrument
// costs while it waits for notes.
void BM_InstrumentRenderIdle(benchmark::State& state) {
    WendlethornInstrumentKernel kernel;
    if (!kernel.allocate(kBlock, kSampleRate)) {
        state.SkipWithError("allocate failed");
        return;
    }
    setEveryFeature(kernel);
    // Long enough for the echo time's glide to settle.
    constexpr std::int64_t kSettleFrames = 30 * static_cast<std::int64_t>(kSampleRate);
    measure(state, kernel, kBlock, kSettleFrames);
}
BENCHMARK(BM_InstrumentRenderIdle);

// The same with the exact voice of the tests: the ratio of the two is the lane renderer's gain.
void BM_InstrumentRenderExactVoice(benchmark::State& state) {
    renderWithEveryFeature(state, &wendlethorn::instrument::test::renderExactVoices);
}
BENCHMARK(BM_InstrumentRenderExactVoice)->Arg(1)->Arg(16);

// Every instruction set this processor runs, by its index in supportedVoicePaths().
void BM_InstrumentRenderPath(benchmark::State& state) {
    const auto paths = wendlethorn::instrument::supportedVoicePaths();
    const auto index = static_cast<std::size_t>(state.range(1));
    if (index >= paths.size()) {
        state.SkipWithError("this processor lacks the path");
        return;
    }
    state.SetLabel(wendlethorn::instrument::voicePathName(paths[index]));
    renderWithEveryFeature(state, wendlethorn::instrument::voiceRenderer(paths[index]));
}
BENCHMARK(BM_InstrumentRenderPath)->ArgsProduct({{16}, {0, 1, 2}});

} // namespace
