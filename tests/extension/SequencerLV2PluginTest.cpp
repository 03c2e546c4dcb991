// The sequencer loaded from the build tree's LV2 bundle through lilv, as a host loads it: its MIDI
// against the in-process sequencer plug-in, host transport, pass-through, a small output buffer
// and rendering without allocation.
#include "SequencerLilvTestHost.h"

#include "extension/SequencerLV2Plugin.h"
#include "presets/WendlethornFactory.h"
#include "sequencer/Tempo.h"
#include "sequencer/WendlethornSequencerAudioUnit.h"
#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <lilv/lilv.h>
#include <lv2/atom/atom.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <set>

namespace wendlethorn::test {
namespace {

using plugin::AUEventSampleTime;

// A host position: rolling (speed 1) or stopped (speed 0) at a bar and beat and tempo.
HostPositionAtom position(std::int64_t bar, float barBeat, float beatsPerMinute, float speed) {
    HostPositionAtom p;
    p.bar = bar;
    p.barBeat = barBeat;
    p.beatsPerMinute = beatsPerMinute;
    p.speed = speed;
    return p;
}

HostPositionAtom stopped() {
    HostPositionAtom p;
    p.speed = 0.0F;
    return p;
}

// The in-process sequencer plug-in, rendered in blocks as a host renders it, its MIDI collected.
class ReferenceSequencer {
public:
    ReferenceSequencer(double rate, std::uint32_t blockLength, const plugin::StateDictionary& state,
                       float tempo)
        : blockLength_(blockLength) {
        unit_ = sequencer::WendlethornSequencerAudioUnit::create().value();
        EXPECT_TRUE(unit_->outputBus->setFormat(plugin::AudioFormat::standard(rate, 2)));
        unit_->setMaximumFramesToRender(blockLength);
        unit_->setMIDIOutputEventBlock([this](AUEventSampleTime time, std::uint8_t,
                                              std::size_t length, const std::uint8_t* bytes) {
            events.push_back({time, std::vector<std::uint8_t>(bytes, bytes + length)});
            return plugin::kNoError;
        });
        unit_->setFullState(state);
        unit_->setTempo(tempo);
        EXPECT_TRUE(unit_->allocateRenderResources());
        block_ = unit_->renderBlock();
    }
    void render(std::int64_t frames) {
        plugin::AudioBufferList none{};
        for (std::int64_t done = 0; done < frames;) {
            const auto n =
                static_cast<std::uint32_t>(std::min<std::int64_t>(blockLength_, frames - done));
            plugin::AudioUnitRenderActionFlags flags = 0;
            ASSERT_EQ(block_(flags, {static_cast<double>(sampleTime_)}, n, 0, none, {}, nullptr),
                      plugin::kNoError);
            sampleTime_ += n;
            done += n;
        }
    }
    std::vector<LV2MidiEvent> events;

private:
    std::shared_ptr<sequencer::WendlethornSequencerAudioUnit> unit_;
    plugin::AURenderBlock block_;
    std::uint32_t blockLength_;
    std::int64_t sampleTime_ = 0;
};

// A factory preset as the bundle describes it, applied the way hosts apply presets.
class LV2Preset {
public:
    LV2Preset(LilvTestWorld& world, std::size_t index) {
        LilvNode* uri = lilv_new_uri(
            world.world,
            (std::string(extension::kSequencerPresetURIPrefix) + std::to_string(index)).c_str());
        lilv_world_load_resource(world.world, uri);
        state_ = lilv_state_new_from_world(world.world, &world.urids.mapFeatureData, uri);
        lilv_node_free(uri);
    }
    ~LV2Preset() { lilv_state_free(state_); }
    LV2Preset(const LV2Preset&) = delete;
    LV2Preset& operator=(const LV2Preset&) = delete;

