// What leaves on the program's MIDI output (the driver's tap) against what the built-in synth
// gets: ten minutes of every factory preset, every note-on with its own note-off, and the
// synth's events unchanged.
#include "host/core/OfflinePipeline.h"
#include "host/core/WendlethornDriver.h"
#include "presets/WendlethornFactory.h"
#include "sequencer/BalancedNoteOutput.h"
#include "sequencer/Tempo.h"

#include "support/AllocationCounter.h"
#include "support/Retriggers.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <vector>

using namespace wendlethorn;
using namespace wendlethorn::host;
using namespace wendlethorn::plugin;

namespace {

constexpr double kRate = 48000.0;
constexpr AUAudioFrameCount kBlock = 4096;
constexpr std::int64_t kTenMinutes = static_cast<std::int64_t>(kRate) * 600;

struct Message {
    AUEventSampleTime time = 0;
    std::array<std::uint8_t, 3> bytes{};
    bool operator==(const Message&) const = default;
};

[[nodiscard]] bool startsNote(const Message& m) {
    return (m.bytes[0] & 0xF0) == 0x90 && m.bytes[2] > 0;
}
[[nodiscard]] bool endsNote(const Message& m) {
    return (m.bytes[0] & 0xF0) == 0x80 || ((m.bytes[0] & 0xF0) == 0x90 && m.bytes[2] == 0);
}

struct Recording {
    std::vector<Message> synth; // what the instrument was handed
    std::vector<Message> tap;   // what the MIDI output got
    std::int64_t allocations = 0;
};

// The factory preset played offline for ten minutes and stopped. "synth" records the events
// the sequencer hands the driver, which the instrument gets unchanged with play-through on; it
// is off here only to spare the voices' rendering (the MIDI path is the same either way).
Recording play(std::size_t preset) {
    auto pipeline = OfflinePipeline::create().value();
    const auto& sequencer = pipeline->sequencer;
    Recording r;
    r.synth.reserve(1 << 20);
    r.tap.reserve(1 << 20);
    pipeline->driver().midiTap = [&r](AUEventSampleTime t, std::uint8_t, std::size_t n,
                                      const std::uint8_t* b) {
        if (n == 3) {
            r.tap.push_back({t, {b[0], b[1], b[2]}});
        }
        return kNoError;
    };
    EXPECT_FALSE(pipeline->prepare(kRate, kBlock).has_value());
    pipeline->driver().setPlayThrough(false);
    // The sequencer's own events, before the driver splits them between the tap and the synth.
    const AUMIDIOutputEventBlock forward = sequencer->MIDIOutputEventBlock();
    sequencer->setMIDIOutputEventBlock([&r, forward](AUEventSampleTime t, std::uint8_t cable,
                                                     std::size_t n, const std::uint8_t* b) {
        if (n == 3) {
            r.synth.push_back({t, {b[0], b[1], b[2]}});
        }
        return forward(t, cable, n, b);
    });
    sequencer->setCurrentPreset(sequencer->factoryPresets().at(preset));
    sequencer->setTempo(
        sequencer::clampedTempo(presets::WendlethornFactory::entries().at(preset).tempo));
    sequencer->setPlaying(true);
    OfflineEngine& engine = pipeline->engine();
    wendlethorn::test::AllocationScope scope;
    for (std::int64_t done = 0; done < kTenMinutes; done += kBlock) {
        (void)engine.render(kBlock);
    }
    sequencer->setPlaying(false);
    (void)engine.render(kBlock);
    r.allocations = scope.count();
    return r;
}

} // namespace

