// The engine: knob access, allocation, note events and the block render with echo and clip.
#include "instrument/WendlethornInstrumentKernel.h"

#include "instrument/DenormalGuard.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <exception>
#include <utility>

namespace wendlethorn::instrument {

namespace {

constexpr auto kRelaxed = std::memory_order_relaxed;

typedef double Double2 __attribute__((vector_size(16)));
typedef float Float2 __attribute__((vector_size(8)));
typedef float Float4 __attribute__((vector_size(16)));
typedef std::int32_t Int2 __attribute__((vector_size(8)));

// The knob field at a parameter address, or nullptr; Kernel is const or not.
template <typename Kernel> auto knobField(Kernel& k, std::uint64_t address) noexcept {
    using Field = decltype(&k.earth);
    switch (address) {
    case 0:
        return &k.earth;
    case 1:
        return &k.air;
    case 2:
        return &k.fire;
    case 3:
        return &k.water;
    case 4:
        return &k.alacrity;
    case 5:
        return &k.bravado;
    case 6:
        return &k.chemistry;
    case 7:
        return &k.dispersion;
    default:
        return Field{nullptr};
    }
}

} // namespace

bool WendlethornInstrumentKernel::setKnob(std::uint64_t address, float value) noexcept {
    auto* field = knobField(*this, address);
    if (field == nullptr) {
        return false;
    }
    field->store(value, kRelaxed);
    return true;
}

float WendlethornInstrumentKernel::knob(std::uint64_t address) const noexcept {
    const auto* field = knobField(*this, address);
    return field != nullptr ? field->load(kRelaxed) : 0.0f;
}

KnobValues WendlethornInstrumentKernel::knobValues() const noexcept {
    KnobValues k;
    k.earth = earth.load(kRelaxed);
    k.air = air.load(kRelaxed);
    k.fire = fire.load(kRelaxed);
    k.water = water.load(kRelaxed);
    k.alacrity = alacrity.load(kRelaxed);
    k.bravado = bravado.load(kRelaxed);
    k.chemistry = chemistry.load(kRelaxed);
    k.dispersion = dispersion.load(kRelaxed);
    return k;
}

bool WendlethornInstrumentKernel::allocate(std::int64_t frames, double rate) {
    if (frames < 0 || !(rate >= kMinSampleRate && rate <= kMaxSampleRate)) {
        return false;
    }
    // Everything that can fail is built aside first, so a failure leaves the engine as it was.
    std::unique_ptr<InstrumentVoicePool> newPool;
    std::vector<float> newScratchL;
    std::vector<float> newScratchR;
    SimpleDelayKernel newDelayL = delayL; // keeps the requested time the glide starts from
    SimpleDelayKernel newDelayR = delayR;
    try {
        newPool = std::make_unique<InstrumentVoicePool>(rate);
        newScratchL.assign(static_cast<std::size_t>(frames), 0.0f);
        newScratchR.assign(static_cast<std::size_t>(frames), 0.0f);
        newDelayL.prepare(rate);
        newDelayR.prepare(rate);
    } catch (const std::exception&) {
        return false;
    }
    // The glide runs from the old time toward 0.5 s until the first render sets the time.
    newDelayL.setDelaySeconds(0.5f);
    newDelayR.setDelaySeconds(0.5f);

    sampleRate = rate;
    maxFrames = frames;
    pool = std::move(newPool);
    scratchL = std::move(newScratchL);
    scratchR = std::move(newScratchR);
    delayL = std::move(newDelayL);
    delayR = std::move(newDelayR);
    lastWetL = 0.0f;
    lastWetR = 0.0f;
    echoQuietFrames = delayL.bufferLength; // fresh lines hold only +0
    // New notes take the knobs' record from the start, so that a note at the very first frame
    // after an allocation, before any render has pushed a record, does not start from an
    // all-zero one. The first render still pushes the record to the voices.
    pool->modulation = makeModulation();
    lastModulation.reset();
    modulationKnobs.reset();
    return true;
}

void WendlethornInstrumentKernel::deallocate() noexcept {
    if (pool) {
        pool->silence();
    }
    delayL.reset();
    delayR.reset();
    lastWetL = 0.0f;
    lastWetR = 0.0f;
    echoQuietFrames = delayL.bufferLength;
}

VoiceModulation WendlethornInstrumentKernel::makeModulation() const noexcept {
    return instrument::makeModulation(knobValues(), sampleRate);
}

void WendlethornInstrumentKernel::noteOn(std::uint8_t channel, std::uint8_t note,
                                         std::uint8_t velocity) noexcept {
    if (!pool) {
        return;
    }
    pool->noteOn(channel, note, velocity, envelopeForAlacrity(alacrity.load(kRelaxed)));
}

void WendlethornInstrumentKernel::releaseMatching(std::uint8_t channel,
                                                  std::uint8_t note) noexcept {
    if (pool) {
        pool->releaseMatching(channel, note);
    }
}

void WendlethornInstrumentKernel::releaseAll() noexcept {
    if (pool) {
        pool->releaseAll();
    }
}

void WendlethornInstrumentKernel::handleMidiMessage(std::uint8_t status, std::uint8_t data1,
                                                    std::uint8_t data2) noexcept {
    const auto channel = static_cast<std::uint8_t>(status & 0x0F);
    switch (status & 0xF0) {
    case 0x80:
        releaseMatching(channel, data1);
        break;
    case 0x90:
        if (data2 == 0) {
            releaseMatching(channel, data1);
        } else {
            noteOn(channel, data1, data2);
        }
        break;
    case 0xB0:
        if (data1 == 120 || data1 == 123) {
            releaseAll();
        }
        break;
    default:
        break;
    }
}

void WendlethornInstrumentKernel::updateModulation(const KnobValues& knobs) noexcept {
    // The record depends only on the knobs and the rate: the same bits make the same record,
    // and that record was pushed when they were last read.
    if (lastModulation && modulationKnobs && sameKnobBits(*modulationKnobs, knobs)) {
        return;
    }
    modulationKnobs = knobs;
    const VoiceModulation m = instrument::makeModulation(knobs, sampleRate);
    if (lastModulation && *lastModulation == m) {
        return;
    }
    lastModulation = m;
    pool->modulation = m;
    for (auto& v : pool->voices) {
        if (v.active) {
            v.applyModulation(m);
        }
    }
}

void WendlethornInstrumentKernel::render(float* left, float* right,
                                         std::int64_t frameCount) noexcept {
    if (frameCount < 1 || left == nullptr || right == nullptr) {
        return;
    }
    // Also for callers that drive the engine directly, without the plug-in's render block.
    const DenormalGuard noSubnormals;
    const std::int64_t block = std::min({maxFrames, static_cast<std::int64_t>(scratchL.size()),
                                         static_cast<std::int64_t>(scratchR.size())});
    if (!pool || block < 1) {
        for (std::int64_t i = 0; i < frameCount; ++i) {
            left[i] = 0.0f;
            right[i] = 0.0f;
        }
        return;
    }
    for (std::int64_t done = 0; done < frameCount;) {
        const std::int64_t n = std::min(block, frameCount - done);
        renderBlock(left + done, right + done, n);
        done += n;
    }
}

namespace {

// The glide of both lines, one sample: d = current x sr x s + toward (samples), current = d / sr.
struct EchoGlide {
    Double2 sr, s, toward, current;

