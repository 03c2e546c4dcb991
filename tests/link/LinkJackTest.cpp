// The program's engine on a JACK dummy server as a peer of an Ableton Link session, with a peer
// written on Debian's Link library: tempo both ways, the start on the session's bar line, 60 s
// of bar lines on the session's, start and stop both ways. Times are compared as Link peers
// compare them, at the moment a frame is heard: the JACK cycle's start time, plus the frame's
// place in the cycle, plus the playback latency of the engine's output.
#include "EngineStudio.h"
#include "JackTestServer.h"
#include "LinkTestPeer.h"

#include "host/audio/LinkSync.h"
#include "host/core/ClockSync.h"
#include "support/CycleAllocations.h"

#include <jack/midiport.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace wendlethorn::test {

// One MIDI event at the engine's midi_out, with the moment it is heard.
struct HeardMidi {
    double heard = 0.0; // microseconds on Link's clock
    std::array<std::uint8_t, 3> bytes{};
};

// A JACK client that records what the engine's midi_out carries, each event stamped in the
// process callback with the time its frame is heard, into storage allocated up front; and the
// server's late cycles, each with its time.
class HeardMidiRecorder {
public:
    explicit HeardMidiRecorder(std::size_t capacity) : events_(capacity), xrunTimes_(1024) {
        jack_status_t status{};
        client_ = jack_client_open("link-recorder", JackNoStartServer, &status);
        if (client_ == nullptr) {
            return;
        }
        in_ = jack_port_register(client_, "midi_in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
        rate_ = jack_get_sample_rate(client_);
        jack_set_process_callback(client_, &HeardMidiRecorder::process, this);
        jack_set_xrun_callback(client_, &HeardMidiRecorder::onXrun, this);
        if (jack_activate(client_) != 0) {
            jack_client_close(client_);
            client_ = nullptr;
        }
    }
    ~HeardMidiRecorder() {
        if (client_ != nullptr) {
            jack_deactivate(client_);
            jack_client_close(client_);
        }
    }
    HeardMidiRecorder(const HeardMidiRecorder&) = delete;
    HeardMidiRecorder& operator=(const HeardMidiRecorder&) = delete;

    [[nodiscard]] bool open() const noexcept { return client_ != nullptr; }

    // Connects the engine's midi_out and takes its audio output's playback latency.
    [[nodiscard]] bool follow(const std::string& client) {
        const std::string midi = client + ":midi_out";
        const std::string audio = client + ":out_left";
        jack_port_t* audioPort = jack_port_by_name(client_, audio.c_str());
        if (audioPort == nullptr || jack_connect(client_, midi.c_str(), jack_port_name(in_)) != 0) {
            return false;
        }
        jack_latency_range_t range{};
        jack_port_get_latency_range(audioPort, JackPlaybackLatency, &range);
        latencyMicros_.store(static_cast<double>(range.max) * 1e6 / rate_);
        return true;
    }

    [[nodiscard]] std::vector<HeardMidi> events() const {
        return {events_.begin(), events_.begin() + static_cast<std::ptrdiff_t>(count_.load())};
    }
    [[nodiscard]] std::vector<double> noteOns() const {
        std::vector<double> out;
        for (const HeardMidi& m : events()) {
            if ((m.bytes[0] & 0xF0) == 0x90 && m.bytes[2] > 0) {
                out.push_back(m.heard);
            }
        }
        return out;
    }
    [[nodiscard]] std::vector<double> xrunTimes() const {
        return {xrunTimes_.begin(),
                xrunTimes_.begin() + static_cast<std::ptrdiff_t>(xruns_.load())};
    }

private:
    static int process(jack_nframes_t frames, void* self) noexcept {
        auto& r = *static_cast<HeardMidiRecorder*>(self);
        jack_nframes_t frameTime = 0;
        jack_time_t start = 0;
        jack_time_t next = 0;
        float period = 0.0F;
        if (jack_get_cycle_times(r.client_, &frameTime, &start, &next, &period) != 0) {
            start = jack_get_time();
        }
        void* buffer = jack_port_get_buffer(r.in_, frames);
        const std::uint32_t n = jack_midi_get_event_count(buffer);
        for (std::uint32_t i = 0; i < n; ++i) {
            jack_midi_event_t e{};
            const std::size_t at = r.count_.load(std::memory_order_relaxed);
            if (jack_midi_event_get(&e, buffer, i) != 0 || e.size < 1 || e.size > 3 ||
                at >= r.events_.size()) {
                continue;
            }
            HeardMidi& m = r.events_[at];
            m.heard = static_cast<double>(start) + static_cast<double>(e.time) * 1e6 / r.rate_ +
                      r.latencyMicros_.load(std::memory_order_relaxed);
            std::copy_n(e.buffer, e.size, m.bytes.begin());
            r.count_.store(at + 1, std::memory_order_release);
        }
        return 0;
    }
    static int onXrun(void* self) noexcept {
        auto& r = *static_cast<HeardMidiRecorder*>(self);
        const std::size_t at = r.xruns_.load();
        if (at < r.xrunTimes_.size()) {
            r.xrunTimes_[at] = static_cast<double>(jack_get_time());
            r.xruns_.store(at + 1);
        }
        return 0;
    }

    jack_client_t* client_ = nullptr;
    jack_port_t* in_ = nullptr;
    double rate_ = kRate;
    std::atomic<double> latencyMicros_{0.0};
    std::vector<HeardMidi> events_;
    std::atomic<std::size_t> count_{0};
    std::vector<double> xrunTimes_;
    std::atomic<std::size_t> xruns_{0};
};

namespace {

using instrument::WendlethornInstrumentAudioUnit;
using sequencer::WendlethornSequencerAudioUnit;

constexpr double kPeerTempo = 133.0;
constexpr double kOurTempo = 120.0;
// How close (microseconds) a bar line of ours lies to the peer's.
constexpr double kBarLineTolerance = 1000.0;
// How long (frames at kRate) the engine may take to play a peer's tempo after joining: 100 ms.
constexpr std::int64_t kAdoptionFrames = kRate / 10;
// Bar lines within this long after a late cycle of the server are not judged: the dummy
// driver's sample clock then falls behind the system clock at once, which the pattern makes
// good over the next bar.
constexpr double kSettleMicros = 2.0e6;
constexpr std::size_t kCapacity = 100000;
// The server's period: long enough that a machine with every core busy seldom makes a cycle
// late.
constexpr unsigned kLinkPeriod = 1024;

// The clock sync as the engine calls it, with the allocations of whole cycles counted (from the
// ninth on) and the first cycle that played a tempo noted.
class CountedClockSync final : public host::RenderCycleClient {
public:
    CountedClockSync(std::shared_ptr<host::ClockSync> sync,
                     std::shared_ptr<host::LinkSync> link) noexcept
        : sync_(std::move(sync)), link_(std::move(link)) {}

