// The ALSA sequencer output: an ALSA client subscribed to "Wendlethorn:MIDI Out" receives the
// sequencer's notes in order, each within 2 ms of its time. Skips where the system has no ALSA
// sequencer (snd-seq not loaded, as in most containers).
#include "AlsaTestClients.h"

#include "host/audio/AlsaMidiOutput.h"
#include "host/core/OfflinePipeline.h"
#include "presets/WendlethornFactory.h"

#include <alsa/asoundlib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <thread>
#include <vector>

namespace {

using namespace wendlethorn;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The pattern is first rendered offline, which gives each three-byte message its sample time, and
// is then replayed in real time. A render thread hands over the messages of one cycle at a time
// and advances the shared clock, while the test thread polls the receiver and stamps what arrives.
// Sent and received are paired by index and timed from their first events, so a lost or extra note
// fails the count before timing is judged.
constexpr double kRate = 48000.0;
constexpr unsigned kPeriod = 256;

// A three-byte message with its absolute sample time, counted from the start of the offline
// rendering.
struct PatternMidi {
    std::int64_t time = 0; // sample time
    std::array<std::uint8_t, 3> bytes{};
};

// Five seconds of the factory preset "Clockwork", as the sequencer sends it.
std::vector<PatternMidi> clockworkMidi() {
    auto pipeline = host::OfflinePipeline::create().value();
    const auto& sequencer = pipeline->sequencer;
    std::vector<PatternMidi> notes;
    pipeline->driver().midiTap = [&notes](plugin::AUEventSampleTime t, std::uint8_t, std::size_t n,
                                          const std::uint8_t* b) {
        // Shorter messages are left out. The receiving side counts note events alone, so the
        // pattern must hold no other three-byte messages for the totals to agree.
        if (n == 3) {
            notes.push_back({t, {b[0], b[1], b[2]}});
        }
        return plugin::kNoError;
    };
    // The optional carries an error, so an empty one means success.
    EXPECT_FALSE(pipeline->prepare(kRate, kPeriod).has_value());
    const std::size_t clockwork = presets::WendlethornFactory::indexOf("Clockwork").value();
    sequencer->setCurrentPreset(sequencer->factoryPresets().at(clockwork));
    sequencer->setTempo(std::round(presets::WendlethornFactory::entries()[clockwork].tempo));
    sequencer->setPlaying(true);
    host::OfflineEngine& engine = pipeline->engine();
    // 5 * 48000 / 256 is 937.5, cut to 937 cycles, a little under five seconds.
    for (int c = 0; c < static_cast<int>(5 * kRate / kPeriod); ++c) {
        (void)engine.render(kPeriod);
    }
    return notes;
}

struct ReceivedMidi {
    Clock::time_point at;
    int type = 0;
    int note = 0;
};

TEST(AlsaMidiOutput, AnAlsaClientReceivesTheNotesEachWithin2MsOfItsTime) {
    if (!test::alsaSequencerPresent()) {
        GTEST_SKIP() << test::kNoAlsaSequencer;
    }
    const std::vector<PatternMidi> notes = clockworkMidi();
    ASSERT_GT(notes.size(), 20U);

    // The receiving client.
    const test::AlsaReceiver receiver;
    ASSERT_TRUE(receiver.open());

    // The device's clock, advanced by a stand-in render thread in real time.
    std::atomic<std::int64_t> clock{0};
    std::unique_ptr<host::AlsaMidiOutput> output =
        test::openOutputTo(receiver, clock, kRate, kPeriod);
    ASSERT_NE(output, nullptr);

    std::vector<ReceivedMidi> received;
    // Room is taken beforehand so that growing the vector does not disturb the arrival times.
    received.reserve(notes.size() + 16);
    std::atomic<bool> rendering{true};
    std::thread render([&] {
        const auto start = Clock::now();
        std::size_t next = 0;
        // Runs until the last note is handed over, not for a fixed time.
        for (std::int64_t cycle = 0; next < notes.size(); ++cycle) {
            std::this_thread::sleep_until(
                start +
                std::chrono::duration<double>(static_cast<double>(cycle) * kPeriod / kRate));
            const std::int64_t end = (cycle + 1) * kPeriod;
            // A cycle's notes are handed over as it begins, ahead of their time. A note at frame
            // 700 belongs to cycle 2 (512 to 767): it is sent at about 10.7 ms and due at about
            // 14.6 ms.
            for (; next < notes.size() && notes[next].time < end; ++next) {
                // A failed assertion here returns from the lambda alone; the polling loop still
                // ends by its deadline and the join succeeds.
                ASSERT_TRUE(output->send(notes[next].time, notes[next].bytes.data(), 3));
            }
            clock.store(end);
        }
        rendering.store(false);
    });
    const auto deadline = Clock::now() + 10s;
    while (Clock::now() < deadline && received.size() < notes.size()) {
        snd_seq_event_t* ev = nullptr;
        // The receiver does not block: a negative result means nothing is waiting, and this loop
        // then ends.
        while (snd_seq_event_input(receiver.handle(), &ev) >= 0 && ev != nullptr) {
            if (ev->type == SND_SEQ_EVENT_NOTEON || ev->type == SND_SEQ_EVENT_NOTEOFF) {
                received.push_back({Clock::now(), ev->type, ev->data.note.note});
            }
        }
        // The time slept counts towards the measured error, so it must stay small beside the 2 ms
        // limit.
        std::this_thread::sleep_for(100us);
    }
    // The thread uses the output, so it must end before the output is destroyed.
    render.join();
    output.reset();

    ASSERT_EQ(received.size(), notes.size());
    double worst = 0;
    for (std::size_t i = 0; i < notes.size(); ++i) {
        // A note-on with velocity 0 means note-off, so 0x90 60 0 gives false. The type is then
        // checked for real note-ons alone; an off may arrive as either type.
        const bool on = (notes[i].bytes[0] & 0xF0) == 0x90 && notes[i].bytes[2] > 0;
        EXPECT_EQ(received[i].type == SND_SEQ_EVENT_NOTEON && on ? 1 : 0, on ? 1 : 0)
            << "event " << i;
        EXPECT_EQ(received[i].note, notes[i].bytes[1]) << "event " << i;
        // Counting from the first note removes the constant delay of the path, leaving the
        // variation between notes.
        const double intended = static_cast<double>(notes[i].time - notes[0].time) / kRate;
        const double heard = std::chrono::duration<double>(received[i].at - received[0].at).count();
        worst = std::max(worst, std::fabs(heard - intended));
    }
    std::printf("[ measured ] %zu events, worst timing error %.3f ms\n", notes.size(),
                worst * 1000.0);
    // The error is in seconds, so this is 2 ms.
    EXPECT_LE(worst, 0.002);
}

} // namespace