    [[nodiscard]] Double2 step() const noexcept { return current * sr * s + toward; }
    // Whether the glide has reached its end in both lines: one more step leaves it where it
    // is, and so does every step after it.
    [[nodiscard]] bool settled() const noexcept {
        const Double2 next = step() / sr;
        return next[0] == current[0] && next[1] == current[1];
    }
};

EchoGlide glideOf(const SimpleDelayKernel& l, const SimpleDelayKernel& r) noexcept {
    EchoGlide g;
    g.sr = Double2{l.sampleRate, r.sampleRate};
    g.s = Double2{l.smoothing, r.smoothing};
    g.toward = Double2{l.targetDelay, r.targetDelay} * g.sr * (1.0 - g.s);
    g.current = Double2{l.currentDelay, r.currentDelay};
    return g;
}

[[nodiscard]] inline bool isPositiveZero(float v) noexcept {
    return std::bit_cast<std::uint32_t>(v) == 0;
}

} // namespace

namespace {

// Frames the echo takes at a time while its reads lie apart from its writes.
constexpr std::int64_t kEchoRun = 64;
// Shorter runs are rendered frame by frame.
constexpr std::int64_t kMinEchoRun = 8;

// How many frames from the writer at write on, at a delay of delay samples, read no sample
// that an earlier frame of the run (or the frame itself) writes. Frame k reads the two slots
// from floor(write + k - delay) on (the rounded position lies between write + k - ceil(delay)
// and write + k - floor(delay)), which stay behind the run's first write while k is below
// floor(delay) - 1, and ahead of frame k's own write, round the line, while ceil(delay) is
// less than the line's length; the run also ends at the line's end. 0 for a delay under three
// samples.
std::int64_t detachedEchoRun(double delay, std::int64_t length, std::int64_t write) noexcept {
    if (!(delay >= 3.0) || !(std::ceil(delay) <= static_cast<double>(length - 1))) {
        return 0;
    }
    const auto whole = static_cast<std::int64_t>(delay);
    return std::max<std::int64_t>(0, std::min(whole - 1, length - write));
}

// SimpleDelayKernel::readAt on two lines of one length at once, with the same bits, for
// positions p (samples) from one line length before 0 to before the line's end, where the
// 32-bit truncation is the floor's first step and one addition wraps a negative index.
Float2 readBoth(const float* lineL, const float* lineR, const Double2& p,
                std::int32_t length) noexcept {
    Int2 i = __builtin_convertvector(p, Int2);
    i += __builtin_convertvector(__builtin_convertvector(i, Double2) > p, Int2); // -1 below p
    const Double2 fl = __builtin_convertvector(i, Double2);
    const Int2 i0 = i < 0 ? i + length : i;
    const Int2 i1 = i0 + 1 == length ? Int2{} : i0 + 1;
    const Float2 fr = __builtin_convertvector(p - fl, Float2);
    const Float2 a = {lineL[i0[0]], lineR[i0[1]]};
    const Float2 b = {lineL[i1[0]], lineR[i1[1]]};
    return (1.0f - fr) * a + fr * b;
}

// One line's reads of a run of frames at a settled delay of delay samples from the writer at
// write on, into y[1] ... y[run], with the bits of readBoth; false where the run's read slots
// might not follow one another inside the line, and then y is to be read again. Frame k's
// exact position is frame 0's plus k, so its floor is frame 0's floor plus k unless a rounding
// reaches a whole number, which shows as a difference from that floor outside [0, 1). Two
// frames at a time, without a floor or a wrap per frame.
bool readRun(const float* line, std::int64_t length, double delay, std::int64_t write,
             std::int64_t run, float* y) noexcept {
    const double p0 = static_cast<double>(write) - delay;
    auto first = static_cast<std::int64_t>(p0);
    if (static_cast<double>(first) > p0) {
        --first;
    }
    const std::int64_t start = first < 0 ? first + length : first;
    if ((first < 0 && first + run > 0) || start < 0 || start + run >= length) {
        return false;
    }
    const Double2 ahead = {0.0, 1.0};
    // The smallest and largest differences of the positions from their floors as taken.
    Double2 lowest = Double2{} + 0.5;
    Double2 highest = Double2{} + 0.5;
    std::int64_t k = 0;
    for (; k + 2 <= run; k += 2) {
        const Double2 p = (static_cast<double>(write + k) + ahead) - delay;
        const Double2 apart = p - (static_cast<double>(first + k) + ahead);
        lowest = apart < lowest ? apart : lowest;
        highest = apart > highest ? apart : highest;
        const Float2 fr = __builtin_convertvector(apart, Float2);
        Float2 a;
        Float2 b;
        std::memcpy(&a, line + start + k, sizeof a);
        std::memcpy(&b, line + start + k + 1, sizeof b);
        const Float2 read = (1.0f - fr) * a + fr * b;
        std::memcpy(y + 1 + k, &read, sizeof read);
    }
    if (k < run) {
        const double p = static_cast<double>(write + k) - delay;
        const double apart = p - static_cast<double>(first + k);
        lowest[0] = std::min(apart, lowest[0]);
        highest[0] = std::max(apart, highest[0]);
        const auto fr = static_cast<float>(apart);
        y[1 + k] = (1.0f - fr) * line[start + k] + fr * line[start + k + 1];
    }
    return std::min(lowest[0], lowest[1]) >= 0.0 && std::max(highest[0], highest[1]) < 1.0;
}

// One run of frames of both lines at a settled delay of delay samples, the run no longer than
// detachedEchoRun allows (and kEchoRun): reads first, then writes, with the bits of frame by
// frame. The run starts at the lines' writers writeL and writeR, which the caller then moves
// on; prevL and prevR carry each line's last output in and out, quiet the frames in a row
// that wrote only +0 into both lines.
void echoRun(SimpleDelayKernel& delayL, SimpleDelayKernel& delayR, float* mixL, float* mixR,
             std::int64_t run, const Double2& delay, std::int64_t writeL, std::int64_t writeR,
             const EchoSettings& echo, float& prevL, float& prevR, std::int64_t& quiet) noexcept {
    const auto length = static_cast<std::int32_t>(delayL.bufferLength);
    float* lineL = delayL.buffer.data() + writeL;
    float* lineR = delayR.buffer.data() + writeR;
    const float feedbackL = delayL.feedback;
    const float feedbackR = delayR.feedback;
    // The run's reads at 1 ... run; at 0 the outputs of the frame before, which the first
    // frame's inputs carry.
    alignas(16) std::array<float, kEchoRun + 1> yL;
    alignas(16) std::array<float, kEchoRun + 1> yR;
    yL[0] = prevL;
    yR[0] = prevR;
    if (!readRun(delayL.buffer.data(), length, delay[0], writeL, run, yL.data()) ||
        !readRun(delayR.buffer.data(), length, delay[1], writeR, run, yR.data())) {
        for (std::int64_t k = 0; k < run; ++k) {
            const Double2 p =
                Double2{static_cast<double>(writeL + k), static_cast<double>(writeR + k)} - delay;
            const Float2 y = readBoth(delayL.buffer.data(), delayR.buffer.data(), p, length);
            yL[static_cast<std::size_t>(k) + 1] = y[0];
            yR[static_cast<std::size_t>(k) + 1] = y[1];
        }
    }
    // Four frames at a time, then one: each channel's input with the other's output of the
    // frame before, what the line keeps, and the mix with the echo added.
    const auto frames = [&](std::int64_t k, auto width) {
        using V = decltype(width);
        const auto at = static_cast<std::size_t>(k);
        V outL;
        V outR;
        V beforeL;
        V beforeR;
        V inL;
        V inR;
        std::memcpy(&outL, yL.data() + at + 1, sizeof outL);
        std::memcpy(&outR, yR.data() + at + 1, sizeof outR);
        std::memcpy(&beforeL, yL.data() + at, sizeof beforeL);
        std::memcpy(&beforeR, yR.data() + at, sizeof beforeR);
        std::memcpy(&inL, mixL + k, sizeof inL);
        std::memcpy(&inR, mixR + k, sizeof inR);
        const V xL = inL + echo.cross * beforeR;
        const V xR = inR + echo.cross * beforeL;
        const V wL = feedbackL > 0.0f ? xL + feedbackL * outL : xL;
        const V wR = feedbackR > 0.0f ? xR + feedbackR * outR : xR;
        std::memcpy(lineL + k, &wL, sizeof wL);
        std::memcpy(lineR + k, &wR, sizeof wR);
        const V mixedL = inL + echo.wet * outL;
        const V mixedR = inR + echo.wet * outR;
        std::memcpy(mixL + k, &mixedL, sizeof mixedL);
        std::memcpy(mixR + k, &mixedR, sizeof mixedR);
    };
    std::int64_t k = 0;
    for (; k + 4 <= run; k += 4) {
        frames(k, Float4{});
    }
    for (; k < run; ++k) {
        frames(k, 0.0f);
    }
    prevL = yL[static_cast<std::size_t>(run)];
    prevR = yR[static_cast<std::size_t>(run)];
    // Frames in a row that wrote only +0 into both lines: the run's last such frames, counted
    // on from before the run when it wrote only +0.
    std::int64_t last = run;
    while (last > 0 && (std::bit_cast<std::uint32_t>(lineL[last - 1]) |
                        std::bit_cast<std::uint32_t>(lineR[last - 1])) == 0) {
        --last;
    }
    quiet = last == 0 ? quiet + run : run - last;
}

} // namespace

template <bool kSettled>
void WendlethornInstrumentKernel::echoFrames(float* mixL, float* mixR, std::int64_t frameCount,
                                             const EchoSettings& echo) noexcept {
    // The two lines' glides side by side, each lane with SimpleDelayKernel::process's
    // operations in its order; what stays the same through the block is computed once. A
    // settled glide gives the same delay every sample.
    EchoGlide glide = glideOf(delayL, delayR);
    const Double2 settledDelay = glide.step();
    const std::int64_t length = delayL.bufferLength;
    float* lineL = delayL.buffer.data();
    float* lineR = delayR.buffer.data();
    std::int64_t writeL = delayL.writePos;
    std::int64_t writeR = delayR.writePos;
    const float feedbackL = delayL.feedback;
    const float feedbackR = delayR.feedback;
    std::int64_t quiet = echoQuietFrames;
    // Each channel's echo input carries the other channel's echo output of the sample before.
    float prevL = lastWetL;
    float prevR = lastWetR;
    for (std::int64_t i = 0; i < frameCount;) {
        if constexpr (kSettled) {
            // At a settled delay a run of frames whose reads lie apart from its writes reads
            // first and writes after: the same samples as frame by frame, without the chain
            // from each frame's write to the next frame's read.
            const std::int64_t run = std::min({frameCount - i, kEchoRun,
                                               detachedEchoRun(settledDelay[0], length, writeL),
                                               detachedEchoRun(settledDelay[1], length, writeR)});
            if (run >= kMinEchoRun) {
                echoRun(delayL, delayR, mixL + i, mixR + i, run, settledDelay, writeL, writeR, echo,
                        prevL, prevR, quiet);
                writeL = writeL + run >= length ? 0 : writeL + run;
                writeR = writeR + run >= length ? 0 : writeR + run;
                i += run;
                continue;
            }
        }
        const float xL = mixL[i] + echo.cross * prevR;
        const float xR = mixR[i] + echo.cross * prevL;
        lineL[writeL] = xL;
        lineR[writeR] = xR;
        Double2 d = settledDelay; // samples
        if constexpr (!kSettled) {
            d = glide.step();
            glide.current = d / glide.sr;
        }
        const Double2 p = Double2{static_cast<double>(writeL), static_cast<double>(writeR)} - d;
        const float yL = delayL.readAt(lineL, p[0]);
        const float yR = delayR.readAt(lineR, p[1]);
        const float wL = feedbackL > 0.0f ? xL + feedbackL * yL : xL;
        const float wR = feedbackR > 0.0f ? xR + feedbackR * yR : xR;
        lineL[writeL] = wL;
        lineR[writeR] = wR;
        // Frames in a row that wrote only +0 into both lines.
        quiet = (std::bit_cast<std::uint32_t>(wL) | std::bit_cast<std::uint32_t>(wR)) == 0
                    ? quiet + 1
                    : 0;
        writeL = writeL + 1 >= length ? 0 : writeL + 1;
        writeR = writeR + 1 >= length ? 0 : writeR + 1;
        mixL[i] += echo.wet * yL;
        mixR[i] += echo.wet * yR;
        prevL = yL;
        prevR = yR;
        ++i;
    }
    delayL.currentDelay = glide.current[0];
    delayR.currentDelay = glide.current[1];
    delayL.writePos = writeL;
    delayR.writePos = writeR;
    echoQuietFrames = std::min(quiet, length);
    lastWetL = prevL;
    lastWetR = prevR;
}

void WendlethornInstrumentKernel::echoBoth(float* mixL, float* mixR, std::int64_t frameCount,
                                           const EchoSettings& echo) noexcept {
    if (glideOf(delayL, delayR).settled()) {
        echoFrames<true>(mixL, mixR, frameCount, echo);
    } else {
        echoFrames<false>(mixL, mixR, frameCount, echo);
    }
}

bool WendlethornInstrumentKernel::idle() const noexcept {
    // Every sample of both lines is +0 once a whole line length of +0 has been written; then
    // every read gives +0, and so does each echo output the next frame adds in.
    if (echoQuietFrames < delayL.bufferLength || delayL.bufferLength != delayR.bufferLength ||
        !isPositiveZero(lastWetL) || !isPositiveZero(lastWetR)) {
        return false;
    }
    return std::none_of(pool->voices.begin(), pool->voices.end(),
                        [](const SquareVoice& v) { return v.active; });
}

void WendlethornInstrumentKernel::idleBlock(float* left, float* right,
                                            std::int64_t frameCount) noexcept {
    // What a block of silence through silent lines does: the output is +0, the lines keep
    // their +0 samples, the writers move on and the glide runs (until it has settled).
    std::fill_n(left, frameCount, 0.0f);
    std::fill_n(right, frameCount, 0.0f);
    EchoGlide glide = glideOf(delayL, delayR);
    for (std::int64_t i = 0; i < frameCount; ++i) {
        const Double2 next = glide.step() / glide.sr;
        if (next[0] == glide.current[0] && next[1] == glide.current[1]) {
            break;
        }
        glide.current = next;
    }
    delayL.currentDelay = glide.current[0];
    delayR.currentDelay = glide.current[1];
    const std::int64_t length = delayL.bufferLength;
    delayL.writePos = (delayL.writePos + frameCount) % length;
    delayR.writePos = (delayR.writePos + frameCount) % length;
}

void WendlethornInstrumentKernel::renderBlock(float* left, float* right,
                                              std::int64_t frameCount) noexcept {
    const KnobValues knobs = knobValues();
    updateModulation(knobs);
    const EchoSettings echo = echoForKnobs(knobs);
    delayL.setDelaySeconds(echo.delaySeconds);
    delayR.setDelaySeconds(echo.delaySeconds);
    delayL.feedback = echo.wet;
    delayR.feedback = echo.wet;

    if (idle()) {
        idleBlock(left, right, frameCount);
        pool->compactOrder();
        return;
    }

    float* mixL = scratchL.data();
    float* mixR = scratchR.data();
    std::fill_n(mixL, frameCount, 0.0f);
    std::fill_n(mixR, frameCount, 0.0f);
    pool->render(mixL, mixR, frameCount);

    // The lines are prepared with the voice pool, at one rate and so one length.
    echoBoth(mixL, mixR, frameCount, echo);

    // Gain 0.25 for small signals, never beyond +-1; a non-finite mix is silence. One buffer
    // given for both ends up with the right.
    clip(mixL, mixR, left, right, frameCount);

    pool->compactOrder();
}

} // namespace wendlethorn::instrument