    void cycleStarts(const host::RenderCycle& cycle,
                     std::span<const host::IncomingMidi> input) noexcept override {
        allocations_.cycleStarts();
        sync_->cycleStarts(cycle, input);
        const double wanted = wantedTempo_.load(std::memory_order_relaxed);
        if (wanted > 0.0 && firstAtTempo_.load(std::memory_order_relaxed) < 0 &&
            std::abs(link_->cycleCue().tempo - wanted) < 2.0) {
            firstAtTempo_.store(cycle.sampleTime, std::memory_order_relaxed);
        }
        sampleTime_.store(cycle.sampleTime + cycle.frames, std::memory_order_relaxed);
    }
    std::size_t cycleEnds(const host::RenderCycle& cycle,
                          std::span<sync::SyncMidiMessage> out) noexcept override {
        return sync_->cycleEnds(cycle, out);
    }

    // Main thread: notes the first cycle whose cue plays within 2 BPM of bpm (the phase
    // correction's nudge aside).
    void watchTempo(double bpm) noexcept {
        firstAtTempo_.store(-1);
        wantedTempo_.store(bpm);
    }
    [[nodiscard]] std::int64_t firstAtTempo() const noexcept { return firstAtTempo_.load(); }
    [[nodiscard]] std::int64_t sampleTime() const noexcept { return sampleTime_.load(); }
    [[nodiscard]] std::int64_t worstAllocations() const noexcept { return allocations_.worst(); }

private:
    std::shared_ptr<host::ClockSync> sync_;
    std::shared_ptr<host::LinkSync> link_;
    CycleAllocations allocations_;
    std::atomic<double> wantedTempo_{0.0};
    std::atomic<std::int64_t> firstAtTempo_{-1};
    std::atomic<std::int64_t> sampleTime_{0};
};

// The program's pieces as the program wires them, with the clock on Link and a pattern of one
// note on every bar line (a spawner at the grid's corner, every other node off).
struct LinkStudio : EngineStudio {
    std::shared_ptr<host::LinkSync> link = std::make_shared<host::LinkSync>();
    std::shared_ptr<host::ClockSync> clock =
        std::make_shared<host::ClockSync>(sequencer->kernel, transport, link);
    std::shared_ptr<CountedClockSync> counted = std::make_shared<CountedClockSync>(clock, link);