TEST(BalancedMidiOutput, TenMinutesOfEveryFactoryPresetGiveEveryNoteOnItsOwnNoteOff) {
    const auto& entries = presets::WendlethornFactory::entries();
    ASSERT_GT(entries.size(), 1U);
    std::size_t retriggersInAll = 0;
    for (std::size_t preset = 0; preset < entries.size(); ++preset) {
        SCOPED_TRACE(entries[preset].name);
        const Recording r = play(preset);
        EXPECT_EQ(r.allocations, 0) << "the render path allocated (the recorders reserved room)";

        // Per channel and pitch: no note-on while the pitch sounds, and as many note-offs as
        // note-ons once the pattern stopped.
        std::array<std::array<int, 128>, 16> sounding{};
        std::array<std::array<std::int64_t, 128>, 16> ons{}, offs{};
        for (std::size_t i = 0; i < r.tap.size(); ++i) {
            const Message& m = r.tap[i];
            int& s = sounding[m.bytes[0] & 0x0F][m.bytes[1]];
            if (startsNote(m)) {
                ASSERT_EQ(s, 0) << "message " << i << " at " << m.time << ": pitch "
                                << int(m.bytes[1]) << " is already sounding";
                s = 1;
                ++ons[m.bytes[0] & 0x0F][m.bytes[1]];
            } else if (endsNote(m)) {
                s = 0;
                ++offs[m.bytes[0] & 0x0F][m.bytes[1]];
            }
        }
        EXPECT_EQ(ons, offs) << "note-ons and note-offs balance per pitch";

        // The tap is the synth's stream with one addition: before a note-on of a pitch the synth
        // still has sounding (a retrigger), that pitch's note-off at the same time.
        const std::vector<bool> retrigger = wendlethorn::test::retriggerFlags(
            r.synth.size(), [&r](std::size_t i) { return r.synth[i].bytes; });
        std::size_t t = 0;
        std::size_t retriggers = 0;
        for (std::size_t i = 0; i < r.synth.size(); ++i) {
            const Message& m = r.synth[i];
            if (retrigger[i]) {
                const Message off{m.time, wendlethorn::test::retriggerNoteOff(m.bytes)};
                ASSERT_LT(t, r.tap.size());
                ASSERT_EQ(r.tap[t], off) << "tap message " << t;
                ++t;
                ++retriggers;
            }
            ASSERT_LT(t, r.tap.size());
            ASSERT_EQ(r.tap[t], m) << "tap message " << t;
            ++t;
        }
        EXPECT_EQ(t, r.tap.size()) << "nothing else is added";
        std::printf("[ measured ] %s: %zu events to the synth, %zu retriggers given a note-off "
                    "on the MIDI output\n",
                    entries[preset].name.c_str(), r.synth.size(), retriggers);
        retriggersInAll += retriggers;
    }
    EXPECT_GT(retriggersInAll, 0U) << "the factory presets retrigger notes";
}

TEST(BalancedMidiOutput, ARetriggerGetsTheSoundingNotesNoteOffFirstAndPanicsEndAChannel) {
    sequencer::BalancedNoteOutput out;
    std::vector<std::array<std::uint8_t, 3>> sent;
    const auto pass = [&](std::array<std::uint8_t, 3> m) {
        out.pass(m.data(), m.size(), [&](const std::uint8_t* b, std::size_t n) {
            ASSERT_EQ(n, 3U);
            sent.push_back({b[0], b[1], b[2]});
        });
    };
    using M = std::array<std::uint8_t, 3>;
    pass({0x92, 60, 100}); // on
    pass({0x92, 60, 90});  // retrigger: off first
    pass({0x93, 60, 90});  // another channel: no off
    pass({0x82, 60, 0});   // ends channel 3's note
    pass({0x92, 60, 80});  // a new note, not sounding
    pass({0x92, 60, 0});   // velocity 0 ends it
    pass({0x92, 60, 70});  //
    pass({0xB2, 123, 0});  // All Notes Off on channel 3
    pass({0x92, 60, 60});  // sounds anew: no off
    pass({0x93, 60, 50});  // channel 4's note still sounds: off first
    const std::vector<M> expected{{0x92, 60, 100}, {0x82, 60, 0},  {0x92, 60, 90}, {0x93, 60, 90},
                                  {0x82, 60, 0},   {0x92, 60, 80}, {0x92, 60, 0},  {0x92, 60, 70},
                                  {0xB2, 123, 0},  {0x92, 60, 60}, {0x83, 60, 0},  {0x93, 60, 50}};
    EXPECT_EQ(sent, expected);
    EXPECT_TRUE(out.isSounding(2, 60));
    EXPECT_FALSE(out.isSounding(16, 0));
}
