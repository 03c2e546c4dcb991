// Playing along on JACK: notes sent into Wendlethorn:midi_in sound from the built-in synth at
// their frames, on their own and beside a playing pattern, and a key on the transpose channel
// moves the pattern's notes instead of sounding.
#include "JackMidiClients.h"
#include "JackTestServer.h"

#include "host/audio/AudioEngine.h"
#include "host/core/MidiInputRouter.h"
#include "host/core/WendlethornDriver.h"
#include "presets/WendlethornFactory.h"
#include "sequencer/Tempo.h"
#include "support/PitchDetect.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <set>
#include <thread>

namespace wendlethorn::test {
namespace {

using namespace std::chrono_literals;
using instrument::WendlethornInstrumentAudioUnit;
using sequencer::WendlethornSequencerAudioUnit;

constexpr std::size_t kMaxNotes = 100000;

// The program's render path on JACK: the engine, the driver, and the MIDI input's router as a
// cycle client; what the sequencer sends is logged (note-ons only) on the render thread.
struct PlayAlongStudio {
    std::shared_ptr<WendlethornSequencerAudioUnit> sequencer =
        WendlethornSequencerAudioUnit::create().value();
    std::shared_ptr<WendlethornInstrumentAudioUnit> instrument =
        WendlethornInstrumentAudioUnit::create().value();
    host::AudioEngine engine;
    std::unique_ptr<host::WendlethornDriver> driver;
    std::shared_ptr<host::MidiInputRouter> router;
    std::vector<std::uint8_t> patternNotes = std::vector<std::uint8_t>(kMaxNotes);
    std::atomic<std::size_t> patternNoteCount{0};

    [[nodiscard]] testing::AssertionResult wire() {
        engine.attachNode(instrument);
        if (!engine.connectToMainMixer(instrument).ok()) {
            return testing::AssertionFailure() << "connect";
        }
        if (auto started = engine.start(); !started) {
            return testing::AssertionFailure() << started.error().description();
        }
        driver = std::make_unique<host::WendlethornDriver>(sequencer, instrument);
        driver->midiTap = [this](plugin::AUEventSampleTime, std::uint8_t, std::size_t n,
                                 const std::uint8_t* b) {
            const std::size_t at = patternNoteCount.load(std::memory_order_relaxed);
            if (n == 3 && (b[0] & 0xF0) == 0x90 && b[2] > 0 && at < patternNotes.size()) {
                patternNotes[at] = b[1];
                patternNoteCount.store(at + 1, std::memory_order_release);
            }
            return plugin::kNoError;
        };
        if (auto configured = driver->configure(); !configured) {
            return testing::AssertionFailure() << configured.error().description();
        }
        router = std::make_shared<host::MidiInputRouter>(sequencer->kernel,
                                                         instrument->scheduleMIDIEventBlock());
        if (!engine.addRenderCycleClient(router)) {
            return testing::AssertionFailure() << "no room for the router";
        }
        sequencer->setPlaying(false);
        return testing::AssertionSuccess();
    }

    void preset(const char* name) {
        const std::size_t i = presets::WendlethornFactory::indexOf(name).value();
        sequencer->setCurrentPreset(sequencer->factoryPresets().at(i));
        instrument->setCurrentPreset(instrument->factoryPresets().at(i));
        sequencer->setTempo(
            sequencer::clampedTempo(presets::WendlethornFactory::entries().at(i).tempo));
    }

    [[nodiscard]] bool patternPlayed(std::uint8_t note) const {
        const std::size_t n = patternNoteCount.load(std::memory_order_acquire);
        return std::find(patternNotes.begin(),
                         patternNotes.begin() + static_cast<std::ptrdiff_t>(n),
                         note) != patternNotes.begin() + static_cast<std::ptrdiff_t>(n);
    }