    [[nodiscard]] testing::AssertionResult wire() {
        if (auto wired = wireEngine(counted, clock); !wired) {
            return wired;
        }
        sequencer::WendlethornSequencerKernel& k = *sequencer->kernel;
        k.clearGrid();
        const std::vector<sequencer::NodeCoord> corner{{0, 0}};
        k.setEnabled(true, corner);
        k.setSpawnFrequency(2, corner); // every bar
        sequencer->setTempo(kOurTempo);
        sequencer->setPlaying(false);
        clock->setSequencerReady(true);
        clock->setSource(host::ClockSource::link);
        return testing::AssertionSuccess();
    }

    // Waits until the engine has rendered `frames` more frames.
    [[nodiscard]] bool playFrames(std::int64_t frames) const {
        const std::int64_t until = counted->sampleTime() + frames;
        return waitFor([&] { return counted->sampleTime() >= until; },
                       std::chrono::seconds(10 + 3 * frames / kRate));
    }

    ~LinkStudio() override {
        engine.stop();
        link->setActive(false, kOurTempo);
    }
};

// Whether a time lies within kSettleMicros after one of the server's late cycles.
[[nodiscard]] bool afterLateCycle(double time, const std::vector<double>& xruns) {
    return std::any_of(xruns.begin(), xruns.end(),
                       [&](double x) { return time >= x && time - x < kSettleMicros; });
}

[[nodiscard]] int notesLeftSounding(const std::vector<HeardMidi>& events) {
    std::array<bool, 128> on{};
    for (const HeardMidi& m : events) {
        const int kind = m.bytes[0] & 0xF0;
        if (kind == 0x90 && m.bytes[2] > 0) {
            on[m.bytes[1] & 0x7F] = true;
        } else if (kind == 0x80 || kind == 0x90) {
            on[m.bytes[1] & 0x7F] = false;
        } else if (kind == 0xB0 && m.bytes[1] == 123) {
            on.fill(false);
        }
    }
    return static_cast<int>(std::count(on.begin(), on.end(), true));
}

// The engine wired with the clock on Link, a recorder on its midi_out, and the peer at 133 BPM
// (not yet joined), on a server of the test's own in the process's own network.
class LinkOnJack : public testing::Test {
protected:
    void SetUp() override {
        WENDLETHORN_REQUIRE_PRIVATE_NETWORK();
        if (!JackTestServer::available()) {
            GTEST_SKIP() << "jackd is not installed";
        }
        server = std::make_unique<JackTestServer>(kRate, kLinkPeriod);
        ASSERT_TRUE(server->running()) << "the JACK dummy server did not come up:\n"
                                       << server->log();
        studio = std::make_unique<LinkStudio>();
        ASSERT_TRUE(studio->wire());
        recorder = std::make_unique<HeardMidiRecorder>(kCapacity);
        ASSERT_TRUE(recorder->open());
        ASSERT_TRUE(recorder->follow(studio->engine.deviceName()));
    }
    void TearDown() override {
        recorder.reset();
        studio.reset();
        server.reset();
    }

