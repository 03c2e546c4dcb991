// The MIDI input in the desktop program's render cycle: where each channel message goes, notes
// playing the built-in synth at their frames beside the pattern, keys transposing the pattern,
// program changes waiting for the main thread, all without allocating.
#include "host/core/MidiInputRouter.h"
#include "host/core/OfflinePipeline.h"
#include "presets/WendlethornFactory.h"
#include "sequencer/Scale.h"

#include "support/AllocationCounter.h"
#include "support/PitchDetect.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

using namespace wendlethorn;
using namespace wendlethorn::host;
using namespace wendlethorn::plugin;
using sequencer::TransposeMode;

namespace {

constexpr AUAudioFrameCount kBlock = 256;
constexpr double kRate = 48000.0;

// One message arriving in a cycle at a frame.
struct Arrival {
    std::int64_t cycle;
    std::int64_t offset;
    std::vector<std::uint8_t> bytes;
};

// The program's render path offline: both plug-ins wired by the driver, the router before each
// cycle as the audio engine calls it, the tap recording what the sequencer sends.
struct Program {
    std::unique_ptr<OfflinePipeline> pipeline = OfflinePipeline::create().value();
    std::shared_ptr<MidiInputRouter> router;
    std::vector<std::array<std::uint8_t, 3>> tapped;
    std::vector<float> left;
    MidiInputCycle input;

    Program() {
        tapped.reserve(20000);
        pipeline->driver().midiTap = [this](AUEventSampleTime, std::uint8_t, std::size_t n,
                                            const std::uint8_t* b) {
            if (n == 3 && tapped.size() < tapped.capacity()) {
                tapped.push_back({b[0], b[1], b[2]});
            }
            return kNoError;
        };
        EXPECT_FALSE(pipeline->prepare(kRate, kBlock).has_value());
        router = std::make_shared<MidiInputRouter>(pipeline->sequencer->kernel,
                                                   pipeline->instrument->scheduleMIDIEventBlock());
    }

    void preset(const char* name) {
        const std::size_t i = presets::WendlethornFactory::indexOf(name).value();
        pipeline->sequencer->setCurrentPreset(pipeline->sequencer->factoryPresets().at(i));
        pipeline->instrument->setCurrentPreset(pipeline->instrument->factoryPresets().at(i));
        pipeline->sequencer->setTempo(
            std::round(presets::WendlethornFactory::entries().at(i).tempo));
    }

    // Renders cycles, each preceded by the router's call with the arrivals of that cycle.
    // Returns the allocations made on this thread from the first cycle on.
    std::int64_t play(std::int64_t cycles, const std::vector<Arrival>& arrivals) {
        left.reserve(left.size() + static_cast<std::size_t>(cycles) * kBlock);
        const test::AllocationScope scope;
        for (std::int64_t c = 0; c < cycles; ++c) {
            input.clear();
            for (const Arrival& a : arrivals) {
                if (a.cycle == c) {
                    (void)input.add(a.offset, a.bytes.data(), a.bytes.size());
                }
            }
            OfflineEngine& engine = pipeline->engine();
            const RenderCycle cycle{engine.sampleTime(), kBlock, kRate};
            router->cycleStarts(cycle, input.events());
            (void)engine.render(kBlock);
            const std::span<const float> out = engine.left();
            if (left.size() + out.size() <= left.capacity()) {
                left.insert(left.end(), out.begin(), out.end());
            }
        }
        return scope.count();
    }

