// The sequencer clock: step timing, play edges, restarts and the note-off table.
#include "SequencerHarness.h"

#include <gtest/gtest.h>

using namespace wendlethorn;
using namespace wendlethorn::sequencer;
using namespace wendlethorn::sequencer::test;

// At 120 BPM an eighth lasts a quarter of a second, 11025 samples. The refractory time is an
// eighth of that, 1378 whole samples. The expected gates equal the step length less the refractory
// time: 11025 - 1378 = 9647 at rate 1, 2756 - 1378 = 1378 at rate 4, and 88200 - 1378 = 86822 at
// rate 0.125.
TEST(SequencerClock, TimingFiguresAt120BpmAnd44100Hz) {
    SequencerHarness h;
    h.render(1);
    EXPECT_EQ(h.kernel->samplesPerEighth, 11025.0);
    EXPECT_EQ(h.kernel->refractorySamples, 1378);
    EXPECT_EQ(h.kernel->minGateSamples, 220);
    EXPECT_EQ(h.kernel->gateForRate(1.0), 9647);
    EXPECT_EQ(h.kernel->gateForRate(4.0), 1378);
    EXPECT_EQ(h.kernel->gateForRate(0.125), 86822);
}

// Nothing is sent during the first 1024 samples. Pitch 48 and velocity 100 are the defaults for
// row 0, and the note-off falls one rate-1 gate later, at sample 10671.
TEST(SequencerClock, FirstNoteSoundsAfterTheWarmUpAndLastsOneGate) {
    SequencerHarness h;
    h.enable(0, 0); // the cleared grid's spawner in row 0 now also sounds
    h.render(20000, 256);
    ASSERT_GE(h.events.size(), 2u);
    EXPECT_EQ(h.events[0], (MidiEvent{1024, 0x90, 48, 100}));
    EXPECT_EQ(h.events[1], (MidiEvent{1024 + 9647, 0x80, 48, 0}));
}

TEST(SequencerClock, StopEndsNotesAtOnceAndClearsTheSnapshot) {
    SequencerHarness h;
    h.enable(0, 0);
    // Sample 3000 lies between the note-on at 1024 and its normal end at 10671, so the note is
    // still held when play stops.
    h.render(3000, 500);
    ASSERT_EQ(h.events.size(), 1u);
    EXPECT_GT(h.kernel->cursorNode(0), -1.0);
    EXPECT_EQ(h.kernel->playingSnapshot(), 1.0);

    // The kernel acts on the switch in its next render call, so the note-off is stamped with that
    // call's first sample, 3000.
    h.kernel->internalPlaying = false;
    h.render(100, 100);
    ASSERT_EQ(h.events.size(), 2u);
    EXPECT_EQ(h.events[1], (MidiEvent{3000, 0x80, 48, 0}));
    for (std::int64_t s = 0; s < kMaxCursors; ++s) {
        EXPECT_EQ(h.kernel->cursorNode(s), -1.0);
        EXPECT_EQ(h.kernel->cursorEdge(s), -1.0);
    }
    EXPECT_EQ(h.kernel->playingSnapshot(), 0.0);

    // Play again: the pattern starts from the top after a fresh warm-up.
    h.kernel->internalPlaying = true;
    // The 100 stopped frames still count in the event times, hence 3100 as the base of the new
    // warm-up. The once-only spawner fires again.
    h.render(2000, 64);
    ASSERT_EQ(h.events.size(), 3u);
    EXPECT_EQ(h.events[2], (MidiEvent{3100 + 1024, 0x90, 48, 100}));
}

// A restart requested while stopped is still carried out by the next render. It resets the fired
// times to -1, so an old time cannot hold back a node when play begins again.
TEST(SequencerClock, RestartWhileStoppedIsSilentAndForgetsRefractoryMemory) {
    SequencerHarness h;
    h.kernel->internalPlaying = false;
    h.kernel->nodeFiredAt[5] = 12;
    h.kernel->applyState(nullptr);
    h.render(3000);
    EXPECT_TRUE(h.events.empty());
    EXPECT_FALSE(h.kernel->restartPending);
    EXPECT_EQ(h.kernel->nodeFiredAt[5], -1);
    EXPECT_EQ(h.kernel->cursorNode(0), -1.0);
}