    std::unique_ptr<JackTestServer> server;
    std::unique_ptr<LinkStudio> studio;
    std::unique_ptr<HeardMidiRecorder> recorder;
    LinkTestPeer peer{kPeerTempo};
};

// The peer's session at 133 BPM, playing: we join and play its tempo within 100 ms of frames,
// our first note lies on its bar line (its beat 0, where its start put it), a minute of our bar
// lines stays on its, and its stop ends our pattern with every note ended.
TEST_F(LinkOnJack, FollowsThePeersTempoBarLinesAndStop) {
    // JACK's clock is Link's: the engine's cycle times are times of the session.
    const auto linkBefore = peer.now();
    const auto jackNow = static_cast<std::int64_t>(jack_get_time());
    const auto linkAfter = peer.now();
    EXPECT_GE(jackNow, linkBefore.count() - 100);
    EXPECT_LE(jackNow, linkAfter.count() + 100);
    peer.join(true);
    studio->counted->watchTempo(kPeerTempo);
    const std::int64_t joined = studio->counted->sampleTime();
    studio->link->setActive(true, kOurTempo);
    ASSERT_TRUE(waitFor([&] { return studio->counted->firstAtTempo() >= 0; }))
        << "the engine never played the peer's tempo";
    EXPECT_LE(studio->counted->firstAtTempo() - joined, kAdoptionFrames)
        << "frames from joining to playing the peer's tempo";
    ASSERT_TRUE(waitFor([&] { return studio->link->peerCount() == 1; }));
    // The top bar's readout comes from the main thread's view of the session, which may still
    // show our own tempo for a moment after the engine plays the peer's.
    EXPECT_TRUE(waitFor([&] {
        return std::abs(studio->link->readout().tempo - kPeerTempo) <= kTempoTolerance;
    })) << "the readout shows "
        << studio->link->readout().tempo;
    EXPECT_FALSE(studio->link->readout().playing);

    // With us in its session, the peer's start puts beat 0 on the session's next bar line; the
    // start comes early in a bar, so that it reaches the engine (Link's messages, the cycle and
    // the output latency) well before that bar line, also with every core busy.
    ASSERT_TRUE(waitFor([&] { return peer.peers() == 1; }));
    ASSERT_TRUE(waitFor([&] {
        const double phase = peer.state().phaseAtTime(peer.now(), kPeerQuantum);
        return phase > 0.5 && phase < 1.5;
    }));
    peer.start();
    ASSERT_TRUE(waitFor([&] { return !recorder->noteOns().empty(); }))
        << "no note after the peer's start";
    // Bar 0's first message (its note-on, after a note-off where the output still counts the
    // note as sounding).
    const double first = recorder->events().front().heard;
    const auto session = peer.state();
    const double firstBeat = session.beatAtTime(microseconds(std::llround(first)), kPeerQuantum);
    EXPECT_NEAR(firstBeat, 0.0, kBarLineTolerance * kPeerTempo / 60e6)
        << "the first note is not on the peer's beat 0";

    ASSERT_TRUE(studio->playFrames(std::int64_t{60} * kRate));
    const std::vector<double> notes = recorder->noteOns();
    const std::vector<double> xruns = recorder->xrunTimes();
    std::size_t judged = 0;
    double worst = 0.0;
    double worstAfterLate = 0.0;
    for (const double heard : notes) {
        const double distance = peer.distanceToBarLine(microseconds(std::llround(heard)));
        if (afterLateCycle(heard, xruns)) {
            worstAfterLate = std::max(worstAfterLate, distance);
            continue;
        }
        ++judged;
        worst = std::max(worst, distance);
    }
    std::printf("bar lines judged: %zu of %zu, worst %.1f us; %zu late cycles of the server, "
                "worst %.1f us after one\n",
                judged, notes.size(), worst, xruns.size(), worstAfterLate);
    // 60 s at 133 BPM is 33 bars (less one or two when the server's late cycles made the
    // pattern wait for a bar line again).
    EXPECT_GE(notes.size(), 28U);
    EXPECT_GE(judged, 4U);
    EXPECT_LE(worst, kBarLineTolerance);

    peer.stop();
    ASSERT_TRUE(waitFor([&] { return !studio->link->readout().playing; }));
    ASSERT_TRUE(studio->playFrames(kRate));
    const std::size_t after = recorder->noteOns().size();
    ASSERT_TRUE(studio->playFrames(3 * kRate));
    EXPECT_EQ(recorder->noteOns().size(), after) << "notes after the peer's stop";
    EXPECT_EQ(notesLeftSounding(recorder->events()), 0);
    EXPECT_EQ(studio->counted->worstAllocations(), 0) << "allocations in one audio cycle";
}

// Our tempo goes to the peer; our start starts it and our stop stops it.
TEST_F(LinkOnJack, OurTempoStartAndStopReachThePeer) {
    peer.join(true);
    studio->link->setActive(true, kOurTempo);
    ASSERT_TRUE(waitFor([&] { return studio->link->peerCount() == 1 && peer.peers() == 1; }));
    ASSERT_TRUE(waitFor(
        [&] { return std::abs(studio->link->readout().tempo - kPeerTempo) < kTempoTolerance; }));

    studio->link->proposeTempo(97.0);
    EXPECT_TRUE(waitFor([&] { return std::abs(peer.tempo() - 97.0) < kTempoTolerance; }))
        << "the peer's tempo stays " << peer.tempo();

    studio->link->requestPlaying(true);
    EXPECT_TRUE(waitFor([&] { return peer.playing(); })) << "our start did not reach the peer";
    ASSERT_TRUE(waitFor([&] { return !recorder->noteOns().empty(); })) << "we did not play";
    EXPECT_LE(peer.distanceToBarLine(microseconds(std::llround(recorder->noteOns().front()))),
              kBarLineTolerance);

    studio->link->requestPlaying(false);
    EXPECT_TRUE(waitFor([&] { return !peer.playing(); })) << "our stop did not reach the peer";
    ASSERT_TRUE(waitFor([&] { return !studio->link->readout().playing; }));
    ASSERT_TRUE(studio->playFrames(kRate));
    EXPECT_EQ(notesLeftSounding(recorder->events()), 0);
    EXPECT_EQ(studio->counted->worstAllocations(), 0) << "allocations in one audio cycle";
}

} // namespace
} // namespace wendlethorn::test
