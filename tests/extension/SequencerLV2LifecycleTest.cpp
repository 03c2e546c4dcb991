// The LV2 sequencer across deactivation, re-activation and restores as a DAW drives it (a bypass
// is a deactivate and an activate): activation never starts the pattern, no note is left without
// its note-off, and the host hears of every edit that changes the saved state.
#include "SequencerLilvTestHost.h"
#include "SequencerUIMessageWriter.h"

#include "extension/SequencerStateCodec.h"
#include "extension/SequencerUIProtocol.h"
#include "sequencer/WendlethornSequencerAudioUnit.h"

#include <gtest/gtest.h>

#include <lilv/lilv.h>
#include <lv2/atom/forge.h>
#include <lv2/state/state.h>

#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace wendlethorn::test {
namespace {

// Drives the sequencer plug-in through lilv in blocks of 512 frames and judges it by what the host
// side records: the MIDI events in lv2.output and the messages in lv2.notifications. Event frames
// lie on the same time line as lv2.sampleTime, so a test notes that time, acts on the instance,
// runs on and then looks at the events from there. Restores, port values, positions and UI
// messages show their effect in the output only once a later run has processed them. The small
// helpers turn the raw bytes into counts and sets of sounding notes that the tests compare.
constexpr double kRate = 48000.0;
constexpr std::uint32_t kBlock = 512;

// A note-on with velocity 0 means a note-off in MIDI, so it is left out: 0x93 60 100 counts, 0x93
// 60 0 does not.
std::size_t noteOnsFrom(const SequencerLilvInstance& lv2, std::int64_t from) {
    std::size_t n = 0;
    for (const LV2MidiEvent& e : lv2.output) {
        n += e.frame >= from && (e.bytes[0] & 0xF0) == 0x90 && e.bytes[2] > 0 ? 1 : 0;
    }
    return n;
}

// The notes (channel, note) sounding after every event before `before`.
std::set<std::pair<int, int>> soundingBefore(const SequencerLilvInstance& lv2,
                                             std::int64_t before) {
    // Replays the events in recorded order, so at equal frames the later one decides. The bound is
    // exclusive: to include the events at frame f, pass f + 1.
    std::set<std::pair<int, int>> sounding;
    for (const LV2MidiEvent& e : lv2.output) {
        if (e.frame >= before || e.bytes.size() < 3) {
            continue;
        }
        const std::pair<int, int> key{e.bytes[0] & 0x0F, e.bytes[1]};
        if ((e.bytes[0] & 0xF0) == 0x90 && e.bytes[2] > 0) {
            sounding.insert(key);
        } else if ((e.bytes[0] & 0xF0) == 0x80 || (e.bytes[0] & 0xF0) == 0x90) {
            sounding.erase(key);
        }
    }
    return sounding;
}

// The note-offs at exactly one frame.
std::set<std::pair<int, int>> noteOffsAt(const SequencerLilvInstance& lv2, std::int64_t frame) {
    // Uses the same (channel, note) keys as soundingBefore, so that the two sets can be compared
    // directly.
    std::set<std::pair<int, int>> offs;
    for (const LV2MidiEvent& e : lv2.output) {
        if (e.frame == frame && e.bytes.size() >= 3 &&
            ((e.bytes[0] & 0xF0) == 0x80 || ((e.bytes[0] & 0xF0) == 0x90 && e.bytes[2] == 0))) {
            offs.insert({e.bytes[0] & 0x0F, e.bytes[1]});
        }
    }
    return offs;
}

// 400 blocks are 204,800 frames, about 4.3 seconds at 48 kHz: time enough for a playing pattern to
// give several notes.
void runBlocks(SequencerLilvInstance& lv2, int blocks) {
    for (int i = 0; i < blocks; ++i) {
        lv2.run(kBlock);
    }
}

// No run lies between the two calls, so notes sounding at the deactivation can get their note-offs
// only in a run after the activation.
void reactivate(SequencerLilvInstance& lv2) {
    lilv_instance_deactivate(lv2.instance());
    lilv_instance_activate(lv2.instance());
}

// Both at and value throw when the entry or its encoding is missing, so a test stops there instead
// of passing on a silent grid.
std::string playingGrid() {
    return extension::encodeSequencerState(factoryEntries().at(4).sequencerState).value();
}

// Speed 0 is a stopped transport and 1 a rolling one. The position is the start of the first bar
// in both cases.
HostPositionAtom hostAt(float speed) {
    HostPositionAtom p;
    p.bar = 0;
    p.barBeat = 0.0F;
    p.beatsPerMinute = 120.0F;
    p.speed = speed;
    p.frame = 0;
    return p;
}

// An instance holding a factory grid that plays.
struct PlayingSequencer {
    // The grid is restored after the instance has been activated but before its first run.
    PlayingSequencer() {
        lv2.restoreProperty(std::pair{world.urids.map(LV2_ATOM__String), playingGrid()});
    }
    // The order of the members matters: lv2 is built from world and must be destroyed before it.
    LilvTestWorld world{extension::kSequencerPluginURI};
    SequencerLilvInstance lv2{world, kRate, kBlock};
};

TEST(SequencerLV2Lifecycle, ActivationWithTheHostTransportStoppedNeverStartsThePattern) {
    PlayingSequencer sequencer;
    ASSERT_TRUE(sequencer.lv2.ok());
    SequencerLilvInstance& lv2 = sequencer.lv2;
    lv2.tempo = 104.0F; // the play port stays on, as a preset leaves it
    // A stopped position is enough to put the pattern under the host's transport. Without one the
    // play port would start it, as the next test shows.
    lv2.sendPosition(0, hostAt(0.0F));
    runBlocks(lv2, 200);
    // Activate, deactivate, activate (a bypass and an un-bypass), then play a while each time.
    for (int cycle = 0; cycle < 3; ++cycle) {
        // The constructor made the first activation, so the three in this loop are numbers 2 to 4.
        SCOPED_TRACE("activation " + std::to_string(cycle + 2));
        const std::int64_t from = lv2.sampleTime;
        reactivate(lv2);
        runBlocks(lv2, 400);
        EXPECT_EQ(noteOnsFrom(lv2, from), 0U);
    }
    // The host's transport still starts it.
    const std::int64_t rolled = lv2.sampleTime;
    lv2.sendPosition(0, hostAt(1.0F));
    runBlocks(lv2, 400);
    EXPECT_GT(noteOnsFrom(lv2, rolled), 4U);
    // And a re-activation while it rolls waits for the host's next position.
    const std::int64_t again = lv2.sampleTime;
    // Being activated again discards the rolling transport: the plug-in must stay silent until a
    // new position arrives, although the last one it received had speed 1.
    reactivate(lv2);
    runBlocks(lv2, 400);
    EXPECT_EQ(noteOnsFrom(lv2, again), 0U);
    lv2.sendPosition(0, hostAt(1.0F));
    runBlocks(lv2, 400);
    // The count starts at the re-activation, but the blocks before the new position were just
    // found to hold no note-on, so these notes all follow it.
    EXPECT_GT(noteOnsFrom(lv2, again), 4U);
}

TEST(SequencerLV2Lifecycle, WithoutAHostTransportThePlayPortPlaysAfterEachActivation) {
    PlayingSequencer sequencer;
    ASSERT_TRUE(sequencer.lv2.ok());
    SequencerLilvInstance& lv2 = sequencer.lv2;
    // Going on, off and on again shows that each activation follows the port's present value and
    // not the one before it.
    for (const float play : {1.0F, 0.0F, 1.0F}) {
        SCOPED_TRACE("play port " + std::to_string(play));
        const std::int64_t from = lv2.sampleTime;
        lv2.play = play;
        reactivate(lv2);
        runBlocks(lv2, 400);
        EXPECT_EQ(noteOnsFrom(lv2, from) > 0, play > 0.5F);
    }
}

TEST(SequencerLV2Lifecycle, NotesSoundingWhenThePlugInStopsEndInTheFirstRunAfter) {
    LilvTestWorld world(extension::kSequencerPluginURI);
    ASSERT_NE(world.plugin, nullptr);
    // One way of interrupting a playing instance. With hostTransport a rolling position starts the
    // pattern, otherwise the play port does.
    struct Case {
        const char* name;
        bool hostTransport;
        std::function<void(SequencerLilvInstance&)> interrupt;
    };
    const LV2_URID atomString = world.urids.map(LV2_ATOM__String);
    const std::vector<Case> cases = {
        {"deactivate and activate, play port", false, reactivate},
        {"deactivate and activate, host transport", true, reactivate},
        {"deactivate, restore, activate", true,
         [&](SequencerLilvInstance& lv2) {
             // The restore falls while the plug-in is inactive, so the grid that started the notes
             // has been replaced before a run can end them.
             lilv_instance_deactivate(lv2.instance());
             lv2.restoreProperty(std::pair{atomString, playingGrid()});
             lilv_instance_activate(lv2.instance());
         }},
        {"a state restore while running", false,
         [&](SequencerLilvInstance& lv2) {
             lv2.restoreProperty(std::pair{atomString, playingGrid()});
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own instance, so notes left by one interruption cannot count in the
        // next.
        SequencerLilvInstance lv2(world, kRate, kBlock);
        ASSERT_TRUE(lv2.ok());
        lv2.restoreProperty(std::pair{atomString, playingGrid()});
        if (c.hostTransport) {
            lv2.sendPosition(0, hostAt(1.0F));
        }
        // Play until a run ends with notes sounding.
        int runs = 0;
        // The interruption proves something only if a note is held at that moment. The limit of
        // 2000 runs, about 21 seconds, ends the loop for a silent pattern, and the assertion below
        // then fails.
        while (soundingBefore(lv2, lv2.sampleTime).empty() && runs++ < 2000) {
            lv2.run(kBlock);
        }
        const auto sounding = soundingBefore(lv2, lv2.sampleTime);
        ASSERT_FALSE(sounding.empty());
        c.interrupt(lv2);
        const std::int64_t next = lv2.sampleTime;
        lv2.run(kBlock);
        // The note-offs must come at the very first frame of the run and for exactly the notes
        // that were held, none missing and none extra.
        EXPECT_EQ(noteOffsAt(lv2, next), sounding);
        // The bound next + 1 takes in the first frame itself, so a note started again at that
        // frame, after its note-off, would fail here.
        EXPECT_TRUE(soundingBefore(lv2, next + 1).empty());
    }
}

// Counts over everything the instance has sent so far, not just the last run. The object type is
// compared only after the atom is known to be an object, since other atoms have no such field.
std::size_t stateChangedCount(LilvTestWorld& world, const SequencerLilvInstance& lv2) {
    const LV2_URID object = world.urids.map(LV2_ATOM__Object);
    const LV2_URID stateChanged = world.urids.map(LV2_STATE__StateChanged);
    std::size_t n = 0;
    for (const auto& [frame, words] : lv2.notifications) {
        const auto* atom = reinterpret_cast<const LV2_Atom_Object*>(words.data());
        n += atom->atom.type == object && atom->body.otype == stateChanged ? 1 : 0;
    }
    return n;
}

TEST(SequencerLV2Lifecycle, AnEditThatChangesTheSavedStateTellsTheHost) {
    LilvTestWorld world(extension::kSequencerPluginURI);
    ASSERT_NE(world.plugin, nullptr);
    SequencerUIMessageWriter writer(world);
    auto fresh = sequencer::WendlethornSequencerAudioUnit::create().value();
    // This separate unit supplies the node records. The case that writes what is there relies on
    // its node (1, 1) matching that of a new plug-in instance.
    fresh->kernel->applyState(nullptr);
    const std::vector<std::uint8_t> node = {9};
    const std::vector<sequencer::NodeRecord> unchanged = {fresh->kernel->nodeRecord(1, 1)};
    // The unchanged record has to be read before this toggle and the toggled one after it.
    fresh->toggleNode(1, 1);
    const std::vector<sequencer::NodeRecord> toggled = {fresh->kernel->nodeRecord(1, 1)};
    extension::SettingsValues cursorLimit;
    cursorLimit.cursorLimit = 5;
    extension::SettingsValues sameCursorLimit;
    sameCursorLimit.cursorLimit = 16;

    // Each edit writes one message from the UI, or (none) moves the control ports instead.
    using Write = std::function<void(LV2_Atom_Forge&)>;
    struct Case {
        const char* name;
        Write write;
        bool changes;
    };
    // The returned function keeps its own copy of the records but refers to writer and node, which
    // must outlive the cases.
    const auto records = [&](const std::vector<sequencer::NodeRecord>& r) {
        return [&writer, &node, r](LV2_Atom_Forge& f) {
            (void)extension::writeNodeRecords(f, writer.urids, node, r);
        };
    };
    const auto settings = [&](const extension::SettingsValues& v) {
        return
            [&writer, v](LV2_Atom_Forge& f) { (void)extension::writeSettings(f, writer.urids, v); };
    };
    const std::vector<Case> cases = {
        {"a grid edit", records(toggled), true},
        {"a settings edit", settings(cursorLimit), true},
        {"a grid edit that writes what is there", records(unchanged), false},
        {"a settings edit that writes what is there", settings(sameCursorLimit), false},
        {"a request for the state",
         [&](LV2_Atom_Forge& f) { (void)extension::writeStateRequest(f, writer.urids); }, false},
        {"the play and tempo ports (the host knows those)", nullptr, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SequencerLilvInstance lv2(world, kRate, kBlock);
        ASSERT_TRUE(lv2.ok());
        runBlocks(lv2, 4);
        // Start-up alone must send nothing, or the counts below could not be put down to the edit.
        ASSERT_EQ(stateChangedCount(world, lv2), 0U);
        const auto before = lv2.savedProperty();
        // An empty function marks the case without a message, where only the port values change.
        if (c.write) {
            c.write(writer.start());
            writer.sendTo(lv2, 100);
        } else {
            lv2.play = 0.0F;
            lv2.tempo = 90.0F;
        }
        lv2.run(kBlock);
        EXPECT_EQ(stateChangedCount(world, lv2), c.changes ? 1U : 0U);
        // The notification and the saved bytes must agree: a message exactly when a save would now
        // give something else.
        EXPECT_EQ(lv2.savedProperty() != before, c.changes);
        runBlocks(lv2, 4);
        // The count is cumulative, so it staying at 1 after four more blocks means that the
        // message was not repeated.
        EXPECT_EQ(stateChangedCount(world, lv2), c.changes ? 1U : 0U) << "told once";
    }
}

} // namespace
} // namespace wendlethorn::test
