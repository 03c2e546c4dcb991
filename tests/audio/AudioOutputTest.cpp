// The audio engine, both plug-ins and the render driver playing a factory preset through a
// real JACK server (dummy driver), recorded by a second JACK client; and the engine's failure
// when no audio system has a device.
#include "AudioThreadAllocations.h"
#include "JackTestServer.h"

#include "host/audio/AudioEngine.h"
#include "host/core/OfflineEngine.h"
#include "host/core/WendlethornDriver.h"
#include "presets/WendlethornFactory.h"
#include "sequencer/Tempo.h"
#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <thread>
#include <unistd.h>

namespace wendlethorn::test {
namespace {

using namespace std::chrono_literals;
using instrument::WendlethornInstrumentAudioUnit;
using sequencer::WendlethornSequencerAudioUnit;

struct Rig {
    std::shared_ptr<WendlethornSequencerAudioUnit> sequencer =
        WendlethornSequencerAudioUnit::create().value();
    std::shared_ptr<WendlethornInstrumentAudioUnit> instrument =
        WendlethornInstrumentAudioUnit::create().value();
    std::unique_ptr<host::WendlethornDriver> driver;

    // Selects the factory preset in both plug-ins and sets its tempo, stopped.
    void applyPreset(std::size_t index) {
        sequencer->setCurrentPreset(sequencer->factoryPresets().at(index));
        instrument->setCurrentPreset(instrument->factoryPresets().at(index));
        const double tempo = presets::WendlethornFactory::entries().at(index).tempo;
        sequencer->setTempo(sequencer::clampedTempo(tempo));
        sequencer->setPlaying(false);
    }
};

// The first frame whose magnitude exceeds a threshold, on either channel.
[[nodiscard]] std::size_t firstSound(const std::vector<float>& l, const std::vector<float>& r,
                                     std::size_t frames, float threshold = 1e-6F) {
    for (std::size_t i = 0; i < frames; ++i) {
        if (std::fabs(l[i]) > threshold || std::fabs(r[i]) > threshold) {
            return i;
        }
    }
    return frames;
}

[[nodiscard]] double windowRms(const std::vector<float>& l, const std::vector<float>& r,
                               std::size_t from, std::size_t count) {
    double sum = 0;
    for (std::size_t i = from; i < from + count; ++i) {
        sum += double(l[i]) * l[i] + double(r[i]) * r[i];
    }
    return std::sqrt(sum / (2.0 * static_cast<double>(count)));
}

constexpr std::size_t kHop = 64;

// Levels of consecutive 64-frame windows from `from`, the louder channel's: each note starts on
// time in one ear (the instrument delays only the other), so its onset shows there.
[[nodiscard]] std::vector<double> levels(const std::vector<float>& l, const std::vector<float>& r,
                                         std::size_t from, std::size_t count) {
    std::vector<double> level;
    for (std::size_t at = 0; at + kHop <= count; at += kHop) {
        level.push_back(
            std::max(windowRms(l, l, from + at, kHop), windowRms(r, r, from + at, kHop)));
    }
    return level;
}

// How far window k rises above the loudest of the four before it.
[[nodiscard]] double rise(const std::vector<double>& level, std::size_t k) {
    const auto begin = level.begin() + static_cast<std::ptrdiff_t>(k - 4);
    const double before = *std::max_element(begin, begin + 4);
    return level[k] / (before + 5e-4);
}

// Onsets, in frames: windows that rise above twice the level before them, 2048 frames apart.
[[nodiscard]] std::vector<std::int64_t> detectOnsets(const std::vector<double>& level) {
    std::vector<std::int64_t> onsets;
    std::int64_t last = -100000;
    for (std::size_t k = 4; k < level.size(); ++k) {
        const auto at = static_cast<std::int64_t>(k * kHop);
        if (rise(level, k) > 2 && at - last > 2048) {
            onsets.push_back(at);
            last = at;
        }
    }
    return onsets;
}

// Note-on times (frames since play began) the pattern produces, and the audio it gives, from
// the same plug-ins rendered offline in blocks of the device's size.
struct Reference {
    std::vector<std::int64_t> noteOns;
    std::vector<float> left;
    std::vector<float> right;
};

Reference renderReference(std::size_t preset, std::size_t frames) {
    Rig rig;
    auto bus = (*rig.instrument->outputBusses())[0];
    EXPECT_TRUE(bus->setFormat(plugin::AudioFormat::standard(kRate, 2)).ok());
    rig.instrument->setMaximumFramesToRender(kPeriod);
    EXPECT_TRUE(rig.instrument->allocateRenderResources().ok());
    rig.driver = std::make_unique<host::WendlethornDriver>(rig.sequencer, rig.instrument);
    EXPECT_TRUE(rig.driver->configure().ok());
    rig.applyPreset(preset);

    Reference ref;
    std::int64_t playStart = 0;
    const auto schedule = rig.instrument->scheduleMIDIEventBlock();
    rig.sequencer->setMIDIOutputEventBlock(
        [&ref, &playStart, schedule](plugin::AUEventSampleTime t, std::uint8_t cable, std::size_t n,
                                     const std::uint8_t* bytes) {
            if (n == 3 && (bytes[0] & 0xF0) == 0x90 && bytes[2] > 0) {
                ref.noteOns.push_back(t - playStart);
            }
            schedule(t, cable, n, bytes);
            return plugin::kNoError;
        });
    host::OfflineEngine engine(rig.instrument);
    for (int i = 0; i < 40; ++i) {
        (void)engine.render(kPeriod);
    }
    playStart = engine.sampleTime();
    rig.sequencer->setPlaying(true);
    while (ref.left.size() < frames) {
        (void)engine.render(kPeriod);
        ref.left.insert(ref.left.end(), engine.left().begin(), engine.left().end());
        ref.right.insert(ref.right.end(), engine.right().begin(), engine.right().end());
    }
    return ref;
}

class AudioOutputOnJack : public JackServerTest {};

TEST_F(AudioOutputOnJack, AFactoryPresetPlaysThroughJackOnTimeAndFallsSilentAfterStop) {
    const std::size_t preset = presets::WendlethornFactory::indexOf(kPresetName).value();
    constexpr double kPlaySeconds = 4.0;
    constexpr double kTailSeconds = 4.0;
    const auto playFrames = static_cast<std::size_t>(kPlaySeconds * kRate);
    const Reference reference = renderReference(preset, playFrames);
    ASSERT_GE(reference.noteOns.size(), 8U);

    JackRecorder recorder("recorder", static_cast<std::size_t>(kRate * 20));
    ASSERT_TRUE(recorder.open());

    Rig rig;
    host::AudioEngine engine;
    engine.attachNode(rig.instrument);
    ASSERT_TRUE(engine.connectToMainMixer(rig.instrument).ok());
    const auto started = engine.start();
    ASSERT_TRUE(started.ok()) << started.error().description();
    EXPECT_EQ(engine.apiName(), "JACK");
    EXPECT_EQ(engine.sampleRate(), kRate);
    EXPECT_EQ(engine.bufferFrames(), kPeriod);
    EXPECT_EQ((*rig.instrument->outputBusses())[0]->format(),
              plugin::AudioFormat::standard(kRate, 2));
    EXPECT_EQ(rig.instrument->maximumFramesToRender(), kPeriod);

    // The program's outputs feed the system playback ports, under its own client name (the
    // server may take a moment to show a new connection to other clients on a busy machine).
    auto feeding = recorder.connectionsOf("system:playback_1");
    for (int i = 0;
         i < 50 && (feeding.empty() || recorder.connectionsOf("system:playback_2").empty()); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        feeding = recorder.connectionsOf("system:playback_1");
    }
    ASSERT_EQ(feeding.size(), 1U);
    EXPECT_EQ(feeding.front().rfind("Wendlethorn:", 0), 0U) << feeding.front();
    ASSERT_EQ(recorder.followSystemPlayback(), 2);

    rig.driver = std::make_unique<host::WendlethornDriver>(rig.sequencer, rig.instrument);
    ASSERT_TRUE(rig.driver->configure().ok());
    rig.applyPreset(preset);

    // Allocations on the audio thread, from one cycle's end to the next.
    AllocationWatch allocations(*rig.instrument);

    std::this_thread::sleep_for(300ms);
    recorder.arm(true);
    std::this_thread::sleep_for(200ms);
    rig.sequencer->setPlaying(true);
    std::this_thread::sleep_for(std::chrono::duration<double>(kPlaySeconds + 0.5));
    rig.sequencer->setPlaying(false);
    const std::size_t stopFrame = recorder.frames();
    std::this_thread::sleep_for(std::chrono::duration<double>(kTailSeconds));
    recorder.arm(false);
    const std::size_t recorded = recorder.frames();
    rig.instrument->removeRenderObserver(allocations.token);
    engine.stop();

    const auto& l = recorder.left();
    const auto& r = recorder.right();
    ASSERT_GT(recorded, stopFrame + static_cast<std::size_t>(kRate * 3));
    EXPECT_EQ(allocations.worst.load(), 0) << "the audio thread allocated";

    // Played: the first sound lies on a cycle boundary of the recording, as the sequencer
    // starts at a cycle, and from there the recording is the pattern rendered offline.
    const std::size_t start = firstSound(l, r, stopFrame);
    const std::size_t refStart = firstSound(reference.left, reference.right, playFrames);
    ASSERT_LT(start, stopFrame) << "nothing was heard";
    ASSERT_LT(refStart, playFrames);
    ASSERT_EQ(static_cast<std::int64_t>(refStart), reference.noteOns.front());

    // Onsets: every onset heard lies within one device cycle (and the detector's window) of a
    // note-on of the pattern, timed from the first sound; and about as many are heard as the
    // same detector finds in the pattern rendered offline.
    const std::size_t compared = std::min(playFrames - refStart, stopFrame - start);
    const auto heard = detectOnsets(levels(l, r, start, compared));
    const auto expected = detectOnsets(levels(reference.left, reference.right, refStart, compared));
    std::vector<std::int64_t> pattern;
    for (const std::int64_t t : reference.noteOns) {
        pattern.push_back(t - reference.noteOns.front());
    }
    const auto onNote = [&pattern](std::int64_t t) {
        return std::any_of(pattern.begin(), pattern.end(), [t](std::int64_t u) {
            return t - u >= -std::int64_t{kPeriod} &&
                   t - u <= std::int64_t{kPeriod} + 2 * std::int64_t{kHop};
        });
    };
    ASSERT_GE(expected.size(), 4U);
    for (const std::int64_t t : expected) {
        EXPECT_TRUE(onNote(t)) << "offline onset at " << t << " has no note";
    }
    if (recorder.xruns() > 0) {
        // A machine too busy for real time drops cycles; the heard timeline then has gaps.
        std::printf("[ measured ] %d xruns while recording: onset timing not compared\n",
                    recorder.xruns());
    } else {
        for (const std::int64_t t : heard) {
            EXPECT_TRUE(onNote(t)) << "heard an onset at " << t << " off the pattern";
        }
        EXPECT_GE(heard.size() * 4, expected.size() * 3);
    }
    std::printf("[ measured ] %zu onsets heard, %zu expected, %zu note-ons\n", heard.size(),
                expected.size(), pattern.size());

    // Stopped: no new note after the stop, only the release and echo tails, which die away
    // half a second after half a second, then silence. A note begun in the last cycle before
    // the stop may still reach its late ear up to 100 ms later, so the tail starts 150 ms on.
    const std::size_t segment = kRate / 2;
    const std::size_t settled = stopFrame + kRate * 3 / 20;
    double previous = windowRms(l, r, settled, segment);
    std::size_t silentFrom = previous < 1e-5 ? settled : recorded;
    for (std::size_t at = settled + segment; at + segment <= recorded; at += segment) {
        const double level = windowRms(l, r, at, segment);
        if (previous >= 1e-5) {
            EXPECT_LT(level, previous * 0.9)
                << "the sound did not die away " << (at - stopFrame) << " frames after stop";
        }
        if (level < 1e-5 && silentFrom == recorded) {
            silentFrom = at;
        }
        previous = level;
    }
    ASSERT_LT(silentFrom, recorded) << "the tail never fell silent";
    std::printf("[ measured ] tail fell below -100 dBFS RMS %.2f s after stop\n",
                static_cast<double>(silentFrom - stopFrame) / kRate);
    EXPECT_LT(windowRms(l, r, recorded - segment, segment), 1e-5);
}

TEST(AudioOutput, WithoutAnyAudioDeviceStartFailsWithTheLibrarysMessage) {
    const std::string emptyConfig = testing::TempDir() + "wendlethorn-empty-alsa.conf";
    std::ofstream(emptyConfig).flush();
    setenv("JACK_NO_START_SERVER", "1", 1);
    setenv("JACK_DEFAULT_SERVER", "wendlethorn-no-such-server", 1);
    setenv("PULSE_SERVER", "unix:/nonexistent/wendlethorn-pulse", 1);
    setenv("ALSA_CONFIG_PATH", emptyConfig.c_str(), 1);

    auto instrument = WendlethornInstrumentAudioUnit::create().value();
    host::AudioEngine engine;
    engine.attachNode(instrument);
    ASSERT_TRUE(engine.connectToMainMixer(instrument).ok());
    const auto started = engine.start();
    ASSERT_FALSE(started.ok());
    EXPECT_FALSE(started.error().description().empty());
    EXPECT_FALSE(engine.isRunning());
    EXPECT_EQ(engine.sampleRate(), 0);
    std::printf("[ measured ] start failed with: %s\n", started.error().description().c_str());
    unsetenv("JACK_DEFAULT_SERVER");
    std::remove(emptyConfig.c_str());
}

#ifdef WENDLETHORN_HOST_PROGRAM
TEST(AudioOutput, TheProgramWithoutAnAudioDevicePrintsTheEngineErrorAndKeepsRunning) {
    const std::string dir = testing::TempDir() + "wendlethorn-nodevice-" + std::to_string(getpid());
    const std::string command =
        "mkdir -p '" + dir + "' && : > '" + dir + "/alsa.conf' && cd '" + dir +
        "' && env QT_QPA_PLATFORM=offscreen XDG_CONFIG_HOME='" + dir + "/config' XDG_DATA_HOME='" +
        dir + "/data' XDG_RUNTIME_DIR='" + dir + "' JACK_NO_START_SERVER=1 " +
        "JACK_DEFAULT_SERVER=wendlethorn-no-such-server PULSE_SERVER=unix:/nonexistent/pulse " +
        "ALSA_CONFIG_PATH='" + dir +
        "/alsa.conf' timeout -s TERM 5 '" WENDLETHORN_HOST_PROGRAM
        "' 2>/dev/null; echo \"exit=$?\"; rm -rf '" +
        dir + "'";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string out;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) {
        out += buffer;
    }
    pclose(pipe);
    // One line with the reason, and the program was still running when the timeout ended it.
    EXPECT_NE(out.find("Engine start error: "), std::string::npos) << out;
    EXPECT_EQ(out.find("Engine start error: \n"), std::string::npos) << out;
    EXPECT_NE(out.find("exit=124"), std::string::npos) << out;
    EXPECT_EQ(out.find("Failed to instantiate"), std::string::npos) << out;
}
#endif

} // namespace
} // namespace wendlethorn::test