TEST(SequencerClock, RestartWhilePlayingEndsNotesWaitsAndStartsAtBarZero) {
    SequencerHarness h;
    h.enable(0, 0);
    h.render(1500, 500);
    ASSERT_EQ(h.events.size(), 1u);
    // Applying the kernel's own state leaves the pattern as it was, so the events that follow come
    // from the restart alone. The held note ends at 1500, and the first node sounds again at 2524,
    // after a second warm-up.
    auto state = h.kernel->stateDictionary();
    h.kernel->applyState(&state);
    h.render(3000, 500);
    ASSERT_EQ(h.events.size(), 3u);
    EXPECT_EQ(h.events[1], (MidiEvent{1500, 0x80, 48, 0}));
    EXPECT_EQ(h.events[2], (MidiEvent{1500 + 1024, 0x90, 48, 100}));
}

TEST(SequencerClock, ZeroFrameCallChangesNothing) {
    SequencerHarness h;
    // A pending restart and an unseen play edge must both outlive an empty call. If such a call
    // used them up, the next real block would not start the pattern.
    h.kernel->restartPending = true;
    h.kernel->process(0);
    h.kernel->process(-5);
    EXPECT_TRUE(h.kernel->restartPending);
    EXPECT_FALSE(h.kernel->playingLast);
    EXPECT_EQ(h.kernel->playingSnapshot(), 0.0);
    EXPECT_EQ(h.kernel->cursorNode(0), -1.0);
}

TEST(SequencerClock, HostTransportDrivesPlayAndAZeroHostTempoFallsBackToInternal) {
    SequencerHarness h;
    h.kernel->useHostTransport = true;
    h.kernel->hostPlaying = false;
    h.enable(0, 0);
    h.render(3000);
    EXPECT_TRUE(h.events.empty()) << "the internal play switch has no say";

    h.kernel->hostPlaying = true;
    // A tempo of zero gives no step length, so the internal 60 BPM applies: 44100 * 60 / 60 / 2 =
    // 22050 samples per eighth.
    h.kernel->hostTempo = 0.0;
    h.kernel->internalTempo = 60.0;
    h.render(3000);
    EXPECT_EQ(h.kernel->samplesPerEighth, 22050.0);

    // A usable host tempo overrides the internal one, and the step length keeps its fraction
    // instead of being rounded.
    h.kernel->hostTempo = 240.0;
    h.render(1);
    EXPECT_EQ(h.kernel->samplesPerEighth, 5512.5);
}

TEST(SequencerClock, NodeSoundsOncePerSixtyFourthHoweverManySweepsArrive) {
    SequencerHarness h;
    // Two spawners in row 0 send East-bound sweeps through column 1 at the same moment.
    GridBuilder()
        .set(0, 0, {.spawnFrequency = 1, .spawnDirection = 2})
        .set(1, 1, {.spawnFrequency = 1, .spawnDirection = 1})
        .set(0, 1, {.enabled = true, .note = 60, .velocity = 90})
        .applyTo(*h.kernel);
    // One sweep goes east from (0, 0) and the other south from (1, 1). Both reach (0, 1) one
    // eighth after the warm-up, at 1024 + 11025 = 12049, so the second arrival falls inside the
    // 1378-sample refractory time and sends nothing.
    h.render(20000);
    const auto ons = h.noteOns();
    ASSERT_EQ(ons.size(), 1u);
    EXPECT_EQ(ons[0].data1, 60);
}

