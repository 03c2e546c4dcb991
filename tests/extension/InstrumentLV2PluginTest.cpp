// The instrument loaded from the build tree's LV2 bundle through lilv, as a host loads it,
// against the in-process instrument plug-in rendering the same events with the same knobs.
#include "LilvTestHost.h"

#include "extension/InstrumentLV2Plugin.h"
#include "instrument/WendlethornInstrumentAudioUnit.h"
#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

namespace wendlethorn::test {
namespace {

using extension::kKnobPortCount;
using plugin::AURenderEvent;

// The overflow test splits its list at this index, because the plug-in hands the engine at most
// this many events in one render call.
constexpr std::size_t kEventCapacity = extension::InstrumentLV2Plugin::kEventCapacity;

// A raw three-byte MIDI message and its time. In a phrase the frame counts from the start of the
// phrase; in the overflow test it is also the offset within the single run, which starts at 0.
struct MidiNote {
    std::int64_t frame;
    std::uint8_t status, d1, d2;
};

// The in-process instrument, driven the way a host drives it. The engine takes its knob
// settings and echo time at the start of each render call, so a block division is part of what
// it renders: a run longer than the block length is rendered in calls of at most blockLength
// frames from the run's start, as the plug-in does.
class ReferenceInstrument {
public:
    // Format and maximum frame count are set before the render resources are allocated, and the
    // render block is fetched last. blockLength must not be 0: render would then take pieces of 0
    // frames and never finish.
    ReferenceInstrument(double rate, std::uint32_t blockLength) : blockLength_(blockLength) {
        unit_ = instrument::WendlethornInstrumentAudioUnit::create().value();
        EXPECT_TRUE((*unit_->outputBusses())[0]->setFormat(plugin::AudioFormat::standard(rate, 2)));
        unit_->setMaximumFramesToRender(blockLength);
        EXPECT_TRUE(unit_->allocateRenderResources());
        block_ = unit_->renderBlock();
    }
    // The address is the knob's port index, so the tests can give the same k to this and to
    // knobPorts. A new value is heard from the next render call on.
    void setKnob(std::uint64_t address, float value) {
        unit_->parameterTree()->parameterWithAddress(address)->setValue(value);
    }
    // events are in time order, with absolute sample times.
    void render(std::int64_t start, std::uint32_t frames, const std::vector<AURenderEvent>& events,
                float* left, float* right) {
        std::size_t next = 0;
        for (std::uint32_t done = 0; done < frames;) {
            // A run of 1000 frames with a block length of 128 becomes seven calls of 128 frames
            // and a last one of 104.
            const std::uint32_t n = std::min(blockLength_, frames - done);
            const bool last = done + n == frames;
            std::vector<AURenderEvent> piece;
            // The index next carries on from piece to piece, which is why the events must be in
            // time order. An event exactly on a piece's end goes to the following piece; the last
            // piece takes all that remain, so none is dropped.
            for (;
                 next < events.size() && (last || events[next].eventSampleTime < start + done + n);
                 ++next) {
                piece.push_back(events[next]);
            }
            renderCall(start + done, n, piece, left + done, right + done);
            done += n;
        }
    }
    void renderCall(std::int64_t start, std::uint32_t frames,
                    const std::vector<AURenderEvent>& events, float* left, float* right) {
        // Two buffers of one channel each, not interleaved, with 4 bytes for each float sample.
        // The engine writes straight into the caller's memory, which must hold the given number of
        // frames.
        std::array<plugin::AudioBuffer, 2> buffers{{{1, frames * 4, left}, {1, frames * 4, right}}};
        plugin::AudioBufferList list{buffers};
        plugin::AudioUnitRenderActionFlags flags = 0;
        // A failed ASSERT leaves only this function, so the calling test records the failure and
        // goes on.
        ASSERT_EQ(block_(flags, {static_cast<double>(start)}, frames, 0, list, events, nullptr),
                  plugin::kNoError);
    }

private:
    std::shared_ptr<instrument::WendlethornInstrumentAudioUnit> unit_;
    plugin::AURenderBlock block_;
    std::uint32_t blockLength_;
};

// A seeded phrase of notes over `length` frames, with events on run boundaries and several at
// one frame, ending with controller 123 (all notes off) and a last held chord.
std::vector<MidiNote> phrase(std::uint32_t seed, std::int64_t length) {
    // The generator's sequence is fixed by the C++ standard but the distributions' results are
    // not, so a seed gives the same phrase only with the same standard library.
    std::mt19937 random(seed);
    std::vector<MidiNote> notes;
    for (int i = 0; i < 40; ++i) {
        // Notes start in the first half and last at most a third of the length, so they are
        // released by five sixths of it. For 66150 frames the latest start is 33075 and the latest
        // release 55125.
        const std::int64_t on = std::uniform_int_distribution<std::int64_t>(0, length / 2)(random);
        const std::int64_t off =
            on + std::uniform_int_distribution<std::int64_t>(1, length / 3)(random);
        const auto note = static_cast<std::uint8_t>(36 + random() % 48);
        // The range is 1 to 127. A velocity of 0 would turn the note-on into a release.
        const auto velocity = static_cast<std::uint8_t>(1 + random() % 127);
        notes.push_back({on, 0x90, note, velocity});
        // Alternately a note-off and a note-on with velocity 0.
        notes.push_back(i % 2 == 0 ? MidiNote{off, 0x80, note, 64} : MidiNote{off, 0x90, note, 0});
    }
    // These are the notes 16, 32, 48 and 64. With runs of 512 frames each falls on the first frame
    // of a run, where an off-by-one in assigning events to runs would show. They get no release of
    // their own here; controller 123 ends what still sounds.
    for (const std::int64_t boundary : {512, 1024, 1536, 2048}) {
        notes.push_back({boundary, 0x90, static_cast<std::uint8_t>(boundary / 32), 90});
    }
    notes.push_back({length * 3 / 4, 0xB0, 123, 0});
    for (const std::uint8_t note : {60, 64, 67}) {
        notes.push_back({length * 3 / 4 + 100, 0x90, note, 100});
    }
    // Both players walk the list with one rising index, so it must be sorted. The stable sort
    // keeps events of the same frame in the order they were added, such as the three notes of the
    // chord.
    std::stable_sort(notes.begin(), notes.end(),
                     [](const MidiNote& a, const MidiNote& b) { return a.frame < b.frame; });
    return notes;
}

// One host setup. The run lengths in runs are used in turn and start over when they are used up;
// they may be longer than maxBlockLength, and the plug-in must then split the run itself.
struct RenderCase {
    const char* name;
    double rate;
    std::int32_t maxBlockLength; // 0: the host offers no block-length options
    std::vector<std::uint32_t> runs;
};

TEST(InstrumentLV2Plugin, PlaysAPhraseBitIdenticalToTheInProcessInstrument) {
    LilvTestWorld world;
    ASSERT_NE(world.plugin, nullptr) << "bundle not found in " << WENDLETHORN_LV2_DIR;
    const std::vector<RenderCase> cases = {
        {"44.1 kHz, blocks of 512", 44100, 512, {512}},
        {"48 kHz, blocks of 512", 48000, 512, {512}},
        {"44.1 kHz, irregular runs", 44100, 256, {1, 7, 64, 200, 256, 13}},
        {"48 kHz, runs longer than the block length", 48000, 128, {1000}},
        {"48 kHz, no block-length option", 48000, 0, {5000}},
    };
    for (const RenderCase& c : cases) {
        // The seed differs for each case, for example 20240 + 44100 + 512 = 64852 for the first,
        // and is shown with any failure.
        const std::uint32_t seed = 20240 + static_cast<std::uint32_t>(c.rate) + c.maxBlockLength;
        SCOPED_TRACE(std::string(c.name) + ", seed " + std::to_string(seed));
        LilvTestInstance lv2(world, c.rate, c.maxBlockLength);
        ASSERT_TRUE(lv2.ok());
        // The reference must cut long runs where the plug-in does, or knob changes would take
        // effect at different frames. Without a block-length option that is the plug-in's fallback
        // length.
        ReferenceInstrument reference(c.rate, c.maxBlockLength > 0
                                                  ? static_cast<std::uint32_t>(c.maxBlockLength)
                                                  : extension::kFallbackMaxBlockLength);

        const std::int64_t length = static_cast<std::int64_t>(c.rate * 1.5);
        const std::vector<MidiNote> notes = phrase(seed, length);
        // The reference buffers take one run at a time, so 8192 must stay at or above the longest
        // run in the table, which is 5000.
        std::vector<float> lv2Left, lv2Right, refLeft(8192), refRight(8192);
        std::vector<float> wantLeft, wantRight;
        std::size_t next = 0;
        std::int64_t start = 0;
        // Whole runs are rendered until the length is reached, so the last one may go past it.
        for (std::size_t run = 0; start < length; ++run) {
            const std::uint32_t frames = c.runs[run % c.runs.size()];
            // Knobs: non-default from the start, two more changes part-way.
            if (run == 0 || run == 5 || run == 11) {
                // Port and reference get the same float before either renders the run. Knob 2 in
                // run 5, for example, gets (74 + 55) % 100 / 100 = 0.29. Even the case with runs
                // of 5000 reaches run 11, as its 72000 frames take 15 runs.
                for (std::uint32_t k = 0; k < kKnobPortCount; ++k) {
                    const float v = static_cast<float>((k * 37 + run * 11) % 100) / 100.0F;
                    lv2.knobPorts[k] = v;
                    reference.setKnob(k, v);
                }
            }
            std::vector<AURenderEvent> events;
            for (; next < notes.size() && notes[next].frame < start + frames; ++next) {
                const MidiNote& n = notes[next];
                // The plug-in wants the offset within the run, the reference the absolute time. An
                // event at frame 1024 in the run starting there is sent as 0 to the one and as
                // 1024 to the other.
                lv2.sendMidi(n.frame - start, n.status, n.d1, n.d2);
                events.push_back(AURenderEvent::midiEvent(n.frame, 0, n.status, n.d1, n.d2));
            }
            lv2.run(frames);
            reference.render(start, frames, events, refLeft.data(), refRight.data());
            // The runs are strung together so that a difference is reported by its frame in the
            // whole phrase.
            lv2Left.insert(lv2Left.end(), lv2.left.begin(), lv2.left.begin() + frames);
            lv2Right.insert(lv2Right.end(), lv2.right.begin(), lv2.right.begin() + frames);
            wantLeft.insert(wantLeft.end(), refLeft.begin(), refLeft.begin() + frames);
            wantRight.insert(wantRight.end(), refRight.begin(), refRight.begin() + frames);
            start += frames;
        }
        // Without this check two silent outputs would pass as equal.
        double energy = 0;
        for (const float s : wantLeft) {
            energy += static_cast<double>(s) * s;
        }
        EXPECT_GT(energy, 1.0) << "the phrase should sound";
        // The three-iterator form needs the second range to be at least as long as the first; both
        // grow by the same number of frames in each run.
        const auto mismatch = std::mismatch(lv2Left.begin(), lv2Left.end(), wantLeft.begin());
        EXPECT_TRUE(mismatch.first == lv2Left.end())
            << "left differs first at frame " << (mismatch.first - lv2Left.begin());
        EXPECT_TRUE(lv2Right == wantRight);
    }
}

TEST(InstrumentLV2Plugin, MoreEventsThanOneRenderCallCarriesAreAllPlayed) {
    LilvTestWorld world;
    ASSERT_NE(world.plugin, nullptr);
    LilvTestInstance lv2(world, 48000, 1024);
    ASSERT_TRUE(lv2.ok());
    ReferenceInstrument reference(48000, 1024);

    // 2000 events at frame 10, 500 at frame 300: one render call carries 2048 of them.
    std::vector<MidiNote> notes;
    // Each pair is a note-on and the note-off of the same note: 40 on, 40 off, 41 on and so on up
    // to 79, then from 40 again.
    for (int i = 0; i < 2500; ++i) {
        const auto note = static_cast<std::uint8_t>(40 + (i / 2) % 40);
        notes.push_back(
            {i < 2000 ? 10 : 300, static_cast<std::uint8_t>(i % 2 == 0 ? 0x90 : 0x80), note, 100});
    }
    // This is event 2501 and the only one without a release after it. It lies well past the
    // capacity, so it sounds only if the events left over are played too.
    notes.push_back({300, 0x90, 72, 127});
    for (const MidiNote& n : notes) {
        lv2.sendMidi(n.frame, n.status, n.d1, n.d2);
    }
    lv2.run(1024);

    std::vector<float> left(1024), right(1024);
    std::vector<AURenderEvent> first, rest;
    // The first 2048 events are the 2000 of frame 10 and 48 of frame 300. The other 453, all at
    // frame 300, make up the second list.
    for (std::size_t i = 0; i < notes.size(); ++i) {
        (i < kEventCapacity ? first : rest)
            .push_back(AURenderEvent::midiEvent(notes[i].frame, 0, notes[i].status, notes[i].d1,
                                                notes[i].d2));
    }
    // The expected cut is at frame 300, the time of the first event that did not fit. renderCall
    // is used directly because render cuts by block length only and would put all 1024 frames into
    // one call.
    reference.renderCall(0, 300, first, left.data(), right.data());
    reference.renderCall(300, 724, rest, left.data() + 300, right.data() + 300);
    EXPECT_TRUE(std::equal(left.begin(), left.end(), lv2.left.begin()));
    EXPECT_TRUE(std::equal(right.begin(), right.end(), lv2.right.begin()));
    // The last note is held, so it should still be heard here, 700 frames after its start.
    EXPECT_GT(std::abs(lv2.left[1000]) + std::abs(lv2.right[1000]), 0.0F);
}

TEST(InstrumentLV2Plugin, AChangedControlPortSetsItsKnobAtTheNextRun) {
    LilvTestWorld world;
    ASSERT_NE(world.plugin, nullptr);
    LilvTestInstance lv2(world, 44100, 256);
    ASSERT_TRUE(lv2.ok());
    for (std::uint32_t k = 0; k < kKnobPortCount; ++k) {
        SCOPED_TRACE("knob " + std::string(instrument::kParameters[k].identifier));
        const float before = lv2.savedKnobs().value()[k];
        // 0.8125 is 13/16, which a float holds exactly, so the comparisons below can ask for
        // equality.
        lv2.knobPorts[k] = 0.8125F;
        EXPECT_EQ(lv2.savedKnobs().value()[k], before) << "nothing changes before the run";
        lv2.run(64);
        EXPECT_EQ(lv2.savedKnobs().value()[k], 0.8125F);
        // A value that is not a number is not taken.
        lv2.knobPorts[k] = std::nanf("");
        lv2.run(64);
        EXPECT_EQ(lv2.savedKnobs().value()[k], 0.8125F);
    }
}

TEST(InstrumentLV2Plugin, RunAllocatesNothing) {
    LilvTestWorld world;
    ASSERT_NE(world.plugin, nullptr);
    LilvTestInstance lv2(world, 48000, 128);
    ASSERT_TRUE(lv2.ok());
    std::int64_t allocations = 0;
    for (int run = 0; run < 20; ++run) {
        // Run 7 sends more events than one render call carries, so the overflow path is measured
        // as well. The offsets are neither sorted nor always within the run: the sixth is 185,
        // past the end of a run of 128 frames.
        for (int i = 0; i < (run == 7 ? 2500 : 6); ++i) {
            lv2.sendMidi((i * 37) % 900, static_cast<std::uint8_t>(i % 3 == 2 ? 0x80 : 0x90),
                         static_cast<std::uint8_t>(48 + i % 24), 100);
        }
        lv2.knobPorts[static_cast<std::size_t>(run) % kKnobPortCount] = 0.05F * run;
        // The scope opens after the events and the knob are set and is read before the helper's
        // run, so only the plug-in's own call is counted. Runs of 1000 frames also cover the
        // splitting into blocks of 128.
        const AllocationScope scope;
        lilv_instance_run(lv2.instance(), run % 2 == 0 ? 1000 : 128);
        allocations += scope.count();
        lv2.run(0);
    }
    // The sum includes the first run, so even a one-time allocation there fails the test.
    EXPECT_EQ(allocations, 0);
}

TEST(InstrumentLV2Plugin, InstantiateRefusesAHostWithoutTheURIDMap) {
    LilvTestWorld world;
    ASSERT_NE(world.plugin, nullptr);
    // The first host passes no features at all. The second passes valid options but still no map,
    // so options alone must not be enough.
    EXPECT_EQ(lilv_plugin_instantiate(world.plugin, 48000, nullptr), nullptr);
    std::int32_t block = 256;
    // The entry with key 0 and a null value ends the list, as the options extension requires.
    LV2_Options_Option options[] = {
        {LV2_OPTIONS_INSTANCE, 0,
         world.urids.map("http://lv2plug.in/ns/ext/buf-size#maxBlockLength"), sizeof block,
         world.urids.map(LV2_ATOM__Int), &block},
        {LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr}};
    const LV2_Feature optionsFeature{LV2_OPTIONS__options, options};
    const LV2_Feature* features[] = {&optionsFeature, nullptr};
    EXPECT_EQ(lilv_plugin_instantiate(world.plugin, 48000, features), nullptr);
}

} // namespace
} // namespace wendlethorn::test
