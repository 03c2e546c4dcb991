// The sequencer bundle's MIDI ports loaded through lilv, as a host loads it: the output
// channel, a note-off before every retrigger on the MIDI output, and the transposition of the
// pattern by keys arriving on the event input (chromatic and in scale, off as if absent).
#include "SequencerLilvTestHost.h"

#include "extension/SequencerStateCodec.h"
#include "sequencer/PatternTransposer.h"
#include "sequencer/Scale.h"
#include "sequencer/Tempo.h"
#include "sequencer/WendlethornSequencerAudioUnit.h"

#include <gtest/gtest.h>

#include <lv2/atom/atom.h>

#include <array>
#include <functional>
#include <map>

namespace wendlethorn::test {
namespace {

// Plays grids on new plug-in instances, records the MIDI they send and compares whole recordings
// with one another. The comparisons go event by event, so they rely on the same grid and ports
// giving the same events at the same frames each time. For the transposition tests, filledGrid
// builds a state whose pitches are known by scale degree, playGrid plays it with or without a key,
// and the recording without a key is the reference. Playback ends with the play port off and one
// more block, so that held notes can be released before balanced looks for any left over.
constexpr double kRate = 48000.0;
constexpr std::uint32_t kBlock = 256;

// This and endsANote share out the note messages between them: a note-on with velocity 0 counts as
// an end, never as a start.
bool startsANote(const LV2MidiEvent& e) {
    return e.bytes.size() == 3 && (e.bytes[0] & 0xF0) == 0x90 && e.bytes[2] > 0;
}
bool endsANote(const LV2MidiEvent& e) {
    return e.bytes.size() == 3 &&
           ((e.bytes[0] & 0xF0) == 0x80 || ((e.bytes[0] & 0xF0) == 0x90 && e.bytes[2] == 0));
}

// Runs `frames` frames in blocks.
void runFor(SequencerLilvInstance& lv2, std::int64_t frames) {
    // The last block is cut to what remains: 600 frames run as 256, 256 and 88.
    for (std::int64_t done = 0; done < frames; done += kBlock) {
        lv2.run(static_cast<std::uint32_t>(std::min<std::int64_t>(kBlock, frames - done)));
    }
}

// Per channel and pitch: no note-on while the pitch sounds, and every note ended at the end.
testing::AssertionResult balanced(const std::vector<LV2MidiEvent>& events) {
    // Follows the list in order, so at equal frames the note-off has to stand before the note-on
    // of the same pitch. A note-off for a pitch that is not sounding is accepted.
    std::map<std::pair<int, int>, bool> sounding;
    for (std::size_t i = 0; i < events.size(); ++i) {
        const LV2MidiEvent& e = events[i];
        const std::pair<int, int> key{e.bytes[0] & 0x0F, e.bytes[1]};
        if (startsANote(e)) {
            if (sounding[key]) {
                return testing::AssertionFailure()
                       << "event " << i << " at " << e.frame << ": pitch " << key.second
                       << " is already sounding";
            }
            sounding[key] = true;
        } else if (endsANote(e)) {
            sounding[key] = false;
        }
    }
    // A key stays in the map after its note has ended, so it is the flag that tells whether it
    // still sounds.
    for (const auto& [key, on] : sounding) {
        if (on) {
            return testing::AssertionFailure() << "pitch " << key.second << " left sounding";
        }
    }
    return testing::AssertionSuccess();
}

// A factory preset's grid on the instance, at the preset's tempo, played for `seconds` and
// stopped.
std::vector<LV2MidiEvent> playPreset(LilvTestWorld& world, const presets::Entry& entry,
                                     double seconds,
                                     const std::function<void(SequencerLilvInstance&)>& setUp) {
    SequencerLilvInstance lv2(world, kRate, static_cast<std::int32_t>(kBlock));
    // An expectation and not an assertion, because the fatal kind cannot be used in a function
    // that returns a value.
    EXPECT_TRUE(lv2.ok());
    // An entry without a sequencer half ("Default") plays the cleared grid the instance has.
    if (const auto text = extension::encodeSequencerState(entry.sequencerState)) {
        lv2.restoreProperty(std::pair{world.urids.map(LV2_ATOM__String), *text});
    }
    lv2.tempo = static_cast<float>(sequencer::clampedTempo(entry.tempo));
    // The caller's changes come after the restore and the tempo and before the first run, so they
    // hold from the first frame and override both.
    setUp(lv2);
    runFor(lv2, static_cast<std::int64_t>(seconds * kRate));
    // Switching play off takes effect only in a run. This last block gives the plug-in the chance
    // to send the note-offs that balanced asks for.
    lv2.play = 0.0F;
    runFor(lv2, kBlock);
    return lv2.output;
}

TEST(SequencerLV2MidiPorts, EveryFactoryPresetGivesEachNoteOnItsOwnNoteOff) {
    LilvTestWorld world(extension::kSequencerPluginURI);
    ASSERT_NE(world.plugin, nullptr) << "bundle not found in " << WENDLETHORN_LV2_DIR;
    // Counts the places where a note-off is followed directly by a note-on of the same pitch at
    // the same frame. If there were none, balanced would have passed without meeting the case this
    // test is about.
    std::size_t retriggered = 0;
    for (const presets::Entry& entry : factoryEntries()) {
        SCOPED_TRACE(entry.name);
        const std::vector<LV2MidiEvent> out =
            playPreset(world, entry, 120.0, [](SequencerLilvInstance&) {});
        EXPECT_TRUE(balanced(out));
        for (std::size_t i = 1; i < out.size(); ++i) {
            retriggered += startsANote(out[i]) && endsANote(out[i - 1]) &&
                                   out[i - 1].frame == out[i].frame &&
                                   out[i - 1].bytes[1] == out[i].bytes[1]
                               ? 1
                               : 0;
        }
    }
    EXPECT_GT(retriggered, 0U) << "some preset retriggers a note";
}

TEST(SequencerLV2MidiPorts, TheOutputChannelPortSetsTheChannelOfEveryNote) {
    LilvTestWorld world(extension::kSequencerPluginURI);
    ASSERT_NE(world.plugin, nullptr);
    const presets::Entry& entry = factoryEntries().at(factoryEntries().size() - 1);
    // The reference is played with the channel port left as the instance has it, which gives
    // channel 1, status nibble 0.
    const std::vector<LV2MidiEvent> channelOne =
        playPreset(world, entry, 20.0, [](SequencerLilvInstance&) {});
    ASSERT_GT(channelOne.size(), 20U);
    // The port counts channels from 1 and the status byte from 0: port 7 gives nibble 6, and port
    // 16 gives 15, the highest.
    for (const float port : {7.0F, 16.0F}) {
        const std::vector<LV2MidiEvent> chosen = playPreset(
            world, entry, 20.0, [port](SequencerLilvInstance& lv2) { lv2.outputChannel = port; });
        ASSERT_EQ(chosen.size(), channelOne.size());
        for (std::size_t i = 0; i < chosen.size(); ++i) {
            EXPECT_EQ(chosen[i].bytes[0] & 0x0F, static_cast<int>(port) - 1) << "event " << i;
            // With the channel nibble cleared the event must equal the reference in frame and
            // bytes, so the port changes nothing but the channel.
            LV2MidiEvent same = chosen[i];
            same.bytes[0] = static_cast<std::uint8_t>(same.bytes[0] & 0xF0);
            ASSERT_EQ(same, channelOne[i]) << "event " << i;
        }
    }
    // A value out of range keeps channel 1.
    const std::vector<LV2MidiEvent> wrong = playPreset(
        world, entry, 20.0, [](SequencerLilvInstance& lv2) { lv2.outputChannel = 40.0F; });
    EXPECT_EQ(wrong, channelOne);
}

// The index in the table is the number that fillScale and the transpose scale port take. An
// unknown name fails the test but still returns an index, so the caller runs on.
std::int64_t scaleIndex(const char* name) {
    const auto table = sequencer::scales();
    for (std::size_t i = 0; i < table.size(); ++i) {
        if (table[i].name == name) {
            return static_cast<std::int64_t>(i);
        }
    }
    ADD_FAILURE() << "no scale " << name;
    return 0;
}

// A grid filled with a scale climbing to the north-east (degree row + col), every node with a
// degree up to 12 switched on, three spawners (rows 0 and 2 to the east, column 3 to the
// north); and the fill's pitch of each degree.
struct FilledGrid {
    std::string state;
    std::map<std::int64_t, int> pitchOfDegree;
};

// Works on a unit of its own, outside the plug-in, and hands over only the encoded state, which
// playGrid then restores through the state interface.
FilledGrid filledGrid(std::int64_t scale, std::int64_t root, std::int64_t octave) {
    auto unit = sequencer::WendlethornSequencerAudioUnit::create().value();
    sequencer::WendlethornSequencerKernel& k = *unit->kernel;
    FilledGrid grid;
    k.fillScale(scale, root, octave, 1);
    std::vector<sequencer::NodeCoord> on, all;
    for (std::int64_t row = 0; row < sequencer::kGridSide; ++row) {
        for (std::int64_t col = 0; col < sequencer::kGridSide; ++col) {
            all.push_back({row, col});
            if (row + col <= 12) {
                on.push_back({row, col});
                // Nodes with the same row + col have the same degree and so the same pitch. Degree
                // 3, for example, is written by (0, 3), (1, 2), (2, 1) and (3, 0), each time with
                // the same note.
                grid.pitchOfDegree[row + col] = k.nodeInfo(row, col).note;
            }
        }
    }
    k.setEnabled(true, on);
    // Has to come before the spawners are set: it puts every node at frequency 0, so that only the
    // three chosen below spawn. The other way round it would wipe them out.
    k.setSpawnFrequency(0, all);
    const auto spawner = [&k](std::int64_t row, std::int64_t col, std::int64_t direction) {
        // The span views this one local coordinate, so it is good only for the two calls below.
        const sequencer::NodeCoord n{row, col};
        k.setSpawnFrequency(2, std::span(&n, 1)); // every bar
        k.setSpawnDirection(direction, std::span(&n, 1));
    };
    spawner(0, 0, 2);
    spawner(2, 0, 2);
    spawner(0, 3, 0);
    grid.state = extension::encodeSequencerState(unit->fullState()).value_or("");
    return grid;
}

// The note-ons of a run (frame, channel and velocity, and pitch).
std::vector<LV2MidiEvent> noteOns(const std::vector<LV2MidiEvent>& events) {
    std::vector<LV2MidiEvent> out;
    // The order of the recording is kept, so note-on i of one run can be set against note-on i of
    // another.
    std::copy_if(events.begin(), events.end(), std::back_inserter(out), startsANote);
    return out;
}

// One transposition to check. Scale, root and octave fill the grid, and scale and root also go to
// the transpose ports. The key is the MIDI note sent in, measured from middle C: 72 is 12
// semitones above 60.
struct TransposeCase {
    const char* label;
    const char* scale;
    std::int64_t root;
    std::int64_t octave;
    sequencer::TransposeMode mode;
    std::uint8_t key;
    // The pitch a note of degree k and pitch p should leave with.
    std::function<int(std::int64_t k, int p, const FilledGrid&)> expected;
};

// Plays the grid for 12 s with the transpose ports set; `key` (if any) arrives on channel 3 at
// the first frame, and the transpose channel is 3.
std::vector<LV2MidiEvent> playGrid(LilvTestWorld& world, const FilledGrid& grid,
                                   sequencer::TransposeMode mode, std::int64_t scale,
                                   std::int64_t root, std::optional<std::uint8_t> key) {
    SequencerLilvInstance lv2(world, kRate, static_cast<std::int32_t>(kBlock));
    EXPECT_TRUE(lv2.ok());
    lv2.restoreProperty(std::pair{world.urids.map(LV2_ATOM__String), grid.state});
    // The port takes the number of the enumerator.
    lv2.transpose = static_cast<float>(static_cast<int>(mode));
    lv2.transposeChannel = 3.0F;
    lv2.transposeScale = static_cast<float>(scale);
    lv2.transposeRoot = static_cast<float>(root);
    if (key) {
        // Status 0x92 is a note-on on channel 3. It arrives at frame 0, so the first note of the
        // pattern is already moved, and no note-off follows, so the key stays held throughout.
        lv2.sendMidi(0, {0x92, *key, 100});
    }
    runFor(lv2, static_cast<std::int64_t>(12 * kRate));
    lv2.play = 0.0F;
    runFor(lv2, kBlock);
    // Without the key passed through.
    std::vector<LV2MidiEvent> out;
    // The pattern plays on channel 1, so dropping nibble 2 removes only the key. Left in, it would
    // shift the indices against the recording without a key and, never being ended, fail balanced.
    std::copy_if(lv2.output.begin(), lv2.output.end(), std::back_inserter(out),
                 [](const LV2MidiEvent& e) { return (e.bytes[0] & 0x0F) != 2; });
    return out;
}

TEST(SequencerLV2MidiPorts, AKeyOnTheEventInputTransposesThePatternChromaticallyOrInScale) {
    LilvTestWorld world(extension::kSequencerPluginURI);
    ASSERT_NE(world.plugin, nullptr);
    using sequencer::TransposeMode;
    // The in-scale keys all lie two scale notes above middle C: C, D, E in C major and in A minor
    // pentatonic, and C, F, A in the F major arpeggio. Degrees 11 and 12 have no degree two above
    // them in the map, and -1 marks them as having no known pitch.
    const auto twoDegreesUp = [](std::int64_t k, int, const FilledGrid& g) {
        return g.pitchOfDegree.count(k + 2) != 0 ? g.pitchOfDegree.at(k + 2) : -1;
    };
    // Clamped to the MIDI range: 120 + 12 gives 127, and 5 - 12 gives 0.
    const auto semitones = [](int n) {
        return [n](std::int64_t, int p, const FilledGrid&) { return std::clamp(p + n, 0, 127); };
    };
    const TransposeCase cases[] = {
        {"chromatic, an octave up", "Major", 0, 4, TransposeMode::chromatic, 72, semitones(12)},
        {"chromatic, an octave down", "Major", 0, 4, TransposeMode::chromatic, 48, semitones(-12)},
        {"chromatic, clamped at 127", "Chromatic", 0, 8, TransposeMode::chromatic, 72,
         semitones(12)},
        {"chromatic, clamped at 0", "Major", 0, -1, TransposeMode::chromatic, 48, semitones(-12)},
        {"C major, key E", "Major", 0, 3, TransposeMode::inScale, 64, twoDegreesUp},
        {"A minor pentatonic, key E", "Minor Pentatonic", 9, 2, TransposeMode::inScale, 64,
         twoDegreesUp},
        {"F major arpeggio, key A", "Major Arpeggio", 5, 3, TransposeMode::inScale, 69,
         twoDegreesUp},
    };
    for (const TransposeCase& c : cases) {
        SCOPED_TRACE(c.label);
        const FilledGrid grid = filledGrid(scaleIndex(c.scale), c.root, c.octave);
        // The way back from a recorded pitch to its degree, which the in-scale expectation needs.
        // The chromatic ones use the pitch alone.
        std::map<int, std::int64_t> degreeOfPitch;
        for (const auto& [k, p] : grid.pitchOfDegree) {
            degreeOfPitch[p] = k;
        }
        const std::vector<LV2MidiEvent> plain = noteOns(
            playGrid(world, grid, TransposeMode::off, scaleIndex(c.scale), c.root, std::nullopt));
        const std::vector<LV2MidiEvent> moved =
            playGrid(world, grid, c.mode, scaleIndex(c.scale), c.root, std::uint8_t{c.key});
        // Clamping can bring different pitches together, 116 and 118 both ending at 127 after an
        // octave up, so the moved notes need their own check that none starts while its pitch
        // sounds.
        EXPECT_TRUE(balanced(moved));
        const std::vector<LV2MidiEvent> movedOns = noteOns(moved);
        ASSERT_GT(plain.size(), 20U);
        // Transposing must neither add nor drop a note. The comparison by index below depends on
        // it.
        ASSERT_EQ(movedOns.size(), plain.size());
        std::size_t checked = 0;
        for (std::size_t i = 0; i < plain.size(); ++i) {
            const int pitch = plain[i].bytes[1];
            // Must come before the lookup below, which would quietly insert degree 0 for a pitch
            // the grid does not have.
            ASSERT_EQ(degreeOfPitch.count(pitch), 1U) << "pitch " << pitch;
            const int want = c.expected(degreeOfPitch[pitch], pitch, grid);
            EXPECT_EQ(movedOns[i].frame, plain[i].frame) << "note-on " << i;
            if (want >= 0) {
                EXPECT_EQ(movedOns[i].bytes[1], want) << "note-on " << i << ", pitch " << pitch;
                ++checked;
            }
        }
        // Notes without a known target are compared by frame only, so this makes sure that more
        // than half had their pitch checked as well.
        EXPECT_GT(checked, plain.size() / 2);
    }
}

// With the transpose port off, keys on the event input leave the pattern's output exactly as
// it is without them; a key of middle C with the port on leaves it as it is too.
TEST(SequencerLV2MidiPorts, WithTranspositionOffKeysChangeNothing) {
    LilvTestWorld world(extension::kSequencerPluginURI);
    ASSERT_NE(world.plugin, nullptr);
    using sequencer::TransposeMode;
    const FilledGrid grid = filledGrid(scaleIndex("Dorian"), 2, 3);
    const std::vector<LV2MidiEvent> plain =
        playGrid(world, grid, TransposeMode::off, 0, 0, std::nullopt);
    ASSERT_GT(plain.size(), 40U);
    // Compares the complete recordings, note-offs included, so a key that merely changed a note's
    // length would also show.
    EXPECT_EQ(playGrid(world, grid, TransposeMode::off, 0, 0, std::uint8_t{67}), plain);
    // Middle C is the key that stands for no shift, 60 - 60 = 0, and C belongs to D Dorian, so the
    // in-scale mode has to leave each pitch where it is too.
    EXPECT_EQ(
        playGrid(world, grid, TransposeMode::inScale, scaleIndex("Dorian"), 2, std::uint8_t{60}),
        plain);
    EXPECT_EQ(playGrid(world, grid, TransposeMode::chromatic, 0, 0, std::uint8_t{60}), plain);
}

// A key arriving mid-run transposes the notes from its frame on; the notes before it keep the
// key before.
TEST(SequencerLV2MidiPorts, AKeyTakesEffectFromItsFrame) {
    LilvTestWorld world(extension::kSequencerPluginURI);
    ASSERT_NE(world.plugin, nullptr);
    const FilledGrid grid = filledGrid(scaleIndex("Major"), 0, 4);
    // Much longer than the blocks of the other tests, so that a key can fall well inside a run
    // with pattern notes on both sides of it.
    constexpr std::uint32_t kRunFrames = 4096;
    const auto run = [&](std::optional<std::int64_t> keyAt) {
        SequencerLilvInstance lv2(world, kRate, static_cast<std::int32_t>(kRunFrames));
        EXPECT_TRUE(lv2.ok());
        lv2.restoreProperty(std::pair{world.urids.map(LV2_ATOM__String), grid.state});
        lv2.transpose = 1.0F;
        lv2.transposeChannel = 2.0F;
        for (std::int64_t done = 0; done < static_cast<std::int64_t>(8 * kRate);
             done += kRunFrames) {
            // Finds the run that holds the key and turns its frame into an offset in that run:
            // frame 10,000 falls in the run starting at 8,192, at offset 1,808.
            if (keyAt && *keyAt >= done && *keyAt < done + kRunFrames) {
                lv2.sendMidi(*keyAt - done, {0x91, 72, 100});
            }
            lv2.run(kRunFrames);
        }
        std::vector<LV2MidiEvent> pattern;
        for (const LV2MidiEvent& e : noteOns(lv2.output)) {
            // Leaves out the key itself, which is sent on channel 2 and so has nibble 1.
            if ((e.bytes[0] & 0x0F) == 0) {
                pattern.push_back(e);
            }
        }
        return pattern;
    };
    const std::vector<LV2MidiEvent> plain = run(std::nullopt);
    ASSERT_GT(plain.size(), 10U);
    // Taken from the run without a key, so the key lands exactly on a note-on of the pattern. That
    // note must already be moved, which tests the boundary itself.
    const std::int64_t keyFrame = plain[plain.size() / 2].frame;
    // At the first frame of a run, a plug-in that applied keys to whole runs would pass as well.
    ASSERT_NE(keyFrame % kRunFrames, 0) << "the key should fall inside a run";
    const std::vector<LV2MidiEvent> moved = run(keyFrame);
    ASSERT_EQ(moved.size(), plain.size());
    std::size_t before = 0, after = 0;
    for (std::size_t i = 0; i < moved.size(); ++i) {
        ASSERT_EQ(moved[i].frame, plain[i].frame);
        const int shift = moved[i].bytes[1] - plain[i].bytes[1];
        // Key 72 is an octave above middle C, hence 12. A note at keyFrame itself belongs to the
        // moved ones.
        EXPECT_EQ(shift, plain[i].frame < keyFrame ? 0 : 12) << "note-on at " << plain[i].frame;
        (plain[i].frame < keyFrame ? before : after) += 1;
    }
    // Both sides need at least one note, or half of the rule would have gone untested.
    EXPECT_GT(before, 0U);
    EXPECT_GT(after, 0U);
}

} // namespace
} // namespace wendlethorn::test
