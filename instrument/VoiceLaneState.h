// The sounding voices' per-sample state as a structure of arrays, one lane per voice, and the
// copy between it and the voices: the one place where the lane loop's state comes in and goes
// out.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace wendlethorn::instrument {

class SquareVoice;

// Lanes the renderer can hold at once: the pool's sixteen voices.
inline constexpr std::size_t kMaxLanes = 16;
// Frames the lane loop renders before the voices' outputs are mixed.
inline constexpr std::int64_t kLaneChunk = 256;
// The LFO phasors are set to the exact sine and cosine of their phase every this many steps
// of the LFO, counted from the note's start.
inline constexpr std::int64_t kLfoAnchorInterval = 256;

template <typename T> using LaneArray = std::array<T, kMaxLanes>;

// Every field is the same-named (or described) state of the voice in that lane. Masks are
// all ones (true) or zero, one 64-bit or 32-bit lane wide, as the lane loop compares.
struct LaneState {
    alignas(64) LaneArray<double> phase0{}, phase1{}, phase2{};
    alignas(64) LaneArray<double> inc0{}, inc1{}, inc2{};
    alignas(64) LaneArray<double> base{};           // baseFrequency / sampleRate
    alignas(64) LaneArray<std::int64_t> rotating{}; // rotationDepthCents > 0
    alignas(64) LaneArray<double> rotationDepth{};  // rotationDepthCents as a ratio
    alignas(64) LaneArray<double> lfoPhase{}, lfoInc{};
    alignas(64) LaneArray<double> lfoCos{}, lfoSin{}, lfoStepCos{}, lfoStepSin{};
    alignas(64) LaneArray<std::int64_t> lfoSteps{};
    alignas(64) LaneArray<double> subMix{};
    alignas(64) LaneArray<std::int64_t> subOn{};     // subMix > 0
    alignas(64) LaneArray<std::int64_t> vibratoOn{}; // subLfoDepthCents != 0
    alignas(64) LaneArray<double> vibratoDepth{};    // subLfoDepthCents as a ratio
    alignas(64) LaneArray<double> subPhase{}, subInc{}, subLfoPhase{}, subLfoInc{};
    alignas(64) LaneArray<double> noiseMix{};
    alignas(64) LaneArray<std::int64_t> noiseOn{};   // noiseMix > 0
    alignas(64) LaneArray<std::int64_t> tremoloOn{}; // noiseMix > 0 and noiseLfoDepth > 0
    alignas(64) LaneArray<double> tremoloDepth{};
    alignas(64) LaneArray<double> noiseLfoPhase{}, noiseLfoInc{};
    alignas(64) LaneArray<double> noiseLfoCos{}, noiseLfoSin{}, noiseLfoStepCos{},
        noiseLfoStepSin{};
    alignas(64) LaneArray<std::int64_t> noiseLfoSteps{};
    alignas(64) LaneArray<std::uint64_t> rngState{};
    alignas(64) LaneArray<double> pink0{}, pink1{}, pink2{};
    alignas(64) LaneArray<float> env{};
    alignas(64) LaneArray<std::int32_t> inAttack{};
    alignas(64) LaneArray<std::int32_t> releasing{};
    alignas(64) LaneArray<float> attackInc{}, decayMul{}, sustainLevel{}, releaseMul{}, gain{};
    alignas(64) LaneArray<double> fb0{}, fb2{}, fa1{}, fa2{}, fz1{}, fz2{};
    // The voice whose fixed settings each lane holds, at which settingsVersion of the voice:
    // a voice that comes back to the same lane with the same settings copies only its state.
    LaneArray<const SquareVoice*> settingsOwner{};
    LaneArray<std::uint64_t> settingsVersion{};
};

// What the renderer needs besides the voices: their lane state and one chunk of each lane's
// output. Allocated with the pool; the render thread only reuses it.
struct VoiceLaneScratch {
    LaneState lanes;
    alignas(64) std::array<LaneArray<float>, kLaneChunk> out{};
};

// Copies voice v's render state into lane l: its fixed settings only when the lane does not
// hold them yet.
void copyIntoLane(LaneState& s, std::size_t l, const SquareVoice& v) noexcept;
// Copies lane l's advanced state back into voice v.
void copyOutOfLane(const LaneState& s, std::size_t l, SquareVoice& v) noexcept;

} // namespace wendlethorn::instrument
