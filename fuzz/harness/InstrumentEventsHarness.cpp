// Fuzz body: MIDI and parameter events through the instrument plug-in's render block.
#include "fuzz/harness/FuzzHarness.h"
#include "fuzz/harness/HarnessSupport.h"

#include "presets/WendlethornFactory.h"

#include <algorithm>
#include <array>
#include <limits>
#include <vector>

namespace wendlethorn::fuzz {

using namespace wendlethorn::plugin;

namespace {

// At most this many frames per input keeps an execution short.
constexpr std::int64_t kFrameBudget = 48000;

// Decodes one event for the block that begins at start. Fields that the chosen kind does not set
// keep their defaults.
AURenderEvent decodeEvent(FuzzInput& in, std::int64_t start, std::int64_t frames) {
    AURenderEvent e;
    const std::uint8_t kind = in.byte();
    // Mostly inside or near the block; now and then anywhere at all.
    if (kind % 16 == 15) {
        // A kind with remainder 15 modulo 16 has remainder 7 modulo 8, so only MIDI events get
        // these unbounded times.
        e.eventSampleTime = in.anyInteger();
    } else {
        // For 100 frames at 1000 this gives 900 to 1200, so events can be late, inside the block
        // or after it. With 0 frames the time is exactly start.
        e.eventSampleTime = start + in.range(-frames, 2 * frames);
    }
    switch (kind % 8) {
    case 0:
        e.eventType = AURenderEventType::parameter;
        // Usually a small address from 0 to 9, otherwise any 64-bit one.
        e.parameterAddress = in.byte() < 240 ? in.byte() % 10 : in.u64();
        e.value = in.byte() < 200 ? static_cast<float>(in.unit(0.0, 1.0)) : in.anyFloat();
        break;
    case 1:
        e.eventType = AURenderEventType::parameterRamp;
        e.parameterAddress = in.byte() % 10;
        e.value = in.anyFloat();
        e.rampDurationSampleFrames = in.u32();
        break;
    case 2:
        // The byte is cast unchecked, so the type may be one that has no named enumerator.
        e.eventType = static_cast<AURenderEventType>(in.byte());
        break;
    default: {
        // MIDI: mostly notes, with any bytes at all in the rest.
        e.eventType = AURenderEventType::midi;
        e.cable = in.byte();
        // From 1 to 3, while all three data bytes are filled below whatever the length.
        e.length = static_cast<std::uint8_t>(1 + in.byte() % 3);
        static constexpr std::array<std::uint8_t, 4> kStatus{0x90, 0x80, 0xB0, 0x90};
        const std::uint8_t statusChoice = in.byte();
        // Three quarters of the choices take note on, note off or control change on one of the
        // first three channels, with note on listed twice. Choice 5 gives index 1, a note off. The
        // rest use any byte as status.
        e.data[0] = statusChoice < 192
                        ? static_cast<std::uint8_t>(kStatus[statusChoice % 4] | (in.byte() % 3))
                        : in.byte();
        e.data[1] = in.byte();
        e.data[2] = in.byte();
        break;
    }
    }
    return e;
}

} // namespace

std::string runInstrumentEvents(std::span<const std::uint8_t> bytes) {
    FuzzInput in(bytes);
    const double sampleRate = pickSampleRate(in);
    const auto maxFrames = static_cast<AUAudioFrameCount>(in.range(1, 1024));
    auto unit = allocatedInstrument(sampleRate, maxFrames);
    if (!unit) {
        return "the instrument could not be created or allocated";
    }
    const auto& factory = presets::WendlethornFactory::entries();
    // The number can equal factory.size(), one past the last entry, so a number without a factory
    // entry is tried too.
    unit->setCurrentPreset(
        AUAudioUnitPreset{static_cast<std::int64_t>(in.byte() % (factory.size() + 1)), "fuzz"});

    const AURenderBlock render = unit->renderBlock();
    const AUScheduleMIDIEventBlock schedule = unit->scheduleMIDIEventBlock();
    // The extra sample at index maxFrames is a guard that the render must leave alone.
    std::vector<float> left(maxFrames + 1), right(maxFrames + 1);
    std::vector<AURenderEvent> events;
    // Half of the inputs start at 0, the others anywhere up to 2^40, where sample times no longer
    // fit in 32 bits.
    std::int64_t start = in.range(0, 1) == 0 ? 0 : in.range(0, std::int64_t{1} << 40);
    std::int64_t budget = kFrameBudget;

    while (!in.empty() && budget > 0) {
        const auto frames = static_cast<AUAudioFrameCount>(in.range(0, maxFrames));
        // A block costs at least 64, so that empty blocks use up the budget as well: at most 750
        // passes, even if all have 0 frames.
        budget -= std::max<std::int64_t>(frames, 64);
        events.clear();
        const int count = in.byte() % 24;
        for (int i = 0; i < count; ++i) {
            events.push_back(decodeEvent(in, start, frames));
        }
        // Hosts hand their events in time order.
        std::stable_sort(events.begin(), events.end(),
                         [](const AURenderEvent& a, const AURenderEvent& b) {
                             // Strictly less, so the stable sort keeps events with equal times in
                             // the order they were decoded.
                             return a.eventSampleTime < b.eventSampleTime;
                         });
        // MIDI scheduled from outside the render call, as a MIDI input port would.
        const int scheduled = in.byte() % 4;
        for (int i = 0; i < scheduled && schedule; ++i) {
            const std::array<std::uint8_t, 3> midi{in.byte(), in.byte(), in.byte()};
            schedule(start + in.range(-64, 4 * std::int64_t{maxFrames}), in.byte(), in.byte() % 5,
                     midi.data());
        }

        // The output as a host lays it out: two buffers, or one, or none with data.
        std::fill(left.begin(), left.end(), 7.0F);
        // 7 lies outside [-1, 1], so a sample the render leaves unwritten fails checkSamples, and
        // a changed guard sample shows a write past the end.
        std::fill(right.begin(), right.end(), 7.0F);
        std::array<AudioBuffer, 2> buffers{AudioBuffer{1, frames * 4, left.data()},
                                           AudioBuffer{1, frames * 4, right.data()}};
        // Layout 1 passes the left buffer only, layout 2 passes both but the left without data,
        // and the other six pass both with data.
        const std::uint8_t layout = in.byte() % 8;
        std::size_t bufferCount = 2;
        if (layout == 1) {
            bufferCount = 1;
        } else if (layout == 2) {
            buffers[0].data = nullptr;
        }
        AudioBufferList list{std::span(buffers.data(), bufferCount)};
        AudioUnitRenderActionFlags flags = 0;
        const AUAudioUnitStatus status = render(flags, AudioTimeStamp{static_cast<double>(start)},
                                                frames, 0, list, events, nullptr);
        if (status != kNoError) {
            return "the render block failed for " + std::to_string(frames) +
                   " frames with status " + std::to_string(status);
        }
        // Tested before the sample checks, whose spans stop at frames and so never reach the
        // guard.
        if (left[maxFrames] != 7.0F || right[maxFrames] != 7.0F) {
            return "the render block wrote past the end of its buffers";
        }
        const std::span<const float> l(left.data(), frames), r(right.data(), frames);
        if (layout != 2) {
            if (auto problem = checkSamples(l, "left"); !problem.empty()) {
                return problem;
            }
        }
        // With layout 1 the right buffer was not passed and still holds 7, so checking it would
        // report a false problem.
        if (layout == 0 || layout > 2) {
            if (auto problem = checkSamples(r, "right"); !problem.empty()) {
                return problem;
            }
        }
        // The render had no pointer to the left vector here, so every sample must still be 7.
        if (layout == 2 && std::any_of(l.begin(), l.end(), [](float s) { return s != 7.0F; })) {
            return "a buffer without data was written through";
        }

        // Mostly contiguous blocks; sometimes the host's timeline jumps.
        start += in.byte() == 255 ? in.range(-4096, 1 << 20) : frames;
        // A jump back from near the start would go negative: 1000 - 4096 becomes 0.
        start = std::max<std::int64_t>(start, 0);

        // A knob turned from the control thread between blocks.
        if (in.byte() % 8 == 0) {
            // The lookup can give null, and the knob change is then skipped. Any float may be set,
            // including NaN and the infinities.
            if (auto* p = unit->parameterTree()->parameterWithAddress(in.byte() % 8)) {
                p->setValue(in.anyFloat());
            }
        }
    }

    // Too many frames is refused, not rendered.
    std::array<AudioBuffer, 2> buffers{AudioBuffer{1, 0, left.data()},
                                       AudioBuffer{1, 0, right.data()}};
    AudioBufferList list{buffers};
    AudioUnitRenderActionFlags flags = 0;
    // Runs for every input that gets through the loop, even one that rendered no block. The
    // vectors hold maxFrames + 1 samples, so a render that wrongly accepts the call still has room
    // for its output.
    if (render(flags, AudioTimeStamp{static_cast<double>(start)}, maxFrames + 1, 0, list, {},
               nullptr) == kNoError) {
        return "a render call above the maximum frame count was accepted";
    }
    return {};
}

} // namespace wendlethorn::fuzz
