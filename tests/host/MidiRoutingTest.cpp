// Where the sequencer's notes go in the desktop program: the MIDI tap sees every event the
// instrument is handed; without play-through only the tap gets them; the host transport, while
// not following JACK, plays exactly as the internal clock does.
#include "host/audio/AudioEngine.h"
#include "host/core/HostTransport.h"
#include "host/core/OfflinePipeline.h"
#include "host/core/WendlethornDriver.h"
#include "presets/WendlethornFactory.h"

#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

using namespace wendlethorn;
using namespace wendlethorn::host;
using namespace wendlethorn::plugin;

namespace {

// Plays one factory preset offline through the sequencer, the driver and the instrument, recording
// the events the MIDI tap sees and the loudest output sample. The tests vary play-through and the
// transport, then compare two such runs or check the peak of one. Events and sound are recorded
// separately, so a test can tell a note that was never sent from one that was sent but not heard.
constexpr AUAudioFrameCount kBlock = 256;
// 288000 frames in blocks of 256 make exactly 1125 cycles.
constexpr int kCycles = 48000 * 6 / kBlock;

struct TappedEvent {
    AUEventSampleTime time;
    std::array<std::uint8_t, 3> bytes;
    bool operator==(const TappedEvent&) const = default;
};

struct Playback {
    std::vector<TappedEvent> tapped;
    float peak = 0;
    std::int64_t tapAllocations = 0;
};

// The one index is used for the factory entries and for both preset lists, so all three must keep
// the same order.
[[nodiscard]] std::size_t clockworkIndex() {
    return presets::WendlethornFactory::indexOf("Clockwork").value();
}

// Plays the factory preset "Clockwork" offline for six seconds, with the tap recording.
Playback playClockwork(bool playThrough, bool withTransport, bool playThroughOffMidway = false) {
    auto pipeline = OfflinePipeline::create().value();
    const auto& sequencer = pipeline->sequencer;
    const auto& instrument = pipeline->instrument;
    WendlethornDriver& driver = pipeline->driver();
    AudioEngine unused({.apis = {}});
    auto transport = std::make_shared<HostTransport>(unused, sequencer->kernel);
    if (withTransport) {
        transport->install(*sequencer);
    }
    Playback run;
    // Room for the events up front keeps the vector from growing inside the tap while a cycle
    // renders.
    run.tapped.reserve(10000);
    driver.midiTap = [&run](AUEventSampleTime t, std::uint8_t, std::size_t n,
                            const std::uint8_t* b) {
        // Messages of other lengths pass through the tap unrecorded, as an event holds exactly
        // three bytes.
        if (n == 3) {
            run.tapped.push_back({t, {b[0], b[1], b[2]}});
        }
        return kNoError;
    };
    EXPECT_FALSE(pipeline->prepare(48000, kBlock).has_value());
    // Confirms which clock drives the run; otherwise the transport test could compare the internal
    // clock with itself.
    EXPECT_EQ(sequencer->kernel->useHostTransport, withTransport);
    driver.setPlayThrough(playThrough);
    sequencer->setCurrentPreset(sequencer->factoryPresets().at(clockworkIndex()));
    instrument->setCurrentPreset(instrument->factoryPresets().at(clockworkIndex()));
    sequencer->setTempo(
        std::round(presets::WendlethornFactory::entries().at(clockworkIndex()).tempo));
    sequencer->setPlaying(true);
    OfflineEngine& engine = pipeline->engine();
    for (int c = 0; c < kCycles; ++c) {
        if (playThroughOffMidway && c == kCycles / 2) {
            driver.setPlayThrough(false);
        }
        (void)engine.render(kBlock);
        // With the switch at cycle 562, the peak is taken from cycle 603 on, so notes played
        // before the switch and their first decay don't count.
        if (!playThroughOffMidway || c > kCycles / 2 + 40) {
            for (const float v : engine.left()) {
                run.peak = std::max(run.peak, std::fabs(v));
            }
            for (const float v : engine.right()) {
                run.peak = std::max(run.peak, std::fabs(v));
            }
        }
    }
    return run;
}

} // namespace

TEST(MidiRouting, WithoutPlayThroughTheTapGetsEveryNoteAndTheInstrumentStaysSilent) {
    const Playback through = playClockwork(true, false);
    const Playback bypassed = playClockwork(false, false);
    // Two empty recordings would also be equal, so the comparison needs a minimum of events.
    ASSERT_GT(through.tapped.size(), 20U);
    EXPECT_EQ(bypassed.tapped, through.tapped) << "the same events at the same times";
    EXPECT_GT(through.peak, 0.01F);
    // Exactly zero, not merely quiet: the instrument must not have sounded at all.
    EXPECT_EQ(bypassed.peak, 0.0F);
}

TEST(MidiRouting, SwitchingPlayThroughOffSilencesNotesAlreadySounding) {
    const Playback run = playClockwork(true, false, true);
    // All Sound Off ends the voices; the echo's tail is all that may remain 40 cycles later.
    EXPECT_LT(run.peak, 0.05F);
}

TEST(MidiRouting, TheHostTransportNotFollowingJackPlaysAsTheInternalClock) {
    const Playback internal = playClockwork(true, false);
    const Playback hosted = playClockwork(true, true);
    ASSERT_GT(internal.tapped.size(), 20U);
    EXPECT_EQ(hosted.tapped, internal.tapped);
    // Compared without tolerance, since both runs should render the same samples.
    EXPECT_EQ(hosted.peak, internal.peak);
}
