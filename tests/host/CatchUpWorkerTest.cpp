// The program's catch-up thread: it takes a locked pattern's jumps off the audio thread, and
// quitting while it plays a far bar ends it there instead of waiting for the bar.
#include "host/core/CatchUpWorker.h"
#include "presets/WendlethornFactory.h"
#include "sync/PatternCueRender.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

namespace wendlethorn::test {
namespace {

constexpr double kTempo = 120.0;
constexpr std::int64_t kBlock = 256;
constexpr std::size_t kPreset = 2;
// Hours of work for the catch-up thread.
constexpr std::int64_t kFarBar = 10'000'000;

std::shared_ptr<sequencer::WendlethornSequencerAudioUnit> lockedUnit() {
    auto unit = sequencer::WendlethornSequencerAudioUnit::create().value();
    unit->setMaximumFramesToRender(4096);
    EXPECT_TRUE(unit->allocateRenderResources().ok());
    unit->setFullState(presets::WendlethornFactory::entries()[kPreset].sequencerState);
    unit->kernel->setPatternLock({true, 1});
    return unit;
}

void jumpTo(sequencer::WendlethornSequencerAudioUnit& unit, std::int64_t bar) {
    sync::PatternCue cue;
    cue.tempo = kTempo;
    cue.playing = true;
    cue.stopOffset = 0;
    cue.barZeroOffset = 0;
    cue.barZeroSongPosition = bar * 16;
    EXPECT_TRUE(sync::renderPatternCue(unit, cue, 0, kBlock));
}

TEST(CatchUpWorker, AJumpIsLeftToTheThreadAndTheAudioThreadOnlyWaitsForIt) {
    const auto unit = lockedUnit();
    const host::CatchUpWorker worker(unit);
    EXPECT_FALSE(unit->catchUp->isInline());
    jumpTo(*unit, 40);
    EXPECT_TRUE(unit->catchUp->pending()) << "the thread has a bar's time";
}

TEST(CatchUpWorker, QuittingDuringACatchUpToAFarBarEndsItAndLeavesTheUnitInline) {
    const auto unit = lockedUnit();
    auto worker = std::make_unique<host::CatchUpWorker>(unit);
    jumpTo(*unit, kFarBar);
    // Long enough for the thread to be deep in the bars; it never gets there.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    worker.reset();
    EXPECT_TRUE(unit->catchUp->pending());
    EXPECT_NE(unit->catchUp->lastBar(), kFarBar + 1);
    EXPECT_TRUE(unit->catchUp->isInline());
}

} // namespace
} // namespace wendlethorn::test