// The second note-on takes over the pitch, so the first note's end at 9647 must not be sent, or it
// would cut the second note short. One note-off is due, at 2000 + 9647 = 11647.
TEST(SequencerClock, SameNoteFromTwoNodesEndsOnceAfterTheSecondGate) {
    SequencerHarness h;
    WendlethornSequencerKernel& k = *h.kernel;
    GridBuilder()
        .set(0, 0, {.enabled = true, .note = 60, .velocity = 90})
        .set(0, 1, {.enabled = true, .note = 60, .velocity = 70})
        .applyTo(k);
    k.fireNode(0, 0, 0, 9647);
    // These calls go round process(), so the test has to move the stream clock itself.
    k.streamSample += 2000;
    k.fireNode(0, 1, 0, 9647);
    std::int64_t offAt = -1;
    // Flushing one sample at a time lets offAt record the exact sample at which the third event
    // appears.
    for (int t = 0; t < 20000; ++t, ++k.streamSample) {
        k.flushNoteOffs(0);
        if (offAt < 0 && h.events.size() == 3) {
            offAt = k.streamSample;
        }
    }
    ASSERT_EQ(h.events.size(), 3u);
    EXPECT_EQ(h.events[0].status, 0x90);
    EXPECT_EQ(h.events[1].status, 0x90);
    EXPECT_EQ(h.events[2].status, 0x80);
    EXPECT_EQ(offAt, 2000 + 9647);
}

// The table holds 32 notes. When it is full, a new note takes the place of the one due to end
// first, and that one's note-off goes out before the new note-on at the same frame offset.
TEST(SequencerClock, ThirtyThirdNoteIsPrecededByTheEarliestEndingNotesOff) {
    SequencerHarness h;
    WendlethornSequencerKernel& k = *h.kernel;
    GridBuilder grid;
    for (std::int64_t i = 0; i < 33; ++i) {
        grid.set(i / 8, i % 8,
                 {.enabled = true, .note = static_cast<std::uint8_t>(20 + i), .velocity = 100});
    }
    grid.applyTo(k);
    for (std::int64_t i = 0; i < 32; ++i) {
        // Node 7, with pitch 20 + 7 = 27, is due at 5 + 100 = 105, while the others end at 5005 or
        // later. It is therefore the one to be cut.
        k.fireNode(i / 8, i % 8, 5, i == 7 ? 100 : 5000 + i);
    }
    EXPECT_EQ(h.events.size(), 32u);
    k.fireNode(4, 0, 9, 5000);
    ASSERT_EQ(h.events.size(), 34u);
    EXPECT_EQ(h.events[32], (MidiEvent{9, 0x80, 27, 0}));
    EXPECT_EQ(h.events[33], (MidiEvent{9, 0x90, 52, 100}));
    // The cut note leaves no second note-off behind; every other note ends once.
    for (int t = 0; t < 6000; ++t, ++k.streamSample) {
        k.flushNoteOffs(0);
    }
    const auto offsOf = [&](int note) {
        return std::count_if(h.events.begin(), h.events.end(), [&](const MidiEvent& e) {
            return e.isNoteOff() && (note < 0 || e.data1 == note);
        });
    };
    // The 33 note-offs match the 33 note-ons. If the cut note's entry had stayed in the table,
    // pitch 27 would end twice.
    EXPECT_EQ(offsOf(27), 1);
    EXPECT_EQ(offsOf(-1), 33);
}

TEST(SequencerClock, MissingOutputStillTracksNotes) {
    SequencerHarness h;
    h.kernel->midiOut = nullptr;
    h.enable(0, 0);
    h.render(2000);
    EXPECT_TRUE(h.kernel->activeNotes[0].active);
    EXPECT_EQ(h.kernel->activeNotes[0].note, 48);
    // The end time is 9647, not 1024 + 9647, because this clock does not count the warm-up. The
    // next render runs past it and frees the entry even with no output to send to.
    EXPECT_EQ(h.kernel->activeNotes[0].offSampleTime, 9647);
    h.render(20000);
    EXPECT_FALSE(h.kernel->activeNotes[0].active);
}