    [[nodiscard]] const LilvState* state() const { return state_; }
    void applyTo(SequencerLilvInstance& lv2) const { lv2.restoreState(state_); }

private:
    LilvState* state_ = nullptr;
};

std::size_t factoryIndex(const std::string& name) {
    const std::optional<std::size_t> index = presets::findEntry(factoryEntries(), name);
    if (!index) {
        ADD_FAILURE() << "no factory entry " << name;
    }
    return index.value_or(0);
}

bool startsANote(const LV2MidiEvent& e) {
    return e.bytes.size() == 3 && (e.bytes[0] & 0xF0) == 0x90 && e.bytes[2] > 0;
}
bool endsANote(const LV2MidiEvent& e) {
    return e.bytes.size() == 3 &&
           ((e.bytes[0] & 0xF0) == 0x80 || ((e.bytes[0] & 0xF0) == 0x90 && e.bytes[2] == 0));
}

std::vector<std::int64_t> noteOnFrames(const std::vector<LV2MidiEvent>& events, std::int64_t from,
                                       std::int64_t to) {
    std::vector<std::int64_t> frames;
    for (const LV2MidiEvent& e : events) {
        if (startsANote(e) && e.frame >= from && e.frame < to) {
            frames.push_back(e.frame);
        }
    }
    return frames;
}

// The notes still sounding after the events up to frame `to`, by (channel, note).
std::set<std::pair<int, int>> soundingAt(const std::vector<LV2MidiEvent>& events, std::int64_t to) {
    std::set<std::pair<int, int>> sounding;
    for (const LV2MidiEvent& e : events) {
        if (e.frame > to) {
            break;
        }
        const std::pair<int, int> key{e.bytes[0] & 0x0F, e.bytes[1]};
        if (startsANote(e)) {
            sounding.insert(key);
        } else if (endsANote(e)) {
            sounding.erase(key);
        }
    }
    return sounding;
}

TEST(SequencerLV2Plugin,
     EachFactoryPresetPlaysFrameForFrameAsTheInProcessSequencerWithANoteOffBeforeRetriggers) {
    LilvTestWorld world(extension::kSequencerPluginURI);
    ASSERT_NE(world.plugin, nullptr) << "bundle not found in " << WENDLETHORN_LV2_DIR;
    const auto& entries = factoryEntries();
    ASSERT_GT(entries.size(), 1U);
    std::size_t patternsWithNotes = 0;
    for (std::size_t index = 0; index < entries.size(); ++index) {
        const presets::Entry& entry = entries[index];
        LV2Preset preset(world, index);
        ASSERT_NE(preset.state(), nullptr) << entry.name;
        for (const double rate : {44100.0, 48000.0}) {
            for (const std::uint32_t block : {64U, 256U, 1024U}) {
                SCOPED_TRACE(entry.name + ", " + std::to_string(rate) + " Hz, blocks of " +
                             std::to_string(block));
                const auto frames = static_cast<std::int64_t>(20 * rate);
                SequencerLilvInstance lv2(world, rate, static_cast<std::int32_t>(block));
                ASSERT_TRUE(lv2.ok());
                preset.applyTo(lv2);
                EXPECT_EQ(lv2.tempo,
                          static_cast<float>(std::clamp(entry.tempo, sequencer::kMinimumTempo,
                                                        sequencer::kMaximumTempo)));
                for (std::int64_t done = 0; done < frames; done += block) {
                    lv2.run(
                        static_cast<std::uint32_t>(std::min<std::int64_t>(block, frames - done)));
                }
                ReferenceSequencer reference(rate, block, entry.sequencerState, lv2.tempo);
                reference.render(frames);
                // The same events, and before each retrigger the sounding note's note-off.
                const std::vector<LV2MidiEvent> expected = withRetriggerNoteOffs(reference.events);
                ASSERT_EQ(lv2.output.size(), expected.size());
                for (std::size_t i = 0; i < lv2.output.size(); ++i) {
                    ASSERT_EQ(lv2.output[i], expected[i]) << "event " << i;
                }
                patternsWithNotes += lv2.output.empty() ? 0 : 1;
            }
        }
    }
    EXPECT_GE(patternsWithNotes, 6 * (entries.size() - 1));
}

constexpr double kRate = 48000.0;

TEST(SequencerLV2Plugin, TheHostTransportPlacesTheNotesOnItsBeatGrid) {
    LilvTestWorld world(extension::kSequencerPluginURI);
    ASSERT_NE(world.plugin, nullptr);
    LV2Preset preset(world, factoryIndex("Clockwork"));
    SequencerLilvInstance lv2(world, kRate, 256);
    ASSERT_TRUE(lv2.ok());
    preset.applyTo(lv2);
    lv2.tempo = 200.0F; // the port is ignored once the host sends its position
    const double framesPerBeat100 = 60.0 / 100.0 * kRate; // 28800
    const double framesPerBeat150 = 60.0 / 150.0 * kRate; // 19200

    // Rolling at 100 BPM from bar 3 beat 1.5, from frame 100 of the first run: bar 0 waits for
    // bar 4, 2.5 beats on.
    lv2.sendPosition(100, position(2, 1.5F, 100.0F, 1.0F));
    const std::int64_t firstBeat = 100 + static_cast<std::int64_t>(2.5 * framesPerBeat100);
    // Run starts: at 10 s, 20 s, about 25 s and about 35 s.
    const std::int64_t tempoChange = 1875 * 256;
    const std::int64_t stop = 3750 * 256;
    const std::int64_t restart = 4700 * 256;
    const std::int64_t end = 6600 * 256;
    while (lv2.sampleTime < end) {
        if (lv2.sampleTime == tempoChange) {
            // The host's position at that moment: beats since the start, then 150 BPM.
            const double beats = 1.5 + static_cast<double>(tempoChange - 100) / framesPerBeat100;
            lv2.sendPosition(0, position(2 + static_cast<std::int64_t>(beats / 4),
                                         static_cast<float>(std::fmod(beats, 4.0)), 150.0F, 1.0F));
        } else if (lv2.sampleTime == stop) {
            lv2.sendPosition(100, stopped());
        } else if (lv2.sampleTime == restart) {
            lv2.sendPosition(0, position(7, 2.25F, 150.0F, 1.0F));
        }
        lv2.run(256);
    }

    // The first note-on on the next bar line, then the 100 BPM grid (steps of a sixteenth or
    // longer). A sweep's phase accumulates per frame in double precision, and a spawned sweep
    // starts from the frame that spawned it: steps land within two frames of the grid.
    const auto offGrid = [](std::int64_t frame, std::int64_t origin, double step) {
        const double r = std::fmod(static_cast<double>(frame - origin), step);
        return std::min(r, step - r);
    };
    const auto first = noteOnFrames(lv2.output, 0, tempoChange);
    ASSERT_GT(first.size(), 20U);
    EXPECT_EQ(first.front(), firstBeat);
    for (const std::int64_t f : first) {
        EXPECT_LE(offGrid(f, firstBeat, framesPerBeat100 / 4), 2.0) << "note-on at " << f;
    }
    // After the change, the 150 BPM grid counted from the next note-on.
    const auto second = noteOnFrames(lv2.output, tempoChange + 2 * 14400, stop);
    ASSERT_GT(second.size(), 20U);
    for (const std::int64_t f : second) {
        EXPECT_LE(offGrid(f, second.front(), framesPerBeat150 / 4), 2.0) << "note-on at " << f;
    }
    // Speed 0: no note after the stop, every sounding note ended at it.
    EXPECT_TRUE(noteOnFrames(lv2.output, stop + 100, restart).empty());
    EXPECT_TRUE(soundingAt(lv2.output, stop + 100).empty());
    for (const LV2MidiEvent& e : lv2.output) {
        if (e.frame > stop + 100 && e.frame < restart) {
            ADD_FAILURE() << "event at " << e.frame << " while stopped";
        }
    }
    // The restart plays again from the next bar line (1.75 beats at 150 BPM later).
    const auto third = noteOnFrames(lv2.output, restart, end);
    ASSERT_GT(third.size(), 20U);
    EXPECT_EQ(third.front(), restart + static_cast<std::int64_t>(1.75 * framesPerBeat150));
}

// The engine driven directly: stopped up to `startFrame`, started there with startAfter(`wait`),
// rendered in the pieces the plug-in renders (split at the start and at every `block` frames).
std::vector<LV2MidiEvent> startedDirectly(const plugin::StateDictionary& state, double tempo,
                                          std::int64_t startFrame, std::int64_t wait,
                                          std::int64_t block, std::int64_t frames) {
    sequencer::WendlethornSequencerKernel k;
    std::vector<LV2MidiEvent> events;
    std::int64_t done = 0;
    k.midiOut = [&](std::int64_t offset, std::uint8_t status, std::uint8_t d1, std::uint8_t d2) {
        events.push_back({done + offset, {status, d1, d2}});
    };
    k.prepare(kRate);
    k.applyState(&state);
    k.setTempo(tempo);
    k.setPlaying(false);
    const auto renderTo = [&](std::int64_t end) {
        while (done < end) {
            const std::int64_t n = std::min(block - done % block, end - done);
            k.process(n);
            done += n;
        }
    };
    renderTo(startFrame);
    k.setPlaying(true);
    k.startAfter(wait);
    renderTo(frames);
    return events;
}

TEST(SequencerLV2Plugin, AHostStartPlaysAsTheEngineStartedDirectly) {
    // The host's transport starts rolling at 100 BPM: on a bar line at frame 0, and two and a
    // half beats before one in the middle of a run. The plug-in waits for the bar line; the
    // engine, told to start after as many frames, must play the same events on the same frames.
    LilvTestWorld world(extension::kSequencerPluginURI);
    ASSERT_NE(world.plugin, nullptr);
    constexpr std::int64_t kBlock = 256;
    constexpr float kTempo = 100.0F;
    const auto frames = static_cast<std::int64_t>(10 * kRate);
    const std::int64_t toBarLine = static_cast<std::int64_t>(2.5 * 60.0 / kTempo * kRate);
    struct Start {
        std::int64_t frame;
        float barBeat;
        std::int64_t wait;
    };
    const auto& entries = factoryEntries();
    std::size_t withNotes = 0;
    for (const Start start : {Start{0, 0.0F, 0}, Start{100, 1.5F, toBarLine}}) {
        for (std::size_t index = 0; index < entries.size(); ++index) {
            SCOPED_TRACE(entries[index].name + ", start at frame " + std::to_string(start.frame));
            SequencerLilvInstance lv2(world, kRate, kBlock);
            ASSERT_TRUE(lv2.ok());
            LV2Preset(world, index).applyTo(lv2);
            lv2.play = 0.0F;
            lv2.sendPosition(start.frame, position(0, start.barBeat, kTempo, 1.0F));
            while (lv2.sampleTime < frames) {
                lv2.run(static_cast<std::uint32_t>(kBlock));
            }
            // The engine's events, with a note-off before each retrigger as the output sends.
            const std::vector<LV2MidiEvent> direct = withRetriggerNoteOffs(startedDirectly(
                entries[index].sequencerState, kTempo, start.frame, start.wait, kBlock, frames));
            ASSERT_EQ(lv2.output.size(), direct.size());
            for (std::size_t i = 0; i < direct.size(); ++i) {
                ASSERT_EQ(lv2.output[i], direct[i]) << "event " << i;
            }
            withNotes += direct.empty() ? 0 : 1;
        }
    }
    EXPECT_GE(withNotes, 2 * (entries.size() - 1));
}

namespace {
// A rolling host's position at its transport frame (4/4 at tempo) as a host that counts in ticks
// sends it: the beat rounded by `round` to ticksPerBeat ticks, with the frame.
HostPositionAtom tickPosition(std::int64_t frame, float tempo, double ticksPerBeat,
                              double (*round)(double)) {
    const double framesPerBeat = 60.0 * kRate / tempo;
    const double beats =
        round(static_cast<double>(frame) / framesPerBeat * ticksPerBeat) / ticksPerBeat;
    HostPositionAtom p = position(static_cast<std::int64_t>(std::floor(beats / 4)),
                                  static_cast<float>(std::fmod(beats, 4.0)), tempo, 1.0F);
    p.frame = frame;
    return p;
}
} // namespace

// Hosts that send their position in every cycle (Ardour does) give the bar and beat in their own
// ticks, rounded to the nearest one (Ardour's 1920 per beat) or down (a JACK timebase master's,
// as jalv passes them on), so the beat strays from the frame by up to a tick. That is no jump:
// the pattern plays on exactly as the engine started directly would.
TEST(SequencerLV2Plugin, AHostPositionInEveryCycleRoundedToItsTicksPlaysOnUninterrupted) {
    LilvTestWorld world(extension::kSequencerPluginURI);
    ASSERT_NE(world.plugin, nullptr);
    constexpr std::int64_t kBlock = 256;
    constexpr float kTempo = 120.0F;
    const auto frames = static_cast<std::int64_t>(12 * kRate);
    struct Case {
        const char* what;
        double ticksPerBeat;
        double (*round)(double);
    };
    const Case cases[] = {
        {"to the nearest of 1920 ticks", 1920.0, [](double x) { return std::round(x); }},
        {"down to 1920 ticks", 1920.0, [](double x) { return std::floor(x); }},
        {"down to 960 ticks", 960.0, [](double x) { return std::floor(x); }},
    };
    const std::size_t index = factoryIndex("Clockwork");
    const std::vector<LV2MidiEvent> direct = withRetriggerNoteOffs(
        startedDirectly(factoryEntries()[index].sequencerState, kTempo, 0, 0, kBlock, frames));
    ASSERT_GT(direct.size(), 40U);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SequencerLilvInstance lv2(world, kRate, kBlock);
        ASSERT_TRUE(lv2.ok());
        LV2Preset(world, index).applyTo(lv2);
        lv2.play = 0.0F;
        while (lv2.sampleTime < frames) {
            lv2.sendPosition(0, tickPosition(lv2.sampleTime, kTempo, c.ticksPerBeat, c.round));
            lv2.run(static_cast<std::uint32_t>(kBlock));
        }
        ASSERT_EQ(lv2.output.size(), direct.size());
        for (std::size_t i = 0; i < direct.size(); ++i) {
            ASSERT_EQ(lv2.output[i], direct[i]) << "event " << i;
        }
    }
}

// A host that loops inside its cycle (Ardour does) renders the loop's start in the cycle that
// reaches the loop's end, and tells the plug-in only in the next cycle, already past the loop's
// bar line. The pattern starts bar 0 there and then, at most one cycle late, in every pass of a
// loop shorter than a bar, rather than waiting for a bar line the loop never reaches.
TEST(SequencerLV2Plugin, AHostLoopWrappingInsideACycleStartsBarZeroInEveryPass) {
    LilvTestWorld world(extension::kSequencerPluginURI);
    ASSERT_NE(world.plugin, nullptr);
    // At 120 BPM, 3.5 beats from bar 1 (counting from 0): the loop's end falls 16 frames into a
    // cycle of 256.
    constexpr std::uint32_t kBlock = 256;
    constexpr std::int64_t kLoopStart = 96000;
    constexpr std::int64_t kLoopEnd = kLoopStart + 84000;
    SequencerLilvInstance lv2(world, kRate, kBlock);
    ASSERT_TRUE(lv2.ok());
    LV2Preset(world, factoryIndex("Clockwork")).applyTo(lv2);
    std::int64_t transport = kLoopStart - 240; // the host starts a little before the loop
    std::vector<std::int64_t> passStarts;      // sample time of the cycle after each wrap
    while (passStarts.size() < 5) {
        lv2.sendPosition(
            0, tickPosition(transport, 120.0F, 1920.0, [](double x) { return std::round(x); }));
        lv2.run(kBlock);
        transport += kBlock;
        if (transport >= kLoopEnd) {
            transport = kLoopStart + (transport - kLoopEnd);
            passStarts.push_back(lv2.sampleTime);
        }
    }
    for (std::size_t i = 0; i + 1 < passStarts.size(); ++i) {
        const auto ons = noteOnFrames(lv2.output, passStarts[i], passStarts[i + 1]);
        ASSERT_FALSE(ons.empty()) << "pass " << i + 1;
        EXPECT_LT(ons.front(), passStarts[i] + kBlock) << "pass " << i + 1;
    }
}

// Bar-true on the host's time:Position (97 BPM, 4/4): a start at bar 3 beat 2 waits for bar 4;
// a relocation while rolling waits for the next bar line after it; a loop of 3.5 beats from a
// bar line starts bar 0 again on every loop start. Each bar 0 sounds the pattern's first notes
// on its frame, and nothing sounds while the pattern waits.
TEST(SequencerLV2Plugin, BarZeroSoundsOnTheHostsBarLines) {
    constexpr float kBpm = 97.0F;
    const double framesPerBeat = 60.0 * kRate / kBpm;
    struct Jump {
        std::int64_t at; // sample time of the position
        std::int64_t bar;
        double barBeat;
    };
    struct Case {
        const char* what;
        std::vector<Jump> jumps;       // the first one starts the transport
        std::vector<double> lineBeats; // beats after each jump to the bar line that plays
    };
    const auto loopJumps = [&] {
        std::vector<Jump> jumps;
        for (int i = 0; i < 6; ++i) {
            jumps.push_back({1000 + std::llround(i * 3.5 * framesPerBeat), 4, 0.0});
        }
        return jumps;
    }();
    const std::vector<Case> cases{
        {"a start at bar 3 beat 2", {{1000, 2, 1.0}}, {3.0}},
        {"a relocation while rolling", {{1000, 0, 0.0}, {300000, 8, 2.5}}, {0.0, 1.5}},
        {"a loop of 3.5 beats", loopJumps, std::vector<double>(loopJumps.size(), 0.0)},
    };
    LilvTestWorld world(extension::kSequencerPluginURI);
    ASSERT_NE(world.plugin, nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SequencerLilvInstance lv2(world, kRate, 256);
        ASSERT_TRUE(lv2.ok());
        LV2Preset(world, factoryIndex("Clockwork")).applyTo(lv2);
        const std::int64_t end = c.jumps.back().at + static_cast<std::int64_t>(8 * framesPerBeat);
        std::size_t next = 0;
        while (lv2.sampleTime < end) {
            const std::int64_t runEnd = lv2.sampleTime + 256;
            while (next < c.jumps.size() && c.jumps[next].at < runEnd) {
                const Jump& j = c.jumps[next++];
                lv2.sendPosition(static_cast<std::uint32_t>(j.at - lv2.sampleTime),
                                 position(j.bar, static_cast<float>(j.barBeat), kBpm, 1.0F));
            }
            lv2.run(256);
        }
        for (std::size_t i = 0; i < c.jumps.size(); ++i) {
            const std::int64_t from = c.jumps[i].at;
            const std::int64_t line = from + std::llround(c.lineBeats[i] * framesPerBeat);
            const std::int64_t until = i + 1 < c.jumps.size()
                                           ? c.jumps[i + 1].at
                                           : std::numeric_limits<std::int64_t>::max();
            const auto ons = noteOnFrames(lv2.output, from, until);
            ASSERT_FALSE(ons.empty()) << "jump " << i;
            EXPECT_NEAR(static_cast<double>(ons.front()), static_cast<double>(line), 1.0)
                << "jump " << i;
        }
    }
}

TEST(SequencerLV2Plugin, LockedEveryHostStartPlaysTheSamePattern) {
    LilvTestWorld world(extension::kSequencerPluginURI);
    ASSERT_NE(world.plugin, nullptr);
    constexpr std::uint32_t kBlock = 256;
    constexpr float kTempo = 120.0F;
    const auto passFrames = static_cast<std::int64_t>(8 * kRate);
    const auto& entries = factoryEntries();
    for (std::size_t index = 1; index < entries.size(); ++index) {
        SCOPED_TRACE(entries[index].name);
        SequencerLilvInstance lv2(world, kRate, kBlock);
        ASSERT_TRUE(lv2.ok());
        LV2Preset(world, index).applyTo(lv2);
        lv2.lock = 1.0F;
        std::vector<std::vector<LV2MidiEvent>> passes;
        for (int pass = 0; pass < 3; ++pass) {
            const std::size_t first = lv2.output.size();
            const std::int64_t start = lv2.sampleTime;
            lv2.sendPosition(0, position(0, 0.0F, kTempo, 1.0F));
            while (lv2.sampleTime < start + passFrames) {
                lv2.run(kBlock);
            }
            lv2.sendPosition(0, stopped());
            lv2.run(kBlock);
            std::vector<LV2MidiEvent> events;
            for (std::size_t i = first; i < lv2.output.size(); ++i) {
                LV2MidiEvent e = lv2.output[i];
                e.frame -= start;
                events.push_back(e);
            }
            passes.push_back(std::move(events));
        }
        EXPECT_GT(passes[0].size(), 4U);
        EXPECT_EQ(passes[1], passes[0]);
        EXPECT_EQ(passes[2], passes[0]);
    }
}

TEST(SequencerLV2Plugin, AHostTransportWithoutBarsAndBeatsKeepsTheTempoPort) {
    // What jalv sends when JACK's transport has no bar and beat: only frame and speed.
    LilvTestWorld world(extension::kSequencerPluginURI);
    ASSERT_NE(world.plugin, nullptr);
    LV2Preset preset(world, factoryIndex("Clockwork"));
    SequencerLilvInstance lv2(world, kRate, 256);
    ASSERT_TRUE(lv2.ok());
    preset.applyTo(lv2);
    lv2.tempo = 150.0F;
    HostPositionAtom stoppedAtZero = stopped();
    stoppedAtZero.frame = 0;
    lv2.sendPosition(0, stoppedAtZero);
    for (int i = 0; i < 100; ++i) {
        lv2.run(256);
    }
    EXPECT_TRUE(lv2.output.empty()) << "the host's transport is stopped";
    HostPositionAtom rolling;
    rolling.speed = 1.0F;
    rolling.frame = 0;
    lv2.sendPosition(10, rolling);
    const std::int64_t start = lv2.sampleTime + 10;
    while (lv2.sampleTime < start + 10 * 48000) {
        lv2.run(256);
    }
    const auto notes = noteOnFrames(lv2.output, 0, lv2.sampleTime);
    ASSERT_GT(notes.size(), 20U);
    EXPECT_EQ(notes.front(), start);
    const double sixteenth = 60.0 / 150.0 * kRate / 4; // 4800 frames
    for (const std::int64_t f : notes) {
        const double r = std::fmod(static_cast<double>(f - start), sixteenth);
        EXPECT_LE(std::min(r, sixteenth - r), 2.0) << "note-on at " << f;
    }
}

TEST(SequencerLV2Plugin, WithoutAPositionTheControlPortsDriveTheTransport) {
    LilvTestWorld world(extension::kSequencerPluginURI);
    ASSERT_NE(world.plugin, nullptr);
    LV2Preset preset(world, factoryIndex("Clockwork"));
    SequencerLilvInstance lv2(world, kRate, 512);
    ASSERT_TRUE(lv2.ok());
    preset.applyTo(lv2);
    lv2.play = 0.0F;
    for (int i = 0; i < 200; ++i) {
        lv2.run(512);
    }
    EXPECT_TRUE(lv2.output.empty());
    lv2.play = 1.0F;
    const std::int64_t start = lv2.sampleTime;
    for (int i = 0; i < 400; ++i) {
        lv2.run(512);
    }
    const auto notes = noteOnFrames(lv2.output, 0, lv2.sampleTime);
    ASSERT_FALSE(notes.empty());
    EXPECT_EQ(notes.front(), start + sequencer::kPlayEdgeWarmupFrames);
    lv2.play = 0.0F;
    lv2.run(512);
    EXPECT_TRUE(soundingAt(lv2.output, lv2.sampleTime).empty());
}

TEST(SequencerLV2Plugin, IncomingMidiLeavesAtItsFramesMergedInTimeOrder) {
    LilvTestWorld world(extension::kSequencerPluginURI);
    ASSERT_NE(world.plugin, nullptr);
    LV2Preset preset(world, factoryIndex("Clockwork"));
    for (const bool playing : {false, true}) {
        SCOPED_TRACE(playing ? "with the pattern playing" : "with the pattern stopped");
        SequencerLilvInstance lv2(world, kRate, 1024);
        ASSERT_TRUE(lv2.ok());
        preset.applyTo(lv2);
        lv2.play = playing ? 1.0F : 0.0F;
        std::vector<LV2MidiEvent> sent;
        for (int run = 0; run < 100; ++run) {
            const std::int64_t base = lv2.sampleTime;
            for (const std::int64_t frame : {0, 17, 17, 500, 1023}) {
                std::vector<std::uint8_t> bytes{0xB3, static_cast<std::uint8_t>(run % 100),
                                                static_cast<std::uint8_t>(frame % 128)};
                if (frame == 500) {
                    bytes = {0xF0, 0x7D, 0x01, 0x02, 0xF7}; // system exclusive, five bytes
                }
                lv2.sendMidi(frame, bytes);
                sent.push_back({base + frame, bytes});
            }
            lv2.run(1024);
        }
        std::vector<LV2MidiEvent> passed;
        std::copy_if(
            lv2.output.begin(), lv2.output.end(), std::back_inserter(passed),
            [](const LV2MidiEvent& e) { return e.bytes[0] == 0xB3 || e.bytes[0] == 0xF0; });
        EXPECT_EQ(passed, sent);
        EXPECT_TRUE(std::is_sorted(
            lv2.output.begin(), lv2.output.end(),
            [](const LV2MidiEvent& a, const LV2MidiEvent& b) { return a.frame < b.frame; }));
        const auto notes = noteOnFrames(lv2.output, 0, lv2.sampleTime);
        EXPECT_EQ(notes.empty(), !playing);
    }
}

TEST(SequencerLV2Plugin, ASmallOutputBufferDropsTheExcessAndCountsIt) {
    LilvTestWorld world(extension::kSequencerPluginURI);
    ASSERT_NE(world.plugin, nullptr);
    LV2Preset preset(world, factoryIndex("Swarm"));
    // Room for two 3-byte MIDI events (16-byte header and 8 padded bytes each) and a half.
    constexpr std::size_t kCapacity = sizeof(LV2_Atom_Sequence_Body) + 2 * 24 + 12;
    SequencerLilvInstance lv2(world, kRate, 4096, kCapacity);
    ASSERT_TRUE(lv2.ok());
    preset.applyTo(lv2);
    const auto* plugin =
        static_cast<const extension::SequencerLV2Plugin*>(lilv_instance_get_handle(lv2.instance()));
    std::size_t written = 0;
    for (int run = 0; run < 100; ++run) {
        for (std::int64_t frame = 0; frame < 4096; frame += 512) {
            lv2.sendMidi(frame, {0x90, 60, 100});
        }
        const std::size_t before = lv2.output.size();
        lv2.run(4096);
        EXPECT_LE(lv2.lastOutputBytes, kCapacity);
        EXPECT_LE(lv2.output.size() - before, 2U);
        written += lv2.output.size() - before;
    }
    EXPECT_EQ(written, 200U);
    // Each run had eight incoming events and the pattern's: all but two of them dropped.
    EXPECT_GE(plugin->droppedEvents(), 100U * 6U);
}

TEST(SequencerLV2Plugin, RunAllocatesNothing) {
    LilvTestWorld world(extension::kSequencerPluginURI);
    ASSERT_NE(world.plugin, nullptr);
    LV2Preset preset(world, factoryIndex("Swarm"));
    SequencerLilvInstance lv2(world, kRate, 256);
    ASSERT_TRUE(lv2.ok());
    preset.applyTo(lv2);
    lv2.runOnly(256);
    std::int64_t allocations = 0;
    std::uint32_t outputBytes = 0;
    for (int run = 0; run < 20 * 48000 / 256; ++run) {
        lv2.sendMidi(run % 256, {0x90, 64, 90});
        if (run % 500 == 100) {
            lv2.sendPosition(7, position(run, 0.5F, 130.0F, run % 1000 == 100 ? 1.0F : 0.0F));
        }
        const AllocationScope scope;
        lv2.runOnly(256);
        allocations += scope.count();
        outputBytes += lv2.lastOutputBytes;
    }
    EXPECT_EQ(allocations, 0);
    EXPECT_GT(outputBytes, 0U);
}

} // namespace
} // namespace wendlethorn::test
