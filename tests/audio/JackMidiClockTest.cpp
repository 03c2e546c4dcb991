// The program's MIDI beat clock on a JACK server: the clock it sends on midi_out (on the ideal
// grid of the engine's frames, Start on bar 0, Stop at the stop, read by jack_mclk_dump), and
// the clock it follows on midi_in from jack_midi_clock.
#include "EngineStudio.h"
#include "JackMidiClients.h"
#include "JackTestServer.h"

#include "host/audio/AudioEngine.h"
#include "host/core/ClockSync.h"
#include "host/core/HostTransport.h"
#include "host/core/WendlethornDriver.h"
#include "presets/WendlethornFactory.h"
#include "support/CycleAllocations.h"
#include "sync/MidiRealtime.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace wendlethorn::test {
namespace {

using namespace std::chrono_literals;
using instrument::WendlethornInstrumentAudioUnit;
using sequencer::WendlethornSequencerAudioUnit;

[[nodiscard]] bool startsNote(const std::array<std::uint8_t, 3>& b) {
    return (b[0] & 0xF0) == 0x90 && b[2] > 0;
}

// One message at a frame of the engine's sample clock.
struct TimedMessage {
    std::int64_t frame = 0;
    std::array<std::uint8_t, 3> bytes{};
};

// The clock sync as the engine calls it, with what it received and what it sent recorded, on
// the audio thread, into storage allocated up front; and allocations of whole cycles counted.
class LoggedClockSync final : public host::RenderCycleClient {
public:
    LoggedClockSync(std::shared_ptr<host::ClockSync> sync, std::size_t capacity)
        : sync_(std::move(sync)), sent_(capacity), received_(capacity) {}

    void cycleStarts(const host::RenderCycle& cycle,
                     std::span<const host::IncomingMidi> input) noexcept override {
        allocations_.cycleStarts();
        for (const host::IncomingMidi& m : input) {
            append(received_, receivedCount_, cycle.sampleTime + m.offset, m.bytes);
        }
        sync_->cycleStarts(cycle, input);
    }

    std::size_t cycleEnds(const host::RenderCycle& cycle,
                          std::span<sync::SyncMidiMessage> out) noexcept override {
        const std::size_t n = sync_->cycleEnds(cycle, out);
        for (std::size_t i = 0; i < n; ++i) {
            append(sent_, sentCount_, cycle.sampleTime + out[i].offset, out[i].bytes);
        }
        return n;
    }

    [[nodiscard]] std::vector<TimedMessage> sent() const { return copy(sent_, sentCount_); }
    [[nodiscard]] std::vector<TimedMessage> received() const {
        return copy(received_, receivedCount_);
    }
    [[nodiscard]] std::int64_t worstAllocations() const { return allocations_.worst(); }

private:
    static void append(std::vector<TimedMessage>& log, std::atomic<std::size_t>& count,
                       std::int64_t frame, const std::array<std::uint8_t, 3>& bytes) noexcept {
        const std::size_t at = count.load(std::memory_order_relaxed);
        if (at < log.size()) {
            log[at] = {frame, bytes};
            count.store(at + 1, std::memory_order_release);
        }
    }
    static std::vector<TimedMessage> copy(const std::vector<TimedMessage>& log,
                                          const std::atomic<std::size_t>& count) {
        return {log.begin(),
                log.begin() + static_cast<std::ptrdiff_t>(count.load(std::memory_order_acquire))};
    }

    std::shared_ptr<host::ClockSync> sync_;
    std::vector<TimedMessage> sent_;
    std::vector<TimedMessage> received_;
    std::atomic<std::size_t> sentCount_{0};
    std::atomic<std::size_t> receivedCount_{0};
    CycleAllocations allocations_;
};

// The program's pieces as the program wires them, with the clock sync on the engine and as the
// driver's cue source.
struct ClockStudio : EngineStudio {
    std::shared_ptr<host::ClockSync> clock =
        std::make_shared<host::ClockSync>(sequencer->kernel, transport);
    std::shared_ptr<LoggedClockSync> log = std::make_shared<LoggedClockSync>(clock, kMaxEvents);
    SentMidiLog tap{kMaxEvents};

    [[nodiscard]] testing::AssertionResult wire(double tempo) {
        if (auto wired = wireEngine(log, clock, tap.wrap(engine.midiOutputBlock())); !wired) {
            return wired;
        }
        clock->setSequencerReady(true);
        const std::size_t preset = presets::WendlethornFactory::indexOf(kPresetName).value();
        sequencer->setCurrentPreset(sequencer->factoryPresets().at(preset));
        instrument->setCurrentPreset(instrument->factoryPresets().at(preset));
        sequencer->setTempo(tempo);
        sequencer->setPlaying(false);
        return testing::AssertionSuccess();
    }