    [[nodiscard]] std::vector<int> noteOns() const {
        std::vector<int> notes;
        for (const auto& b : tapped) {
            if ((b[0] & 0xF0) == 0x90 && b[2] > 0) {
                notes.push_back(b[1]);
            }
        }
        return notes;
    }
};

using test::firstSound;
using test::noteHz;

[[nodiscard]] double magnitudeAt(const std::vector<float>& s, std::size_t from, std::size_t n,
                                 double hz) {
    return test::magnitudeAt(s, from, n, hz, kRate);
}

[[nodiscard]] int loudestPitchAround(const std::vector<float>& s, std::size_t from, std::size_t n,
                                     int note) {
    return test::loudestPitchAround(s, from, n, note, kRate);
}

std::vector<std::uint8_t> bytes(std::initializer_list<std::uint8_t> b) {
    return b;
}

// With an empty grid, a note on the input sounds from its own frame of the cycle it arrived
// in, at its pitch, exactly as the same note scheduled into the instrument directly does.
TEST(MidiInputRouter, ANoteOnTheInputPlaysTheSynthFromItsFrame) {
    struct Played {
        std::int64_t cycle;
        std::int64_t offset;
        std::uint8_t note;
    };
    const Played cases[] = {{4, 100, 69}, {9, 0, 57}, {2, 255, 76}};
    for (const Played& p : cases) {
        SCOPED_TRACE(testing::Message() << "note " << int{p.note} << " at +" << p.offset);
        const std::vector<Arrival> arrivals{{p.cycle, p.offset, bytes({0x90, p.note, 110})},
                                            {p.cycle + 60, p.offset, bytes({0x80, p.note, 0})}};
        Program viaInput;
        EXPECT_EQ(viaInput.play(100, arrivals), 0) << "the render path allocates nothing";

        Program scheduled;
        const AUScheduleMIDIEventBlock schedule =
            scheduled.pipeline->instrument->scheduleMIDIEventBlock();
        for (const Arrival& a : arrivals) {
            schedule(a.cycle * kBlock + a.offset, 0, a.bytes.size(), a.bytes.data());
        }
        (void)scheduled.play(100, {});
        EXPECT_EQ(viaInput.left, scheduled.left) << "the same samples as the instrument's input";

        const std::int64_t frame = p.cycle * kBlock + p.offset;
        const std::int64_t onset = firstSound(viaInput.left);
        EXPECT_GE(onset, frame) << "nothing sounds before the note's frame";
        EXPECT_LT(onset, frame + 8) << "the note sounds from its frame";
        EXPECT_EQ(
            loudestPitchAround(viaInput.left, static_cast<std::size_t>(frame) + 2048, 8192, p.note),
            p.note);
    }
}

// Where each channel message goes, as the two switches stand: the synth, the pattern's key,
// the main thread's program request, or nowhere (system messages are the clock's).
TEST(MidiInputRouter, EachChannelMessageGoesToOnePlace) {
    struct Case {
        const char* what;
        std::vector<std::uint8_t> message;
        bool transposing;
        bool programChange;
        bool toSynth;
        int keyAfter;
        int programAfter; // -1: none
    };
    const Case cases[] = {
        {"a note-on, transposition off", {0x90, 64, 100}, false, false, true, 60, -1},
        {"a note-on on the transpose channel", {0x92, 64, 100}, true, false, false, 64, -1},
        {"a note-on on another channel", {0x90, 64, 100}, true, false, true, 60, -1},
        {"a note-off on the transpose channel", {0x82, 64, 0}, true, false, true, 60, -1},
        {"a zero-velocity note-on on the transpose channel",
         {0x92, 64, 0},
         true,
         false,
         true,
         60,
         -1},
        {"All Notes Off", {0xB0, 123, 0}, true, true, true, 60, -1},
        {"another controller", {0xB5, 7, 99}, true, true, true, 60, -1},
        {"pitch bend", {0xE0, 0, 80}, true, true, true, 60, -1},
        {"a program change, switched on", {0xC4, 3}, true, true, false, 60, 3},
        {"a program change, switched off", {0xC4, 3}, true, false, false, 60, -1},
        {"the clock", {0xF8}, true, true, false, 60, -1},
        {"start", {0xFA}, true, true, false, 60, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto kernel = std::make_shared<sequencer::WendlethornSequencerKernel>();
        std::vector<std::vector<std::uint8_t>> synth;
        MidiInputRouter router(kernel, [&synth](AUEventSampleTime time, std::uint8_t, std::size_t n,
                                                const std::uint8_t* b) {
            EXPECT_EQ(time, 1000 + 17);
            synth.emplace_back(b, b + n);
        });
        kernel->transposer.setKeyChannel(2);
        kernel->transposer.setMode(static_cast<std::int64_t>(
            c.transposing ? TransposeMode::chromatic : TransposeMode::off));
        router.setProgramChangeSelectsPreset(c.programChange);
        MidiInputCycle input;
        ASSERT_TRUE(input.add(17, c.message.data(), c.message.size()));
        router.cycleStarts({1000, kBlock, kRate}, input.events());

        EXPECT_EQ(synth.size(), c.toSynth ? 1U : 0U);
        if (c.toSynth && !synth.empty()) {
            EXPECT_EQ(synth[0], c.message) << "unchanged";
        }
        EXPECT_EQ(kernel->transposer.key(), c.keyAfter);
        EXPECT_EQ(router.takeProgramRequest().value_or(-1), c.programAfter);
        EXPECT_FALSE(router.takeProgramRequest().has_value()) << "taken once";
    }
}

// The last program change received before the main thread looks is the one it gets.
TEST(MidiInputRouter, TheLastProgramChangeWins) {
    auto kernel = std::make_shared<sequencer::WendlethornSequencerKernel>();
    MidiInputRouter router(kernel, {});
    router.setProgramChangeSelectsPreset(true);
    MidiInputCycle input;
    const std::uint8_t first[] = {0xC0, 2};
    const std::uint8_t second[] = {0xC9, 7};
    (void)input.add(0, first, 2);
    (void)input.add(5, second, 2);
    router.cycleStarts({0, kBlock, kRate}, input.events());
    EXPECT_EQ(router.takeProgramRequest(), 7);
}

// A pattern playing and a key played on the input: both reach the instrument in the same
// cycles, so the output is the pattern alone plus the key's note (the voice pool has room for
// both here), and the pattern's notes are untouched by it.
TEST(MidiInputRouter, AKeyPlaysBesideThePattern) {
    constexpr std::int64_t kCycles = 48000 * 4 / kBlock;
    Program alone;
    alone.preset("Clockwork");
    alone.pipeline->sequencer->setPlaying(true);
    (void)alone.play(kCycles, {});

    Program together;
    together.preset("Clockwork");
    together.pipeline->sequencer->setPlaying(true);
    const std::vector<Arrival> key{{200, 10, bytes({0x90, 30, 127})}};
    EXPECT_EQ(together.play(kCycles, key), 0);

    EXPECT_EQ(together.tapped, alone.tapped) << "the pattern sends exactly what it sends alone";
    ASSERT_EQ(together.left.size(), alone.left.size());
    const std::size_t frame = 200 * kBlock + 10;
    for (std::size_t i = 0; i < frame; ++i) {
        ASSERT_EQ(together.left[i], alone.left[i]) << "frame " << i;
    }
    EXPECT_NE(together.left[frame + 600], alone.left[frame + 600]) << "the key sounds";
    const double keyAlone = magnitudeAt(alone.left, frame + 2048, 16384, noteHz(30));
    const double keyTogether = magnitudeAt(together.left, frame + 2048, 16384, noteHz(30));
    EXPECT_GT(keyTogether, 4.0 * keyAlone) << "the key's pitch (F#1) stands out over the pattern";
}

// The keys and the pattern share the sixteen voices: with sixteen keys held, the pattern's
// first note takes the voice of the key started first, as a seventeenth key would.
TEST(MidiInputRouter, KeysAndThePatternShareOneVoicePool) {
    Program program;
    program.preset("Clockwork");
    program.pipeline->sequencer->setPlaying(true);
    std::vector<Arrival> keys;
    for (std::uint8_t k = 0; k < 16; ++k) {
        keys.push_back({0, k, bytes({0x92, static_cast<std::uint8_t>(40 + k), 100})});
    }
    (void)program.play(1, keys);
    for (int c = 0; c < 400 && program.noteOns().empty(); ++c) {
        (void)program.play(1, {});
    }
    ASSERT_FALSE(program.noteOns().empty()) << "the pattern played a note";
    const int patternNote = program.noteOns().front();

    const auto& voices = program.pipeline->instrument->kernel->pool->voices;
    int active = 0;
    bool firstKeySounds = false;
    bool patternSounds = false;
    for (const auto& v : voices) {
        active += v.active ? 1 : 0;
        firstKeySounds = firstKeySounds || (v.active && v.channel == 2 && v.note == 40);
        patternSounds = patternSounds || (v.active && v.channel == 0 && v.note == patternNote);
    }
    EXPECT_EQ(active, 16);
    EXPECT_FALSE(firstKeySounds) << "the oldest key gave up its voice";
    EXPECT_TRUE(patternSounds);
    EXPECT_EQ(voices[0].channel, 0) << "voice 0, the first key's, plays the pattern's note";
    EXPECT_EQ(voices[0].note, patternNote);
}

// The scale fill's scale pitches from 0 to 127 with the root given, ascending.
[[nodiscard]] std::vector<int> scalePitches(std::size_t scaleIndex, int root) {
    std::vector<int> pitches;
    for (int octave = -1; octave <= 11; ++octave) {
        for (const std::int64_t step : sequencer::scales()[scaleIndex].intervals) {
            const int p = root + octave * 12 + static_cast<int>(step);
            if (p >= 0 && p <= 127) {
                pitches.push_back(p);
            }
        }
    }
    std::sort(pitches.begin(), pitches.end());
    pitches.erase(std::unique(pitches.begin(), pitches.end()), pitches.end());
    return pitches;
}

[[nodiscard]] std::size_t indexOfScale(const std::string& name) {
    const auto all = sequencer::scales();
    for (std::size_t i = 0; i < all.size(); ++i) {
        if (all[i].name == name) {
            return i;
        }
    }
    ADD_FAILURE() << "no scale " << name;
    return 0;
}

// A key on the transpose channel, arriving before the pattern starts, moves every note the
// pattern sends: chromatically by the key's distance from middle C (clamped to 0-127), or by
// the key's degrees in the chosen scale. The times and the rest of the pattern stay as they
// are, and the key itself does not sound.
TEST(MidiInputRouter, AKeyOnTheTransposeChannelMovesEveryNoteOfThePattern) {
    struct Case {
        const char* scale; // the grid is filled with it; in-scale cases transpose in it
        int root;
        TransposeMode mode;
        std::uint8_t key;
        int chromaticShift; // chromatic cases
        int degrees;        // in-scale cases
    };
    const Case cases[] = {
        {"Major", 0, TransposeMode::chromatic, 72, 12, 0},
        {"Major", 0, TransposeMode::chromatic, 48, -12, 0},
        {"Major", 0, TransposeMode::chromatic, 127, 67, 0},
        {"Major", 0, TransposeMode::chromatic, 0, -60, 0},
        {"Major", 0, TransposeMode::inScale, 64, 0, 2},
        {"Minor Pentatonic", 9, TransposeMode::inScale, 64, 0, 2},
        {"Major Arpeggio", 5, TransposeMode::inScale, 69, 0, 2},
    };
    constexpr std::int64_t kCycles = 48000 * 6 / kBlock;
    constexpr std::uint8_t kTransposeChannel = 5; // 1-16
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.scale << ", key " << int{c.key});
        const std::size_t scale = indexOfScale(c.scale);
        const auto fill = [&](Program& p) {
            p.preset("Clockwork");
            p.pipeline->sequencer->fillScale(static_cast<std::int64_t>(scale), c.root, 3, 1);
            p.pipeline->sequencer->setPlaying(true);
        };
        Program plain;
        fill(plain);
        (void)plain.play(kCycles, {});

        Program steered;
        fill(steered);
        steered.pipeline->sequencer->setTransposeChannel(kTransposeChannel);
        steered.pipeline->sequencer->setTransposeScale(static_cast<std::int64_t>(scale), c.root);
        steered.pipeline->sequencer->setTransposeMode(static_cast<std::int64_t>(c.mode));
        const std::uint8_t status = 0x90 | (kTransposeChannel - 1);
        EXPECT_EQ(steered.play(kCycles, {{0, 0, bytes({status, c.key, 100})}}), 0);

        const std::vector<int> before = plain.noteOns();
        const std::vector<int> after = steered.noteOns();
        ASSERT_GT(before.size(), 20U);
        ASSERT_EQ(after.size(), before.size());
        const std::vector<int> pitches = scalePitches(scale, c.root);
        for (std::size_t i = 0; i < before.size(); ++i) {
            int expected = std::clamp(before[i] + c.chromaticShift, 0, 127);
            if (c.mode == TransposeMode::inScale) {
                const auto at = std::find(pitches.begin(), pitches.end(), before[i]);
                ASSERT_NE(at, pitches.end()) << before[i] << " is a note of the scale fill";
                const auto moved = static_cast<std::size_t>(at - pitches.begin()) + 2;
                expected = moved < pitches.size() ? pitches[moved] : 127;
            }
            ASSERT_EQ(after[i], expected) << "note-on " << i << " (was " << before[i] << ")";
        }
    }
}

} // namespace
