// The engine's MIDI output channel and the transposition of its notes by a key from a MIDI
// input: tables of chromatic and in-scale moves, the grid left as it is, and the output with
// transposition off exactly as without it.
#include "BusyPattern.h"
#include "SequencerHarness.h"

#include "sequencer/PatternTransposer.h"
#include "sequencer/Scale.h"
#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <array>
#include <map>

namespace wendlethorn::sequencer::test {
namespace {

constexpr std::int64_t kGate = 1000;
constexpr std::uint8_t kMiddleC = 60;

std::size_t scaleIndex(const char* name) {
    const auto table = scales();
    for (std::size_t i = 0; i < table.size(); ++i) {
        if (table[i].name == name) {
            return i;
        }
    }
    ADD_FAILURE() << "no scale " << name;
    return 0;
}

ScaleSteps stepsOf(const char* name) {
    ScaleSteps steps;
    for (const std::int64_t interval : scales()[scaleIndex(name)].intervals) {
        steps.intervals[steps.count++] = static_cast<std::int8_t>(interval);
    }
    return steps;
}

// Plays a key on the input's channel (0-15).
void pressKey(WendlethornSequencerKernel& k, std::uint8_t key, std::uint8_t channel = 0) {
    const std::array<std::uint8_t, 3> noteOn{static_cast<std::uint8_t>(0x90 | channel), key, 90};
    EXPECT_TRUE(k.transposer.takeMidi(noteOn.data(), noteOn.size()));
}

// The note-on pitch the engine sends when it fires the node.
int firedPitch(SequencerHarness& h, std::int64_t row, std::int64_t col) {
    h.events.clear();
    h.kernel->nodeFiredAt.fill(-1);
    h.kernel->fireNode(row, col, 0, kGate);
    h.kernel->allNotesOff(0);
    for (const MidiEvent& e : h.events) {
        if ((e.status & 0xF0) == 0x90) {
            return e.data1;
        }
    }
    ADD_FAILURE() << "node (" << row << ", " << col << ") sent no note-on";
    return -1;
}

struct ChromaticCase {
    std::uint8_t note;
    std::uint8_t key;
    std::uint8_t expected;
};

TEST(Transposition, ChromaticMovesByTheKeysDistanceFromMiddleCAndClamps) {
    const ChromaticCase cases[] = {
        {64, 72, 76},   // an octave up
        {64, 48, 52},   // an octave down
        {64, 60, 64},   // middle C: no move
        {64, 61, 65},   // a semitone
        {120, 72, 127}, // clamped at the top
        {127, 72, 127}, //
        {5, 48, 0},     // clamped at the bottom
        {12, 48, 0},    //
        {13, 48, 1},    //
        {1, 127, 68},   // the highest key
        {100, 0, 40},   // the lowest key
    };
    const ScaleSteps none;
    for (const ChromaticCase& c : cases) {
        EXPECT_EQ(transposedNote(c.note, c.key, TransposeMode::chromatic, none, 0), c.expected)
            << "note " << int(c.note) << ", key " << int(c.key);
    }
}

struct InScaleCase {
    const char* scale;
    std::int64_t root;
    std::uint8_t key;
    std::uint8_t note;
    std::uint8_t expected;
};

TEST(Transposition, InScaleMovesEveryNoteByTheKeysDegreesWithinTheScale) {
    const InScaleCase cases[] = {
        // C major, key E: two degrees up.
        {"Major", 0, 64, 60, 64},
        {"Major", 0, 64, 62, 65},
        {"Major", 0, 64, 71, 74},
        {"Major", 0, 64, 48, 52},
        {"Major", 0, 64, 61, 65},   // C sharp, off the scale: C's move plus its semitone
        {"Major", 0, 63, 62, 64},   // key E flat, off the scale: as D, one degree up
        {"Major", 0, 59, 64, 62},   // key B below: one degree down
        {"Major", 0, 48, 64, 52},   // key C an octave down: seven degrees down
        {"Major", 0, 64, 125, 127}, // F9 up two degrees is A9 (129): clamped
        {"Major", 0, 57, 1, 0},     // key A below, two degrees down: clamped at 0
        // A minor pentatonic (A C D E G), key E: two degrees up (C, D, E).
        {"Minor Pentatonic", 9, 64, 57, 62},
        {"Minor Pentatonic", 9, 64, 60, 64},
        {"Minor Pentatonic", 9, 64, 67, 72},
        {"Minor Pentatonic", 9, 64, 45, 50},
        {"Minor Pentatonic", 9, 57, 60, 57}, // key A below: one degree down
        {"Minor Pentatonic", 9, 55, 64, 60}, // key G below: two degrees down
        // F major arpeggio (F A C), key A above middle C: two degrees up (F, A).
        {"Major Arpeggio", 5, 69, 60, 69},
        {"Major Arpeggio", 5, 69, 65, 72},
        {"Major Arpeggio", 5, 69, 69, 77},
        {"Major Arpeggio", 5, 69, 41, 48},
        {"Major Arpeggio", 5, 69, 62, 71}, // D, off the arpeggio: C's move plus two semitones
        {"Major Arpeggio", 5, 60, 62, 62}, // middle C: nothing moves
    };
    for (const InScaleCase& c : cases) {
        EXPECT_EQ(transposedNote(c.note, c.key, TransposeMode::inScale, stepsOf(c.scale), c.root),
                  c.expected)
            << c.scale << " from " << c.root << ", key " << int(c.key) << ", note " << int(c.note);
    }
}

struct FillCase {
    const char* scale;
    std::int64_t root;
    std::int64_t octave;
    std::uint8_t keyTwoDegreesUp;
};

// The grid filled with a scale climbing to the north-east (degree row + col, 0-14): with the
// key two degrees above middle C, every node fires the pitch the fill gave degree k + 2, and
// the grid keeps its notes.
TEST(Transposition, AKeyTwoDegreesUpMovesEveryFilledNoteTwoDegrees) {
    const FillCase cases[] = {
        {"Major", 0, 3, 64},
        {"Minor Pentatonic", 9, 2, 64},
        {"Major Arpeggio", 5, 3, 69},
    };
    for (const FillCase& c : cases) {
        SCOPED_TRACE(c.scale);
        SequencerHarness h;
        WendlethornSequencerKernel& k = *h.kernel;
        const auto index = static_cast<std::int64_t>(scaleIndex(c.scale));
        k.fillScale(index, c.root, c.octave, 1);
        std::vector<NodeCoord> all;
        for (std::int64_t row = 0; row < kGridSide; ++row) {
            for (std::int64_t col = 0; col < kGridSide; ++col) {
                all.push_back({row, col});
            }
        }
        k.setEnabled(true, all);
        std::map<std::int64_t, int> pitchOfDegree;
        for (const NodeCoord& n : all) {
            pitchOfDegree[n.row + n.col] = k.nodeInfo(n.row, n.col).note;
        }
        const plugin::StateDictionary before = k.stateDictionary();

        k.transposer.setScale(index, c.root);
        k.transposer.setMode(static_cast<std::int64_t>(TransposeMode::inScale));
        pressKey(k, c.keyTwoDegreesUp);
        for (const NodeCoord& n : all) {
            const std::int64_t degree = n.row + n.col;
            if (degree + 2 <= 14) {
                EXPECT_EQ(firedPitch(h, n.row, n.col), pitchOfDegree[degree + 2])
                    << "node (" << n.row << ", " << n.col << ")";
            }
        }
        EXPECT_EQ(k.stateDictionary(), before) << "the grid is not changed";

        // Chromatic, an octave up, on the same grid.
        k.transposer.setMode(static_cast<std::int64_t>(TransposeMode::chromatic));
        pressKey(k, kMiddleC + 12);
        EXPECT_EQ(firedPitch(h, 0, 0), std::min(pitchOfDegree[0] + 12, 127));
    }
}

TEST(Transposition, OnlyANoteOnOfTheChosenChannelSetsTheKey) {
    PatternTransposer t;
    t.setKeyChannel(3);
    const std::array<std::uint8_t, 3> otherChannel{0x90, 70, 100};
    const std::array<std::uint8_t, 3> noteOff{0x83, 71, 0};
    const std::array<std::uint8_t, 3> zeroVelocity{0x93, 72, 0};
    const std::array<std::uint8_t, 3> controller{0xB3, 1, 64};
    const std::array<std::uint8_t, 3> key{0x93, 65, 1};
    EXPECT_FALSE(t.takeMidi(otherChannel.data(), 3));
    EXPECT_FALSE(t.takeMidi(noteOff.data(), 3));
    EXPECT_FALSE(t.takeMidi(zeroVelocity.data(), 3));
    EXPECT_FALSE(t.takeMidi(controller.data(), 3));
    EXPECT_FALSE(t.takeMidi(key.data(), 2));
    EXPECT_FALSE(t.takeMidi(nullptr, 3));
    EXPECT_EQ(t.key(), kMiddleC);
    EXPECT_TRUE(t.takeMidi(key.data(), 3));
    EXPECT_EQ(t.key(), 65);
    EXPECT_FALSE(t.takeMidi(noteOff.data(), 3));
    EXPECT_EQ(t.key(), 65) << "the last key pressed stays after its release";

    // Out-of-range settings change nothing.
    t.setMode(3);
    t.setMode(-1);
    EXPECT_EQ(t.mode(), TransposeMode::off);
    t.setScale(2, 9);
    t.setScale(15, 0);
    t.setScale(0, 12);
    EXPECT_EQ(t.scaleIndex(), 2);
    EXPECT_EQ(t.root(), 9);
    t.setKeyChannel(16);
    EXPECT_EQ(t.keyChannel(), 3);
}

// Runs the busy pattern for 40 seconds at 44.1 kHz, with `setUp` applied first.
template <typename SetUp> std::vector<MidiEvent> busyRun(SetUp&& setUp) {
    SequencerHarness h;
    const plugin::StateDictionary state = busyPatternState();
    h.kernel->applyState(&state);
    setUp(*h.kernel);
    h.render(44100 * 40, 512);
    h.kernel->setPlaying(false);
    h.render(512);
    return h.events;
}

TEST(Transposition, OffTheOutputIsExactlyAsWithoutATransposer) {
    const std::vector<MidiEvent> plain = busyRun([](WendlethornSequencerKernel&) {});
    ASSERT_GT(plain.size(), 200U);
    // Keys, a scale and a channel given, but the mode off.
    const std::vector<MidiEvent> off = busyRun([](WendlethornSequencerKernel& k) {
        k.transposer.setScale(3, 9);
        k.transposer.setKeyChannel(0);
        pressKey(k, 67);
    });
    EXPECT_EQ(off, plain);
}

TEST(Transposition, TransposingWhilePlayingKeepsNotesBalancedAndAllocatesNothing) {
    SequencerHarness h;
    const plugin::StateDictionary state = busyPatternState();
    h.kernel->applyState(&state);
    h.kernel->transposer.setScale(3, 9);
    h.kernel->transposer.setMode(static_cast<std::int64_t>(TransposeMode::inScale));
    const std::uint8_t keys[] = {64, 55, 72, 60, 41, 90};
    std::int64_t allocations = 0;
    for (const std::uint8_t key : keys) {
        pressKey(*h.kernel, key);
        wendlethorn::test::AllocationScope scope;
        h.render(44100 * 3, 256);
        allocations += scope.count();
    }
    h.kernel->setPlaying(false);
    h.render(256);
    EXPECT_EQ(allocations, 0);
    // Each note ends with the pitch it began with, whatever key came in between.
    std::map<int, int> sounding;
    for (const MidiEvent& e : h.events) {
        if (e.isNoteOn()) {
            sounding[e.data1] = 1;
        } else if (e.isNoteOff()) {
            EXPECT_EQ(sounding[e.data1], 1) << "a note-off for a note not sounding: " << e;
            sounding[e.data1] = 0;
        }
    }
    for (const auto& [pitch, on] : sounding) {
        EXPECT_EQ(on, 0) << "pitch " << pitch << " left sounding";
    }
}

// Every note-on, note-off (the ones that end notes, cut them or end them at the stop) leaves
// on the chosen channel; apart from the channel the output is the same as on channel 1.
TEST(OutputChannel, EveryMessageLeavesOnTheChosenChannel) {
    const std::vector<MidiEvent> channelOne = busyRun([](WendlethornSequencerKernel&) {});
    for (const std::int64_t channel : {2, 10, 16}) {
        SCOPED_TRACE(channel);
        const std::vector<MidiEvent> chosen =
            busyRun([channel](WendlethornSequencerKernel& k) { k.setOutputChannel(channel); });
        ASSERT_EQ(chosen.size(), channelOne.size());
        for (std::size_t i = 0; i < chosen.size(); ++i) {
            EXPECT_EQ(chosen[i].status & 0x0F, channel - 1) << chosen[i];
            MidiEvent same = chosen[i];
            same.status = static_cast<std::uint8_t>(same.status & 0xF0);
            ASSERT_EQ(same, channelOne[i]) << "event " << i;
        }
    }
}

TEST(OutputChannel, ANoteEndsOnTheChannelItBeganOnAndOutOfRangeChangesNothing) {
    SequencerHarness h;
    WendlethornSequencerKernel& k = *h.kernel;
    h.enable(0, 0);
    k.setOutputChannel(5);
    EXPECT_EQ(k.midiOutputChannel(), 5);
    k.fireNode(0, 0, 0, kGate);
    k.setOutputChannel(9);
    k.setOutputChannel(0);
    k.setOutputChannel(17);
    EXPECT_EQ(k.midiOutputChannel(), 9);
    k.allNotesOff(3);
    ASSERT_EQ(h.events.size(), 2U);
    EXPECT_EQ(h.events[0].status, 0x94);
    EXPECT_EQ(h.events[1].status, 0x84);
}

} // namespace
} // namespace wendlethorn::sequencer::test