    ~PlayAlongStudio() {
        engine.stop();
        driver.reset();
    }
};

// Waits until the condition holds, at most two seconds.
template <typename Condition> [[nodiscard]] bool waitFor(Condition holds) {
    for (int i = 0; i < 200; ++i) {
        if (holds()) {
            return true;
        }
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

[[nodiscard]] TimedMessage noteOn(std::int64_t frame, std::uint8_t note, std::uint8_t channel = 0) {
    return {frame, {static_cast<std::uint8_t>(0x90 | channel), note, 110}};
}
[[nodiscard]] TimedMessage noteOff(std::int64_t frame, std::uint8_t note) {
    return {frame, {0x80, note, 0}};
}

// Plays the sender's messages into midi_in while recording what reaches system:playback, for
// `seconds` from the sender's start.
struct Take {
    std::vector<float> left;
    std::vector<std::int64_t> indexOf; // where each of the sender's `frames` was recorded, or -1
    int xruns = 0;
};
[[nodiscard]] Take playInto(JackMidiSender& sender, double seconds,
                            const std::vector<std::int64_t>& frames) {
    Take take;
    JackRecorder recorder("playrec", static_cast<std::size_t>(kRate * (seconds + 1.0)));
    EXPECT_TRUE(recorder.open());
    EXPECT_EQ(recorder.followSystemPlayback(), 2);
    EXPECT_TRUE(sender.connectTo("Wendlethorn:midi_in"));
    std::this_thread::sleep_for(200ms);
    recorder.arm(true);
    std::this_thread::sleep_for(100ms);
    sender.start();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    recorder.arm(false);
    EXPECT_TRUE(sender.done());
    take.left.assign(recorder.left().begin(),
                     recorder.left().begin() + static_cast<std::ptrdiff_t>(recorder.frames()));
    EXPECT_GE(sender.startFrame(), 0);
    for (const std::int64_t f : frames) {
        take.indexOf.push_back(recorder.indexOfFrame(sender.startFrame() + f));
    }
    take.xruns = recorder.xruns();
    return take;
}

class JackPlayAlong : public JackServerTest {};

// With an empty grid, two notes sent into midi_in sound at their frames (within the cycle
// they arrive in) and at their pitches.
TEST_F(JackPlayAlong, NotesIntoMidiInSoundAtTheirFramesAndPitches) {
    PlayAlongStudio studio;
    ASSERT_TRUE(studio.wire());
    EXPECT_EQ(studio.engine.midiInputName(), "Wendlethorn:midi_in");
    constexpr std::int64_t kFirst = 4800 + 37;
    constexpr std::int64_t kSecond = 48000 + 211;
    JackMidiSender sender("keys", {noteOn(kFirst, 69), noteOff(kFirst + 19200, 69),
                                   noteOn(kSecond, 76), noteOff(kSecond + 19200, 76)});
    ASSERT_TRUE(sender.open());
    const Take take = playInto(sender, 2.0, {kFirst, kSecond});
    std::printf("[ measured ] %d late cycles while recording\n", take.xruns);
    struct Expected {
        std::int64_t at;
        int note;
    };
    for (const Expected& e : {Expected{take.indexOf[0], 69}, Expected{take.indexOf[1], 76}}) {
        SCOPED_TRACE(testing::Message() << "note " << e.note);
        if (e.at < 0 && take.xruns > 0) {
            // The recorder missed the cycle of the note's frame.
            std::printf("[ measured ] note %d: its frame fell in a late cycle, not judged\n",
                        e.note);
            continue;
        }
        ASSERT_GT(e.at, 0) << "the note's frame was recorded";
        ASSERT_LT(static_cast<std::size_t>(e.at) + 2048 + 8192, take.left.size());
        // The first note starts from silence; the second starts while the first one's release
        // and echo still ring, and shows in its pitch.
        if (e.note == 69) {
            const std::int64_t onset = firstSound(take.left);
            std::printf("[ measured ] first note: onset %lld frames after its frame\n",
                        static_cast<long long>(onset - e.at));
            ASSERT_GE(onset, 0) << "the note sounds";
            EXPECT_GE(onset, e.at - static_cast<std::int64_t>(kPeriod));
            EXPECT_LT(onset, e.at + static_cast<std::int64_t>(kPeriod)) << "within a cycle";
        }
        EXPECT_EQ(loudestPitchAround(take.left, static_cast<std::size_t>(e.at) + 2048, 8192, e.note,
                                     kRate),
                  e.note);
    }
}

// A playing pattern and a key sent into midi_in both sound: the key's pitch, which the pattern
// never plays, stands out after its frame; the pattern sounds before it.
TEST_F(JackPlayAlong, AKeyAndThePatternSoundTogether) {
    PlayAlongStudio studio;
    ASSERT_TRUE(studio.wire());
    studio.preset("Clockwork");
    constexpr std::uint8_t kKey = 30; // F#1
    constexpr std::int64_t kKeyFrame = 48000 * 2;
    JackMidiSender sender("keys", {noteOn(kKeyFrame, kKey)});
    ASSERT_TRUE(sender.open());
    studio.sequencer->setPlaying(true);
    const Take take = playInto(sender, 3.5, {kKeyFrame});
    studio.sequencer->setPlaying(false);
    ASSERT_GT(studio.patternNoteCount.load(), 4U) << "the pattern plays";
    ASSERT_FALSE(studio.patternPlayed(kKey)) << "the key is a pitch the pattern does not play";

    const std::int64_t at = take.indexOf[0];
    if (at < 0 && take.xruns > 0) {
        GTEST_SKIP() << "the key's frame fell in a late cycle (" << take.xruns << " late cycles)";
    }
    ASSERT_GT(at, 24000) << "the key's frame was recorded";
    ASSERT_LT(static_cast<std::size_t>(at) + 16384 + 4096, take.left.size());
    const auto key = static_cast<std::size_t>(at);
    const double before = magnitudeAt(take.left, key - 20000, 16384, noteHz(kKey), kRate);
    const double after = magnitudeAt(take.left, key + 4096, 16384, noteHz(kKey), kRate);
    float patternPeak = 0.0F;
    for (std::size_t i = key - 20000; i < key; ++i) {
        patternPeak = std::max(patternPeak, std::fabs(take.left[i]));
    }
    std::printf("[ measured ] F#1 before the key %.4f, after %.4f; pattern peak %.3f; %d xruns\n",
                before, after, patternPeak, take.xruns);
    EXPECT_GT(patternPeak, 0.01F) << "the pattern sounds";
    EXPECT_GT(after, 4.0 * before) << "the key sounds beside the pattern";
}

// With transposition on (chromatic, MIDI channel 3), a key of C5 on that channel, sent into
// midi_in before the pattern starts, moves every note the pattern then plays an octave up: each
// is a node's note plus 12.
TEST_F(JackPlayAlong, AKeyOnTheTransposeChannelMovesEveryNoteOfThePattern) {
    PlayAlongStudio studio;
    ASSERT_TRUE(studio.wire());
    studio.preset("Clockwork");
    std::set<int> gridNotes;
    for (std::int64_t row = 0; row < 8; ++row) {
        for (std::int64_t col = 0; col < 8; ++col) {
            const sequencer::NodeInfo node = studio.sequencer->nodeInfo(row, col);
            if (node.enabled) {
                gridNotes.insert(node.note);
            }
        }
    }
    ASSERT_FALSE(gridNotes.empty());
    studio.sequencer->setTransposeChannel(3);
    studio.sequencer->setTransposeMode(
        static_cast<std::int64_t>(sequencer::TransposeMode::chromatic));
    JackMidiSender sender("keys", {noteOn(0, 72, 2)});
    ASSERT_TRUE(sender.open());
    ASSERT_TRUE(sender.connectTo("Wendlethorn:midi_in"));
    std::this_thread::sleep_for(200ms);
    sender.start();
    ASSERT_TRUE(waitFor([&] { return studio.sequencer->kernel->transposer.key() == 72; }));
    studio.sequencer->setPlaying(true);
    std::this_thread::sleep_for(3s);
    studio.sequencer->setPlaying(false);
    std::this_thread::sleep_for(100ms);

    const std::size_t n = studio.patternNoteCount.load(std::memory_order_acquire);
    std::printf("[ measured ] %zu pattern notes after the key\n", n);
    ASSERT_GT(n, 4U);
    for (std::size_t i = 0; i < n; ++i) {
        const int note = studio.patternNotes[i];
        EXPECT_TRUE(gridNotes.contains(note - 12)) << "note-on " << i << ": " << note;
    }
}

} // namespace
} // namespace wendlethorn::test