    // The tapped note-ons' frames on the engine's sample clock.
    [[nodiscard]] std::vector<std::int64_t> noteOns() const {
        std::vector<std::int64_t> out;
        for (std::size_t i = 0; i < tap.count.load(); ++i) {
            if (startsNote(tap.bytes[i])) {
                out.push_back(tap.times[i]);
            }
        }
        return out;
    }

    // The engine stops before the logs it writes go.
    ~ClockStudio() override { engine.stop(); }
};

[[nodiscard]] double framesPerClock(double tempo) {
    return 60.0 * kRate / (static_cast<double>(sync::kClocksPerQuarter) * tempo);
}

[[nodiscard]] std::vector<std::int64_t> clocksOf(const std::vector<TimedMessage>& log) {
    std::vector<std::int64_t> out;
    for (const TimedMessage& m : log) {
        if (m.bytes[0] == sync::kTimingClock) {
            out.push_back(m.frame);
        }
    }
    return out;
}

[[nodiscard]] std::string describe(const std::vector<TimedMessage>& log, std::size_t from,
                                   std::size_t count) {
    std::string out;
    for (std::size_t i = from; i < std::min(log.size(), from + count); ++i) {
        char line[64];
        std::snprintf(line, sizeof line, "  %zu: frame %lld: %02x\n", i,
                      static_cast<long long>(log[i].frame), log[i].bytes[0]);
        out += line;
    }
    return out;
}

// Connects two ports of other clients, as jack_connect does.
[[nodiscard]] bool connectPorts(const char* from, const char* to) {
    jack_status_t status{};
    jack_client_t* client = jack_client_open("connector", JackNoStartServer, &status);
    if (client == nullptr) {
        return false;
    }
    const int result = jack_connect(client, from, to);
    jack_client_close(client);
    return result == 0 || result == EEXIST;
}

// Connects the ports once a program just started has made them, waiting up to 5 s.
[[nodiscard]] bool connectOnceThere(const char* from, const char* to) {
    for (int i = 0; i < 50; ++i) {
        std::this_thread::sleep_for(100ms);
        if (connectPorts(from, to)) {
            return true;
        }
    }
    return false;
}

class JackMidiClock : public JackServerTest {};

// A minute of the internal clock with a tempo change halfway: Start and the first clock on bar
// 0's frame (the pattern's first note on a clock), every clock within 1 frame of the ideal grid
// of the engine's frames before and after the change, Stop at the stop; midi_out carries the
// same messages with the same spacing.
TEST_F(JackMidiClock, TheClockSentIsOnTheIdealGridFromStartToStopAcrossATempoChange) {
    constexpr double kFirstTempo = 120.0;
    constexpr double kSecondTempo = 97.0;
    ClockStudio studio;
    ASSERT_TRUE(studio.wire(kFirstTempo));
    studio.clock->setSendingClock(true);
    JackMidiRecorder midi("midirec", kMaxEvents);
    ASSERT_TRUE(midi.open());
    ASSERT_TRUE(midi.connectFrom("Wendlethorn:midi_out"));

    std::this_thread::sleep_for(300ms);
    studio.sequencer->setPlaying(true);
    std::this_thread::sleep_for(30s);
    studio.sequencer->setTempo(kSecondTempo);
    std::this_thread::sleep_for(30s);
    studio.sequencer->setPlaying(false);
    std::this_thread::sleep_for(300ms);

    const std::vector<TimedMessage> sent = studio.log->sent();
    SCOPED_TRACE(describe(sent, 0, 6));
    ASSERT_GE(sent.size(), 2U);
    EXPECT_EQ(sent[0].bytes[0], sync::kStartMessage);
    EXPECT_EQ(sent[1].bytes[0], sync::kTimingClock);
    EXPECT_EQ(sent[1].frame, sent[0].frame) << "the first clock after Start is bar 0";
    const std::int64_t barZero = sent[0].frame;

    const std::vector<std::int64_t> clocks = clocksOf(sent);
    ASSERT_GT(clocks.size(), 2000U) << "a minute of clocks";
    const double first = framesPerClock(kFirstTempo);
    const double second = framesPerClock(kSecondTempo);
    // Before the change: on the grid from bar 0.
    std::size_t k = 0;
    while (k < clocks.size() && std::abs(static_cast<double>(clocks[k] - barZero) -
                                         static_cast<double>(k) * first) <= 1.0) {
        ++k;
    }
    std::printf("[ measured ] %zu clocks, %zu at %.0f BPM before the change\n", clocks.size(), k,
                kFirstTempo);
    ASSERT_GT(k, 1300U) << "the clocks left the grid before the change";
    ASSERT_LT(k, clocks.size());
    // The clock interval the change fell in lies between the two tempi's; from the clock after
    // it, every clock is on the new tempo's grid.
    const double across = static_cast<double>(clocks[k] - clocks[k - 1]);
    EXPECT_GE(across, std::min(first, second) - 1.0);
    EXPECT_LE(across, std::max(first, second) + 1.0);
    double worst = 0.0;
    for (std::size_t j = k; j < clocks.size(); ++j) {
        const double ideal = static_cast<double>(clocks[k]) + static_cast<double>(j - k) * second;
        worst = std::max(worst, std::abs(static_cast<double>(clocks[j]) - ideal));
    }
    std::printf("[ measured ] after the change: %zu clocks, worst %.2f frames off the grid\n",
                clocks.size() - k, worst);
    EXPECT_LE(worst, 1.0);

    // The pattern's first note is on a clock: bar 0 of the clock is the pattern's.
    const std::vector<std::int64_t> notes = studio.noteOns();
    ASSERT_FALSE(notes.empty());
    EXPECT_GE(notes.front(), barZero);
    const auto nearest = std::min_element(clocks.begin(), clocks.end(), [&](auto a, auto b) {
        return std::abs(a - notes.front()) < std::abs(b - notes.front());
    });
    EXPECT_LE(std::abs(*nearest - notes.front()), 1)
        << "first note-on at " << notes.front() << ", bar 0 at " << barZero;

    // Stop at the stop: the kernel stops on a cycle's first frame, where it ends its notes; no
    // clock and no note-on follow.
    ASSERT_EQ(sent.back().bytes[0], sync::kStopMessage);
    const std::int64_t stop = sent.back().frame;
    EXPECT_EQ(stop % kPeriod, 0) << "the stop's cycle starts there";
    EXPECT_LT(clocks.back(), stop);
    EXPECT_LT(notes.back(), stop);
    for (std::size_t i = 0; i < studio.tap.count.load(); ++i) {
        if (studio.tap.times[i] >= stop) {
            EXPECT_EQ(studio.tap.times[i], stop) << "a note ended after the stop";
        }
    }
    EXPECT_EQ(studio.tap.notesLeftSounding(), 0);
    EXPECT_EQ(studio.log->worstAllocations(), 0) << "the audio thread allocated";

    // midi_out: the same clock messages, spaced as sent (on the server's clock, which a late
    // cycle would shift), Start first.
    std::vector<std::int64_t> heard;
    std::vector<std::uint8_t> heardStatus;
    for (std::size_t i = 0; i < midi.count(); ++i) {
        const RecordedMidi& m = midi.events()[i];
        if (m.length == 1 && m.bytes[0] >= sync::kTimingClock) {
            heard.push_back(m.cycleStart + m.offset);
            heardStatus.push_back(m.bytes[0]);
        }
    }
    std::printf("[ measured ] %zu clock messages sent, %zu on midi_out, %d xruns\n", sent.size(),
                heard.size(), midi.xruns());
    ASSERT_FALSE(heard.empty());
    // A late cycle can lose what it carried; without one, nothing may be missing.
    if (midi.xruns() == 0) {
        EXPECT_EQ(heardStatus.front(), sync::kStartMessage);
        ASSERT_EQ(heard.size(), sent.size());
        for (std::size_t i = 0; i < heard.size(); ++i) {
            ASSERT_EQ(heardStatus[i], sent[i].bytes[0]) << i;
            ASSERT_EQ(heard[i] - heard[0], sent[i].frame - sent[0].frame) << i;
        }
    }
}

// Lines of a child's output (which ends lines with carriage returns as well).
[[nodiscard]] std::vector<std::string> linesOf(const std::string& path) {
    std::ifstream in(path);
    std::stringstream all;
    all << in.rdbuf();
    std::string text = all.str();
    std::replace(text.begin(), text.end(), '\r', '\n');
    std::vector<std::string> lines;
    std::stringstream split(text);
    for (std::string line; std::getline(split, line);) {
        lines.push_back(line);
    }
    return lines;
}

// jack_mclk_dump, the clock reader of jack-midi-clock, reads the tempo sent.
TEST_F(JackMidiClock, JackMclkDumpReadsTheTempoSent) {
    constexpr double kTempo = 123.0;
    ClockStudio studio;
    ASSERT_TRUE(studio.wire(kTempo));
    studio.clock->setSendingClock(true);
    const std::string out = testing::TempDir() + "mclk_dump.log";
    const pid_t dump = spawnTiedChild({"jack_mclk_dump"}, out, "/dev/null");
    ASSERT_GT(dump, 0);
    ASSERT_TRUE(connectOnceThere("Wendlethorn:midi_out", "jack_mclk_dump:mclk_in"))
        << "jack_mclk_dump's input did not appear";
    studio.sequencer->setPlaying(true);
    std::this_thread::sleep_for(6s);
    studio.sequencer->setPlaying(false);
    std::this_thread::sleep_for(200ms);
    terminateChild(dump);

    // "CLK cur: 123.08[BPM] flt: ..." for each clock: the tempo from that clock's interval.
    std::vector<double> tempi;
    for (const std::string& line : linesOf(out)) {
        double cur = 0.0;
        if (std::sscanf(line.c_str(), " CLK cur: %lf[BPM]", &cur) == 1) {
            tempi.push_back(cur);
        }
    }
    ASSERT_GT(tempi.size(), 100U) << "jack_mclk_dump read too few clocks";
    // The first clocks settle the reader; of the rest, the median (a late cycle on a busy
    // machine makes a few clocks' readings wild).
    std::vector<double> settled(tempi.begin() + 24, tempi.end());
    std::sort(settled.begin(), settled.end());
    const double median = settled[settled.size() / 2];
    std::printf("[ measured ] jack_mclk_dump: %zu clocks, median %.3f BPM\n", settled.size(),
                median);
    EXPECT_NEAR(median, kTempo, 0.1);
}

// Following the JACK transport of a timebase master at 97 BPM with the clock sent: Start and the
// first clock on the transport's bar line, clocks on its tempo's grid, and a locate to the
// middle of bar 17 while rolling: Stop there, then Song Position Pointer, Continue and the first
// clock together on the next bar line, bar 18.
TEST_F(JackMidiClock, FollowingTheTransportTheClockResumesWithSongPositionAfterALocate) {
    constexpr double kTempo = 97.0;
    ClockStudio studio;
    ASSERT_TRUE(studio.wire(120.0));
    JackTimebaseMaster master("master", kTempo);
    ASSERT_TRUE(master.open());
    JackMidiRecorder lateCycles("xruns", 1);
    ASSERT_TRUE(lateCycles.open());
    studio.transport->setFollowing(true);
    studio.clock->setSource(host::ClockSource::jackTransport);
    studio.clock->setSendingClock(true);
    std::this_thread::sleep_for(300ms);
    master.start();
    std::this_thread::sleep_for(4s);
    const double framesPerBeat = 60.0 * kRate / kTempo;
    master.locate(static_cast<std::int64_t>(std::llround((16 * 4 + 1.5) * framesPerBeat)));
    std::this_thread::sleep_for(5s);
    master.stop();
    std::this_thread::sleep_for(300ms);

    const std::vector<TimedMessage> sent = studio.log->sent();
    SCOPED_TRACE(describe(sent, 0, 4));
    ASSERT_GE(sent.size(), 2U);
    EXPECT_EQ(sent[0].bytes[0], sync::kStartMessage);
    EXPECT_EQ(sent[1].bytes[0], sync::kTimingClock);
    EXPECT_EQ(sent[1].frame, sent[0].frame);
    // Song position 272 sixteenths: bar 18's line, 17 bars of 16 sixteenths from the start.
    const auto resume = std::find_if(sent.begin(), sent.end(), [](const TimedMessage& m) {
        return m.bytes[0] == sync::kSongPositionPointer && m.bytes[1] == (272 & 0x7F) &&
               m.bytes[2] == (272 >> 7);
    });
    std::printf("[ measured ] %zu clock messages sent, %d xruns\n", sent.size(),
                lateCycles.xruns());
    std::string others;
    for (const TimedMessage& m : sent) {
        if (m.bytes[0] != sync::kTimingClock) {
            others += std::to_string(m.frame) + ": " + std::to_string(m.bytes[0]) + " " +
                      std::to_string(m.bytes[1]) + " " + std::to_string(m.bytes[2]) + "\n";
        }
    }
    if (lateCycles.xruns() > 0 && resume == sent.end()) {
        // A late cycle is a jump of the transport too: it re-aligns at a later bar line.
        std::printf("[ measured ] %d xruns: the resume on bar 18 not compared\n%s",
                    lateCycles.xruns(), others.c_str());
        return;
    }
    ASSERT_NE(resume, sent.end()) << "messages other than clocks:\n" << others;
    const auto at = static_cast<std::size_t>(resume - sent.begin());
    ASSERT_LT(at + 2, sent.size());
    EXPECT_EQ(sent[at + 1].bytes[0], sync::kContinueMessage);
    EXPECT_EQ(sent[at + 2].bytes[0], sync::kTimingClock);
    EXPECT_EQ(sent[at + 1].frame, resume->frame);
    EXPECT_EQ(sent[at + 2].frame, resume->frame);
    const auto stopBefore = std::find_if(sent.begin(), resume, [](const TimedMessage& m) {
        return m.bytes[0] == sync::kStopMessage;
    });
    EXPECT_NE(stopBefore, resume) << "the clock stopped at the locate";
    // From the resume, clocks on the grid of 97 BPM while no late cycle moved the transport.
    if (lateCycles.xruns() == 0) {
        const double perClock = framesPerClock(kTempo);
        std::int64_t k = 0;
        for (std::size_t i = at + 2; i < sent.size() && sent[i].bytes[0] == sync::kTimingClock;
             ++i, ++k) {
            EXPECT_LE(std::abs(static_cast<double>(sent[i].frame - resume->frame) -
                               static_cast<double>(k) * perClock),
                      1.0)
                << "clock " << k;
        }
        EXPECT_GT(k, 100);
    }
    EXPECT_EQ(studio.log->worstAllocations(), 0) << "the audio thread allocated";
}

// jack_midi_clock following a timebase master at 123 BPM, into midi_in, with and without its
// jitter: the tempo read is within half a BPM; the pattern's first note comes on the first
// clock after Start; Stop ends every note.
class JackMidiClockIn : public JackServerTest, public testing::WithParamInterface<int> {};

TEST_P(JackMidiClockIn, FollowsJackMidiClockFromStartToStop) {
    constexpr double kTempo = 123.0;
    const int jitter = GetParam();
    ClockStudio studio;
    ASSERT_TRUE(studio.wire(90.0));
    studio.clock->setSource(host::ClockSource::midiClock);
    EXPECT_EQ(studio.engine.midiInputName(), "Wendlethorn:midi_in");
    JackTimebaseMaster master("master", kTempo);
    ASSERT_TRUE(master.open());
    // Late cycles: the engine's frames then no longer map onto the server's.
    JackMidiRecorder lateCycles("xruns", 1);
    ASSERT_TRUE(lateCycles.open());
    std::vector<std::string> args{"jack_midi_clock"};
    if (jitter > 0) {
        args.push_back("-J");
        args.push_back(std::to_string(jitter));
    }
    const std::string out = testing::TempDir() + "midi_clock.log";
    const pid_t source = spawnTiedChild(args, out, out);
    ASSERT_GT(source, 0);
    ASSERT_TRUE(connectOnceThere("jack_midi_clock:mclk_out", "Wendlethorn:midi_in"))
        << "jack_midi_clock's output did not appear";

    const int xrunsBefore = lateCycles.xruns();
    master.start();
    std::this_thread::sleep_for(6s);
    struct Reading {
        double tempo;
        std::int64_t frame;
    };
    std::vector<Reading> readings;
    for (int i = 0; i < 20; ++i) {
        readings.push_back({studio.clock->midiClockReadout().tempo, studio.engine.sampleTime()});
        std::this_thread::sleep_for(100ms);
    }
    EXPECT_TRUE(studio.clock->midiClockReadout().playing);
    const int xruns = lateCycles.xruns() - xrunsBefore;
    master.stop();
    // The source sends Stop when it sees the transport stopped; a busy or sanitized run takes
    // longer than usual to carry it through.
    const auto hasStop = [&] {
        const std::vector<TimedMessage> got = studio.log->received();
        return std::any_of(got.begin(), got.end(),
                           [](const TimedMessage& m) { return m.bytes[0] == sync::kStopMessage; });
    };
    for (int waited = 0; waited < 100 && !hasStop(); ++waited) {
        std::this_thread::sleep_for(100ms);
    }
    std::this_thread::sleep_for(200ms);
    terminateChild(source);

    const std::vector<TimedMessage> received = studio.log->received();
    const auto start = std::find_if(received.begin(), received.end(), [](const TimedMessage& m) {
        return m.bytes[0] == sync::kStartMessage;
    });
    ASSERT_NE(start, received.end()) << "no Start arrived";
    const auto firstClock = std::find_if(start, received.end(), [](const TimedMessage& m) {
        return m.bytes[0] == sync::kTimingClock;
    });
    ASSERT_NE(firstClock, received.end());
    const auto stop = std::find_if(firstClock, received.end(), [](const TimedMessage& m) {
        return m.bytes[0] == sync::kStopMessage;
    });
    ASSERT_NE(stop, received.end()) << "no Stop arrived";
    {
        std::int64_t clocks = 0;
        std::int64_t last = firstClock->frame;
        for (auto m = firstClock; m != stop; ++m) {
            if (m->bytes[0] == sync::kTimingClock) {
                ++clocks;
                last = m->frame;
            }
        }
        std::printf("[ measured ] %lld clocks received, their mean tempo %.3f BPM\n",
                    static_cast<long long>(clocks),
                    60.0 * kRate * static_cast<double>(clocks - 1) /
                        (static_cast<double>(sync::kClocksPerQuarter) *
                         static_cast<double>(last - firstClock->frame)));
    }
    // Each reading against the clocks that came before it: a clean clock is the master's tempo;
    // jack_midi_clock's jitter moves each clock on from the one before (its clocks wander off
    // the master's grid by hundreds of frames), so the tempo it sent in the last eight beats is
    // what a reading can match.
    std::vector<std::int64_t> clockFrames;
    for (auto m = firstClock; m != stop; ++m) {
        if (m->bytes[0] == sync::kTimingClock) {
            clockFrames.push_back(m->frame);
        }
    }
    double worstAgainstSent = 0.0;
    double worstAgainstMaster = 0.0;
    for (const Reading& r : readings) {
        const auto end = std::upper_bound(clockFrames.begin(), clockFrames.end(), r.frame);
        const auto count = std::min<std::ptrdiff_t>(end - clockFrames.begin(), 192);
        ASSERT_GT(count, 24);
        // The least-squares period of those clocks.
        double sx = 0;
        double sy = 0;
        for (std::ptrdiff_t i = 0; i < count; ++i) {
            sx += static_cast<double>(i);
            sy += static_cast<double>(*(end - count + i) - *(end - count));
        }
        const double mx = sx / static_cast<double>(count);
        const double my = sy / static_cast<double>(count);
        double sxx = 0;
        double sxy = 0;
        for (std::ptrdiff_t i = 0; i < count; ++i) {
            const double dx = static_cast<double>(i) - mx;
            sxx += dx * dx;
            sxy += dx * (static_cast<double>(*(end - count + i) - *(end - count)) - my);
        }
        const double sentTempo =
            60.0 * kRate / (static_cast<double>(sync::kClocksPerQuarter) * (sxy / sxx));
        worstAgainstSent = std::max(worstAgainstSent, std::abs(r.tempo - sentTempo));
        worstAgainstMaster = std::max(worstAgainstMaster, std::abs(r.tempo - kTempo));
    }
    std::printf("[ measured ] jitter %d%%: readings at most %.3f BPM from the clocks' own tempo, "
                "%.3f BPM from the master's\n",
                jitter, worstAgainstSent, worstAgainstMaster);
    if (xruns > 0) {
        std::printf("[ measured ] %d xruns: tempo readings not compared\n", xruns);
    } else {
        EXPECT_LE(worstAgainstSent, 0.5);
        if (jitter == 0) {
            EXPECT_LE(worstAgainstMaster, 0.5);
        }
    }

    const std::vector<std::int64_t> notes = studio.noteOns();
    ASSERT_FALSE(notes.empty()) << "the pattern never played";
    EXPECT_EQ(notes.front(), firstClock->frame) << "the first note-on is on the first clock";
    EXPECT_LT(notes.back(), stop->frame) << "a note began after Stop";
    EXPECT_EQ(studio.tap.notesLeftSounding(), 0) << "Stop ends every note";
    EXPECT_FALSE(studio.clock->midiClockReadout().playing);
    EXPECT_EQ(studio.log->worstAllocations(), 0) << "the audio thread allocated";
}

INSTANTIATE_TEST_SUITE_P(Jitter, JackMidiClockIn, testing::Values(0, 10),
                         [](const testing::TestParamInfo<int>& param) {
                             return "Jitter" + std::to_string(param.param);
                         });

} // namespace
} // namespace wendlethorn::test
