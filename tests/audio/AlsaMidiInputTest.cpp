// The ALSA sequencer input and the clock on the ALSA output: what an ALSA client sends to
// "Wendlethorn:MIDI In" reaches the render thread's cycle in order, and the clock sync's Start
// and clocks leave "Wendlethorn:MIDI Out" spaced as sent. Both skip where the system has no ALSA
// sequencer (/dev/snd/seq missing: snd-seq is not loaded, as in most containers).
#include "AlsaTestClients.h"

#include "host/audio/AlsaMidiInput.h"
#include "host/audio/AlsaMidiOutput.h"
#include "host/core/ClockSync.h"
#include "sync/MidiRealtime.h"

#include <alsa/asoundlib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <thread>
#include <vector>

namespace {

using namespace wendlethorn;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Each test drives one direction through a real sequencer while the test thread plays the render
// thread. For input, a second ALSA client turns raw bytes into events and sends them over a
// subscription, and the test polls drainInto until all have come or a deadline passes. For output,
// a playing kernel and ClockSync yield messages cycle by cycle; each is sent with its absolute
// sample time, and then the shared atomic clock moves on by one period. The receiver must be
// subscribed before anything is sent.
constexpr double kRate = 48000.0;
constexpr unsigned kPeriod = 256;

// The comparison covers bytes, lengths and order. The lost count must also stay zero, so an
// overflow is noticed even apart from the comparison.
TEST(AlsaMidiInput, WhatAClientSendsReachesTheCycleInOrder) {
    if (!test::alsaSequencerPresent()) {
        GTEST_SKIP() << test::kNoAlsaSequencer;
    }
    auto client = host::AlsaSequencerClient::open("Wendlethorn");
    ASSERT_TRUE(client.ok()) << client.error().description();
    auto opened = host::AlsaMidiInput::open(client.value());
    ASSERT_TRUE(opened.ok()) << opened.error().description();
    // Ownership moves out of the result; the input's client and port numbers are needed below to
    // address it.
    std::unique_ptr<host::AlsaMidiInput> input = std::move(opened.value());

    snd_seq_t* sender = nullptr;
    ASSERT_GE(snd_seq_open(&sender, "default", SND_SEQ_OPEN_OUTPUT, 0), 0);
    snd_seq_set_client_name(sender, "wendlethorn-test-sender");
    const int out = snd_seq_create_simple_port(sender, "out",
                                               SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ,
                                               SND_SEQ_PORT_TYPE_MIDI_GENERIC);
    ASSERT_GE(out, 0);
    // The events below are addressed to subscribers, so without this connection they would reach
    // nobody.
    ASSERT_GE(snd_seq_connect_to(sender, out, input->clientId(), input->portId()), 0);
    // One-byte realtime messages stand among three-byte channel messages, so a swap or a wrong
    // length shows in the comparison. The note-off must come back as 0x80, not as 0x90 with
    // velocity 0.
    const std::vector<std::vector<std::uint8_t>> sent{
        {sync::kStartMessage}, {sync::kTimingClock}, {0x90, 60, 100},     {sync::kTimingClock},
        {0xB0, 7, 64},         {0x80, 60, 0},        {sync::kStopMessage}};
    snd_midi_event_t* encoder = nullptr;
    ASSERT_GE(snd_midi_event_new(16, &encoder), 0);
    for (const auto& bytes : sent) {
        snd_seq_event_t ev;
        // The encoder sets the type and data of the event, not its addressing, so the event starts
        // from zero each time.
        snd_seq_ev_clear(&ev);
        // Drops any state left by the previous message, so that each one is encoded from its own
        // status byte.
        snd_midi_event_reset_encode(encoder);
        ASSERT_GT(
            snd_midi_event_encode(encoder, bytes.data(), static_cast<long>(bytes.size()), &ev), 0);
        snd_seq_ev_set_source(&ev, out);
        snd_seq_ev_set_subs(&ev);
        // Direct delivery bypasses the sequencer's queues: the event carries no schedule, which is
        // why offset 0 is expected on arrival.
        snd_seq_ev_set_direct(&ev);
        snd_seq_event_output_direct(sender, &ev);
    }
    snd_midi_event_free(encoder);

    // The render thread's side: cycles drained until everything came.
    std::vector<std::vector<std::uint8_t>> received;
    host::MidiInputCycle cycle;
    const auto deadline = Clock::now() + 5s;
    // The deadline turns a missing message into a failed comparison after five seconds instead of
    // an endless loop.
    while (received.size() < sent.size() && Clock::now() < deadline) {
        // The same cycle object serves each pass; events already copied must not be counted again.
        cycle.clear();
        input->drainInto(cycle);
        for (const host::IncomingMidi& m : cycle.events()) {
            EXPECT_EQ(m.offset, 0) << "without timestamps, at the cycle's first frame";
            // Just the first m.length bytes belong to the message. A one-byte Start copied with
            // the rest of its buffer would not equal the one sent.
            received.emplace_back(m.bytes.begin(), m.bytes.begin() + m.length);
        }
        std::this_thread::sleep_for(5ms);
    }
    snd_seq_close(sender);
    EXPECT_EQ(received, sent);
    EXPECT_EQ(input->lostCount(), 0U);
}

TEST(AlsaMidiOutput, TheClockSentLeavesSpacedAsSent) {
    if (!test::alsaSequencerPresent()) {
        GTEST_SKIP() << test::kNoAlsaSequencer;
    }
    const test::AlsaReceiver receiver;
    ASSERT_TRUE(receiver.open());
    // The output reads this clock through a callback holding a reference, so it is declared first
    // and outlives the output, also when an assertion leaves early.
    std::atomic<std::int64_t> clock{0};
    std::unique_ptr<host::AlsaMidiOutput> output =
        test::openOutputTo(receiver, clock, kRate, kPeriod);
    ASSERT_NE(output, nullptr);

    // The clock sync on the internal clock of a kernel that starts playing, at 120 BPM: a
    // clock every 1000 frames, as the engine's cycles would send them.
    auto kernel = std::make_shared<sequencer::WendlethornSequencerKernel>();
    kernel->prepare(kRate);
    kernel->setTempo(120.0);
    kernel->setPlaying(true);
    host::ClockSync sync(kernel);
    sync.setSequencerReady(true);
    sync.setSendingClock(true);
    std::vector<std::int64_t> sentTimes;
    std::array<sync::SyncMidiMessage, 64> messages{};
    const auto start = Clock::now();
    // 2 * 48000 / 256 gives 375 cycles, two seconds of playing.
    for (std::int64_t c = 0; c < static_cast<std::int64_t>(2 * kRate / kPeriod); ++c) {
        // Each wake-up is reckoned from the common start, so oversleeping in one cycle does not
        // add up over the run. Cycle 3 is due at 3 * 256 / 48000 = 16 ms.
        std::this_thread::sleep_until(
            start + std::chrono::duration<double>(static_cast<double>(c) * kPeriod / kRate));
        const host::RenderCycle cycle{c * kPeriod, kPeriod, kRate};
        // The kernel's processing stands between cycleStarts and cycleEnds, with the same cycle
        // given to both; cycleEnds then fills messages and returns how many there are.
        sync.cycleStarts(cycle, {});
        kernel->process(kPeriod);
        const std::size_t n = sync.cycleEnds(cycle, messages);
        for (std::size_t i = 0; i < n; ++i) {
            // Offsets count from the start of the cycle, while send takes an absolute sample time:
            // offset 232 in cycle 3 becomes 3 * 256 + 232 = 1000.
            ASSERT_TRUE(output->send(cycle.sampleTime + messages[i].offset,
                                     messages[i].bytes.data(), messages[i].length));
            sentTimes.push_back(cycle.sampleTime + messages[i].offset);
        }
        clock.store((c + 1) * kPeriod);
    }
    std::vector<std::pair<int, Clock::time_point>> received;
    const auto deadline = Clock::now() + 2s;
    while (Clock::now() < deadline && received.size() < sentTimes.size()) {
        snd_seq_event_t* ev = nullptr;
        while (snd_seq_event_input(receiver.handle(), &ev) >= 0 && ev != nullptr) {
            received.emplace_back(ev->type, Clock::now());
        }
        std::this_thread::sleep_for(100us);
    }
    output.reset();
    // At 24 clocks per quarter note and 120 BPM, two seconds hold about 96 clocks, so 50 is a
    // loose floor against a sync that hardly sends.
    ASSERT_GT(sentTimes.size(), 50U);
    // Equal counts are required before the loop below pairs both lists by index.
    ASSERT_EQ(received.size(), sentTimes.size());
    EXPECT_EQ(received.front().first, SND_SEQ_EVENT_START);
    double worst = 0;
    for (std::size_t i = 1; i < received.size(); ++i) {
        EXPECT_EQ(received[i].first, SND_SEQ_EVENT_CLOCK) << i;
        const double intended = static_cast<double>(sentTimes[i] - sentTimes[0]) / kRate;
        const double heard =
            std::chrono::duration<double>(received[i].second - received[0].second).count();
        worst = std::max(worst, std::fabs(heard - intended));
    }
    std::printf("[ measured ] %zu clock messages, worst timing error %.3f ms\n", received.size(),
                worst * 1000.0);
    EXPECT_LE(worst, 0.002);
}

} // namespace
