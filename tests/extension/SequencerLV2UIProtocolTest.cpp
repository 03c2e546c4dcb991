// The sequencer's UI protocol driven through lilv without a UI: edits from a copy of the engine
// change what the DSP plays, the full state is answered on request and after a restore,
// snapshots come at most 60 times a second, and malformed messages change nothing.
#include "SequencerLilvTestHost.h"
#include "SequencerUIMessageWriter.h"

#include "extension/SequencerStateCodec.h"
#include "extension/SequencerUIProtocol.h"
#include "presets/WendlethornFactory.h"
#include "sequencer/WendlethornSequencerAudioUnit.h"
#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <lv2/atom/forge.h>

#include <cstring>

namespace wendlethorn::test {
namespace {

using extension::SequencerUIMessage;
using Kind = SequencerUIMessage::Kind;

constexpr double kRate = 48000.0;

using MessageWriter = SequencerUIMessageWriter;
// The notifications of one kind, decoded.
std::vector<std::pair<std::int64_t, SequencerUIMessage>>
received(const SequencerLilvInstance& lv2, const extension::SequencerUIURIDs& urids, Kind kind) {
    std::vector<std::pair<std::int64_t, SequencerUIMessage>> out;
    for (const auto& [frame, atom] : lv2.notifications) {
        // A new message for each atom, so fields from an earlier decode cannot show through in one
        // that does not set them.
        auto message = std::make_unique<SequencerUIMessage>();
        // The size passed is a byte count, at 8 bytes an element: 3 elements give the decoder a
        // limit of 24 bytes. Atoms that do not decode, or are of another kind, are skipped.
        if (extension::decodeSequencerUIMessage(reinterpret_cast<const LV2_Atom*>(atom.data()),
                                                atom.size() * 8, urids, *message) &&
            message->kind == kind) {
            out.emplace_back(frame, *message);
        }
    }
    return out;
}

// Counts note-ons at or after frame `from`, on any channel. With velocity 0 the message is a
// note-off in MIDI and is left out.
std::size_t noteOnsFrom(const SequencerLilvInstance& lv2, std::int64_t from) {
    std::size_t n = 0;
    for (const LV2MidiEvent& e : lv2.output) {
        n += e.frame >= from && (e.bytes[0] & 0xF0) == 0x90 && e.bytes[2] > 0 ? 1 : 0;
    }
    return n;
}

plugin::StateDictionary savedState(LilvTestWorld& world, SequencerLilvInstance& lv2) {
    // value() throws when nothing was saved, which fails the test, so callers need not handle a
    // missing property.
    const auto property = lv2.savedProperty().value();
    EXPECT_EQ(property.first, world.urids.map(LV2_ATOM__String));
    return extension::decodeSequencerState(
        std::string_view(property.second.c_str(), std::strlen(property.second.c_str())));
}

TEST(SequencerLV2UIProtocol, EditsFromTheUIsCopyChangeWhatTheDSPPlaysFromTheNextRunOn) {
    LilvTestWorld world(extension::kSequencerPluginURI);
    ASSERT_NE(world.plugin, nullptr);
    MessageWriter writer(world);
    SequencerLilvInstance lv2(world, kRate, 256);
    ASSERT_TRUE(lv2.ok());
    // 200 runs of 256 are 51200 frames, a little over one second at 48000.
    for (int i = 0; i < 200; ++i) {
        lv2.run(256);
    }
    EXPECT_EQ(noteOnsFrom(lv2, 0), 0U) << "an empty grid plays nothing";

    // The UI's own copy of the engine, edited as the editor edits it.
    auto copy = sequencer::WendlethornSequencerAudioUnit::create().value();
    copy->kernel->applyState(nullptr);
    std::vector<std::uint8_t> nodes;
    std::vector<sequencer::NodeRecord> records;
    // The node numbers and the records are parallel lists: entry i of one belongs to entry i of
    // the other. Each record is read after its node is toggled, so it holds the switched-on node.
    for (const sequencer::NodeCoord at : {sequencer::NodeCoord{0, 0}, {0, 4}, {3, 3}}) {
        copy->toggleNode(at.row, at.col);
        nodes.push_back(static_cast<std::uint8_t>(sequencer::nodeIndex(at.row, at.col)));
        records.push_back(copy->kernel->nodeRecord(at.row, at.col));
    }
    const std::vector<sequencer::NodeCoord> all = {{0, 0}, {0, 4}, {3, 3}};
    // The span covers one of the three coordinates, so the other two nodes keep their spawn
    // setting.
    copy->kernel->setSpawnFrequency(2, std::span(all.data(), 1)); // the first node spawns each bar
    // The record read in the loop predates the spawn frequency; sending that one would leave the
    // DSP's node different from the copy's.
    records[0] = copy->kernel->nodeRecord(0, 0);
    copy->kernel->setCursorLimit(5);
    copy->kernel->setBypassWall(true);

    // Absolute frame at which the run carrying the edits starts; the messages sit at frame 10
    // within it.
    const std::int64_t editRun = lv2.sampleTime;
    (void)extension::writeNodeRecords(writer.start(), writer.urids, nodes, records);
    writer.sendTo(lv2, 10);
    // Fields not set here keep the values of a new SettingsValues. They go out with the message
    // too, so they have to agree with the copy for the comparison below to hold.
    extension::SettingsValues settings;
    settings.cursorLimit = 5;
    settings.bypassWall = true;
    (void)extension::writeSettings(writer.start(), writer.urids, settings);
    writer.sendTo(lv2, 10);
    lv2.run(256);
    // After the run that carried them, the DSP's grid and settings are the copy's, byte for byte.
    const plugin::StateDictionary copyState = copy->kernel->stateDictionary();
    EXPECT_EQ(savedState(world, lv2),
              extension::decodeSequencerState(extension::encodeSequencerState(copyState).value()));
    // And it plays them.
    for (int i = 0; i < 2000; ++i) {
        lv2.run(256);
    }
    EXPECT_GT(noteOnsFrom(lv2, editRun), 4U);
}

TEST(SequencerLV2UIProtocol, AnEditChangesTheMidiFromTheRunThatCarriesItOn) {
    LilvTestWorld world(extension::kSequencerPluginURI);
    ASSERT_NE(world.plugin, nullptr);
    MessageWriter writer(world);
    // Loaded from the preset directory; the pattern has to be one that keeps playing, as the
    // twin's note count checks below.
    const presets::Entry entry = presets::loadFactoryEntries(WENDLETHORN_PRESETS_DIR).at(4);
    // Twins playing the same pattern; one of them gets every node switched off at frame 0 of
    // run 200.
    SequencerLilvInstance edited(world, kRate, 256);
    SequencerLilvInstance twin(world, kRate, 256);
    ASSERT_TRUE(edited.ok() && twin.ok());
    // Both twins get the same state before their first run, so the message sent later is the one
    // difference between them.
    for (SequencerLilvInstance* lv2 : {&edited, &twin}) {
        lv2->restoreProperty(
            std::pair{world.urids.map(LV2_ATOM__String),
                      extension::encodeSequencerState(entry.sequencerState).value()});
    }
    std::vector<std::uint8_t> nodes;
    std::vector<sequencer::NodeRecord> records;
    // The counter is a byte, as node numbers are in the message, so the loop ends as long as
    // kNodeCount is at most 255.
    for (std::uint8_t node = 0; node < sequencer::kNodeCount; ++node) {
        nodes.push_back(node);
        records.emplace_back(); // all zero: off, default note and velocity
    }
    std::int64_t editAt = 0;
    for (int run = 0; run < 1000; ++run) {
        if (run == 200) {
            // 200 runs of 256 put the edit 51200 frames after the start. It is sent at frame 0 of
            // that run, so this frame already belongs to the edited part.
            editAt = edited.sampleTime;
            (void)extension::writeNodeRecords(writer.start(), writer.urids, nodes, records);
            writer.sendTo(edited, 0);
        }
        edited.run(256);
        twin.run(256);
    }
    const auto before = [editAt](const SequencerLilvInstance& lv2) {
        std::vector<LV2MidiEvent> out;
        for (const LV2MidiEvent& e : lv2.output) {
            if (e.frame < editAt) {
                out.push_back(e);
            }
        }
        return out;
    };
    // Equal output up to the edit shows that the twins play alike, so what differs afterwards
    // comes from the message.
    EXPECT_EQ(before(edited), before(twin));
    // The twin must still be playing; otherwise silence in the edited instance could simply mean
    // that the pattern had ended.
    EXPECT_GT(noteOnsFrom(twin, editAt), 20U);
    EXPECT_EQ(noteOnsFrom(edited, editAt), 0U);
}

TEST(SequencerLV2UIProtocol, TheFullStateIsAnsweredOnRequestAndAfterARestore) {
    LilvTestWorld world(extension::kSequencerPluginURI);
    ASSERT_NE(world.plugin, nullptr);
    MessageWriter writer(world);
    SequencerLilvInstance lv2(world, kRate, 512);
    ASSERT_TRUE(lv2.ok());
    lv2.run(512);
    // A fresh instance tells its UI its state once, unasked.
    EXPECT_EQ(received(lv2, writer.urids, Kind::fullState).size(), 1U);
    for (int i = 0; i < 10; ++i) {
        lv2.run(512);
    }
    // received() goes through all notifications since the start, so a count still at 1 means that
    // ten further runs sent no other full state.
    EXPECT_EQ(received(lv2, writer.urids, Kind::fullState).size(), 1U);

    const presets::Entry entry = presets::loadFactoryEntries(WENDLETHORN_PRESETS_DIR).at(3);
    lv2.restoreProperty(std::pair{world.urids.map(LV2_ATOM__String),
                                  extension::encodeSequencerState(entry.sequencerState).value()});
    lv2.run(512);
    auto states = received(lv2, writer.urids, Kind::fullState);
    ASSERT_EQ(states.size(), 2U);
    const plugin::StateDictionary saved = savedState(world, lv2);
    // Points into `saved`, which therefore has to live until the comparison is done.
    const plugin::StateData* grid = saved.find(sequencer::kGridKey)->data();
    ASSERT_NE(grid, nullptr);
    // The length compared is that of the saved grid; the grid in the message must be at least as
    // long.
    EXPECT_TRUE(std::equal(grid->begin(), grid->end(), states.back().second.grid.begin()));
    EXPECT_EQ(states.back().second.settings.cursorLimit,
              saved.find(sequencer::kCursorLimitKey)->asInteger());

    (void)extension::writeStateRequest(writer.start(), writer.urids);
    writer.sendTo(lv2, 100);
    // Read before the run, so it is the frame where the run starts. The answer is expected at that
    // frame, although the request lies 100 frames further in.
    const std::int64_t asked = lv2.sampleTime;
    lv2.run(512);
    states = received(lv2, writer.urids, Kind::fullState);
    ASSERT_EQ(states.size(), 3U);
    EXPECT_EQ(states.back().first, asked);
    // states[1] is the one sent after the restore. Nothing has edited the grid since, so the
    // answer to the request must show the same one.
    EXPECT_EQ(states.back().second.grid, states[1].second.grid);
}

TEST(SequencerLV2UIProtocol, SnapshotsComeAtMostSixtyTimesASecondAndShowThePlayHeads) {
    LilvTestWorld world(extension::kSequencerPluginURI);
    ASSERT_NE(world.plugin, nullptr);
    const extension::SequencerUIURIDs urids =
        extension::SequencerUIURIDs::mapped(world.urids.mapFeatureData);
    const presets::Entry entry = presets::loadFactoryEntries(WENDLETHORN_PRESETS_DIR).at(4);
    // At 48000, 1/60 s is 800 frames. Blocks of 32 and 256 are shorter than that and blocks of
    // 2048 longer, so both limits on the snapshot rate are met.
    for (const std::uint32_t block : {32U, 256U, 2048U}) {
        SCOPED_TRACE("blocks of " + std::to_string(block));
        SequencerLilvInstance lv2(world, kRate, static_cast<std::int32_t>(block));
        ASSERT_TRUE(lv2.ok());
        lv2.restoreProperty(
            std::pair{world.urids.map(LV2_ATOM__String),
                      extension::encodeSequencerState(entry.sequencerState).value()});
        while (lv2.sampleTime < 4 * static_cast<std::int64_t>(kRate)) {
            lv2.run(block);
        }
        const auto snapshots = received(lv2, urids, Kind::snapshot);
        // 60 a second, or one a run when runs are longer than 1/60 s.
        const double perSecond = std::min(60.0, kRate / block);
        EXPECT_LE(snapshots.size(), static_cast<std::size_t>(4 * perSecond) + 1);
        EXPECT_GE(snapshots.size(), static_cast<std::size_t>(4 * perSecond) - 1);
        for (std::size_t i = 1; i < snapshots.size(); ++i) {
            // 800 frames is 48000 / 60. Together with the lower bound on the count this leaves
            // little slack: 240 snapshots 800 frames apart fill the 192000 frames. Snapshots
            // placed only at the starts of 256-frame runs would be 1024 apart and too few.
            EXPECT_GE(snapshots[i].first - snapshots[i - 1].first, 800);
        }
        std::size_t playing = 0;
        std::size_t headsOnTheGrid = 0;
        for (const auto& [frame, message] : snapshots) {
            playing += message.playing ? 1 : 0;
            // Looks at the first cursor alone; a position from 0 up to but not including 64 counts
            // as on the grid.
            headsOnTheGrid += message.cursors[0] >= 0.0 && message.cursors[0] < 64.0 ? 1 : 0;
        }
        EXPECT_GE(playing, snapshots.size() - 2);
        EXPECT_GT(headsOnTheGrid, snapshots.size() / 2);
    }
}

TEST(SequencerLV2UIProtocol, MalformedTruncatedOrUnknownMessagesAreIgnored) {
    LilvTestWorld world(extension::kSequencerPluginURI);
    ASSERT_NE(world.plugin, nullptr);
    MessageWriter writer(world);
    const auto& u = writer.urids;
    const presets::Entry entry = presets::loadFactoryEntries(WENDLETHORN_PRESETS_DIR).at(4);
    SequencerLilvInstance lv2(world, kRate, 256);
    ASSERT_TRUE(lv2.ok());
    lv2.restoreProperty(std::pair{world.urids.map(LV2_ATOM__String),
                                  extension::encodeSequencerState(entry.sequencerState).value()});
    lv2.run(256);
    const plugin::StateDictionary before = savedState(world, lv2);

    // Object bodies: (otype, then property words), sent as atom:Object.
    struct Case {
        const char* name;
        std::vector<std::uint32_t> words;
    };
    const std::uint32_t chunk = u.atomChunk;
    // The words follow the LV2 object layout: id, otype, then for each property key, context,
    // value size, value type and the value padded to 8 bytes. One node record takes 9 bytes, the
    // node number and 8 record bytes, so a size of 10 is no whole number of records. In 0x01010140
    // the low byte comes first on a little-endian machine and names node 64.
    const std::vector<Case> cases = {
        {"an unknown message type",
         {0, world.urids.map("urn:test:unknown"), u.records, 0, 9, chunk, 0x00000101, 0x01010101,
          0x01}},
        {"a record naming a node outside the grid",
         {0, u.nodeRecords, u.records, 0, 9, chunk, 0x01010140, 0x01010101, 0x01, 0}},
        {"records of the wrong length",
         {0, u.nodeRecords, u.records, 0, 10, chunk, 0x01010101, 0x01010101, 0x0101, 0}},
        {"records of the wrong type",
         {0, u.nodeRecords, u.records, 0, 9, u.atomInt, 0x01010101, 0x01010101, 0x01, 0}},
        {"a property reaching past the message",
         {0, u.nodeRecords, u.records, 0, 4000, chunk, 0x01010101}},
        {"a half property", {0, u.settings, u.cursorLimit, 0}},
        {"a setting of the wrong type", {0, u.settings, u.cursorLimit, 0, 8, u.atomDouble, 0, 0}},
        {"no body", {}},
        {"a grid of the wrong size", {0, u.fullState, u.grid, 0, 8, chunk, 0x01010101, 0x01}},
    };
    // All of these go into one run, ahead of the atoms at frame 9, so a bad message must not upset
    // the handling of those behind it. The frames do not decrease, as an atom sequence requires.
    for (const Case& c : cases) {
        lv2.sendAtom(7, u.atomObject, c.words.data(),
                     static_cast<std::uint32_t>(c.words.size() * sizeof(std::uint32_t)));
    }
    // Other atoms entirely.
    const std::int32_t number = 5;
    // These are not objects at all, and the second has no body, so the type has to be checked
    // before any object field is read.
    lv2.sendAtom(9, u.atomInt, &number, sizeof number);
    lv2.sendAtom(9, u.atomChunk, nullptr, 0);
    // Taken before the messages are run; a higher count afterwards shows that playback went on.
    const std::size_t notesBefore = noteOnsFrom(lv2, 0);
    for (int i = 0; i < 400; ++i) {
        lv2.run(256);
    }
    EXPECT_EQ(savedState(world, lv2), before);
    EXPECT_GT(noteOnsFrom(lv2, 0), notesBefore);
}

TEST(SequencerLV2UIProtocol, RunWithMessagesAndNotificationsAllocatesNothing) {
    LilvTestWorld world(extension::kSequencerPluginURI);
    ASSERT_NE(world.plugin, nullptr);
    MessageWriter writer(world);
    const presets::Entry entry = presets::loadFactoryEntries(WENDLETHORN_PRESETS_DIR).at(4);
    SequencerLilvInstance lv2(world, kRate, 256);
    ASSERT_TRUE(lv2.ok());
    lv2.restoreProperty(std::pair{world.urids.map(LV2_ATOM__String),
                                  extension::encodeSequencerState(entry.sequencerState).value()});
    // One run before counting starts, so work done once after the restore is not charged to the
    // runs measured below.
    lv2.runOnly(256);
    const std::vector<std::uint8_t> nodes = {5, 9, 60};
    // Node numbers for the three records below, in the same order. The all-zero third record
    // switches node 60 off.
    std::vector<sequencer::NodeRecord> records(3);
    records[0].bytes = {1, 60, 100, 2, 0x21, 0, 1, 0};
    records[1].bytes = {1, 64, 90, 0, 0, 0, 2, 0};
    records[2].bytes = {0, 0, 0, 0, 0, 0, 0, 0};
    std::int64_t allocations = 0;
    for (int run = 0; run < 2000; ++run) {
        // True for runs 0, 50, 100 and so on, 40 times in 2000, so runs with messages and runs
        // without are both measured.
        if (run % 50 == 0) {
            (void)extension::writeNodeRecords(writer.start(), writer.urids, nodes, records);
            writer.sendTo(lv2, 3);
            (void)extension::writeStateRequest(writer.start(), writer.urids);
            writer.sendTo(lv2, 4);
        }
        // Opened after the messages are written and queued, so allocations made by the test itself
        // stay out of the count. The sum is checked after the loop for the same reason.
        const AllocationScope scope;
        lv2.runOnly(256);
        allocations += scope.count();
    }
    EXPECT_EQ(allocations, 0);
}

} // namespace
} // namespace wendlethorn::test
