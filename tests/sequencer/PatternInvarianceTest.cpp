// Whole-pattern properties: the MIDI stream does not depend on the render block size, and
// rendering never allocates.
#include "BusyPattern.h"
#include "SequencerHarness.h"

#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

using namespace wendlethorn;
using namespace wendlethorn::sequencer;
using namespace wendlethorn::sequencer::test;

// Plays one busy state through whole runs: one test compares the full MIDI stream across block
// sizes, the other counts allocations while processing. Both also demand a minimum number of
// notes, because a silent pattern would pass either check. Each block size gets a new harness, so
// nothing carries over from the run before.
TEST(SequencerPattern, MidiStreamIsTheSameForEveryBlockSize) {
    constexpr double kRate = 48000.0;
    constexpr std::int64_t kFrames = 60 * 48000;
    const auto state = busyPatternState();
    std::vector<MidiEvent> reference;
    for (const std::int64_t block : {1, 7, 64, 512, 4096}) {
        SCOPED_TRACE(::testing::Message() << "block " << block);
        SequencerHarness h(kRate, 1 << 17);
        h.kernel->applyState(&state);
        h.render(kFrames, block);
        for (std::int64_t s = 0; s < kMaxCursors; ++s) {
            ASSERT_FALSE(h.kernel->curSuspended[static_cast<std::size_t>(s)]);
        }
        // The first pass, one frame per block, supplies the reference that the later sizes are
        // compared with.
        if (reference.empty()) {
            reference = h.events;
            ASSERT_GT(h.noteOns().size(), 500u) << "the pattern should be busy";
            continue;
        }
        ASSERT_EQ(h.events.size(), reference.size());
        for (std::size_t i = 0; i < reference.size(); ++i) {
            ASSERT_EQ(h.events[i], reference[i]) << "event " << i;
        }
    }
}

TEST(SequencerPattern, ProcessNeverAllocates) {
    const auto state = busyPatternState();
    WendlethornSequencerKernel k;
    k.prepare(48000.0);
    k.applyState(&state);
    std::int64_t notes = 0;
    k.midiOut = [&notes](std::int64_t, std::uint8_t status, std::uint8_t, std::uint8_t) {
        notes += status == 0x90;
    };
    // Opened after prepare, applyState and the midiOut assignment, so that whatever those allocate
    // is not counted.
    wendlethorn::test::AllocationScope scope;
    for (int i = 0; i < 20 * 48000 / 256; ++i) {
        k.process(256);
        // Call 2000 of 3750 falls about 10.7 seconds into the 20.
        if (i == 2000) {
            k.internalPlaying = false; // a stop edge with notes sounding
            k.process(256);
            k.internalPlaying = true;
            k.restartPending = true;
        }
    }
    EXPECT_EQ(scope.count(), 0);
    EXPECT_GT(notes, 100);
}
