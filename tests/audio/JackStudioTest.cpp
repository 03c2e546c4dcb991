// The program's engine as a JACK client in a studio: its MIDI output against what the instrument
// receives, following the JACK transport of a timebase master, and surviving the server's loss.
#include "EngineStudio.h"
#include "JackMidiClients.h"
#include "JackTestServer.h"

#include "host/audio/AudioEngine.h"
#include "host/core/HostTransport.h"
#include "host/core/OfflinePipeline.h"
#include "host/core/WendlethornDriver.h"
#include "presets/WendlethornFactory.h"
#include "sequencer/Tempo.h"
#include "support/AllocationCounter.h"
#include "support/Retriggers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <span>
#include <string>
#include <thread>

namespace wendlethorn::test {
namespace {

using namespace std::chrono_literals;
using instrument::WendlethornInstrumentAudioUnit;
using sequencer::WendlethornSequencerAudioUnit;

constexpr const char* kPresetName = "Clockwork";
constexpr std::size_t kMaxEvents = 200000;
// How many calls of the recorder back a buffer read twice around a late cycle may lie.
constexpr std::uint64_t kRepeatWindowCycles = 4;

// The program's pieces, wired as the program wires them: the engine on JACK, the driver with
// the engine's MIDI output as its tap, the host transport on the sequencer. `tap` logs what the
// sequencer hands the driver: the instrument's events (with play-through on), which the MIDI
// output carries with a note-off added before each retrigger.
struct Studio : EngineStudio {
    SentMidiLog tap{kMaxEvents};

    // Starts the engine and configures the driver; the preset is applied, stopped.
    [[nodiscard]] testing::AssertionResult wire(std::size_t preset) {
        if (auto wired = wireEngine(); !wired) {
            return wired;
        }
        // The grid is still empty: nothing is sent while the log goes in.
        sequencer->setMIDIOutputEventBlock(tap.wrap(sequencer->MIDIOutputEventBlock()));
        sequencer->setCurrentPreset(sequencer->factoryPresets().at(preset));
        instrument->setCurrentPreset(instrument->factoryPresets().at(preset));
        const double tempo = presets::WendlethornFactory::entries().at(preset).tempo;
        sequencer->setTempo(sequencer::clampedTempo(tempo));
        sequencer->setPlaying(false);
        return testing::AssertionSuccess();
    }
};

// Allocations on the audio thread between consecutive cycles, past the first few.
struct AllocationWatch {
    std::atomic<std::int64_t> last{-1};
    std::atomic<std::int64_t> worst{0};
    std::atomic<int> cycles{0};
    plugin::ObserverToken token{};

    explicit AllocationWatch(WendlethornInstrumentAudioUnit& instrument) {
        token = instrument
                    .tokenByAddingRenderObserver([this](plugin::AudioUnitRenderActionFlags flags,
                                                        const plugin::AudioTimeStamp&,
                                                        plugin::AUAudioFrameCount, std::int64_t) {
                        if ((flags & plugin::kRenderActionPostRender) == 0) {
                            return;
                        }
                        const std::int64_t now = allocationsOnThisThread();
                        const std::int64_t before = last.exchange(now);
                        if (before >= 0 && cycles.fetch_add(1) > 4) {
                            worst.store(std::max(worst.load(), now - before));
                        }
                    })
                    .value();
    }
};

[[nodiscard]] bool startsNote(const std::array<std::uint8_t, 3>& b) {
    return (b[0] & 0xF0) == 0x90 && b[2] > 0;
}

// What a MIDI recorder got, with any cycle that merely repeats the cycle before it taken out.
struct RecordedCycles {
    std::vector<RecordedMidi> events;
    int repeated = 0;
};

// After late cycles only: groups the recorded events by the recorder's call that read them
// and leaves out each call's events when they equal (frames within the cycle and bytes) those
// of the call recorded just before it, a few calls back at most: a port buffer read again,
// whether the server gave the second call a new cycle start or the same one.
[[nodiscard]] RecordedCycles withoutRepeatedCycles(const JackMidiRecorder& midi) {
    RecordedCycles out;
    const auto& all = midi.events();
    const std::size_t count = midi.count();
    const auto sameEvent = [](const RecordedMidi& a, const RecordedMidi& b) {
        return a.offset == b.offset && a.length == b.length && a.bytes == b.bytes;
    };
    std::size_t previous = 0;    // first event of the previous cycle kept or read
    std::size_t previousEnd = 0; // one past its last event
    for (std::size_t begin = 0; begin < count;) {
        std::size_t end = begin;
        while (end < count && all[end].call == all[begin].call) {
            ++end;
        }
        const bool follows = midi.xruns() > 0 && previousEnd > previous &&
                             all[begin].call - all[previous].call <= kRepeatWindowCycles;
        const bool repeats =
            follows && end - begin == previousEnd - previous &&
            std::equal(all.begin() + static_cast<std::ptrdiff_t>(begin),
                       all.begin() + static_cast<std::ptrdiff_t>(end),
                       all.begin() + static_cast<std::ptrdiff_t>(previous), sameEvent);
        if (repeats) {
            ++out.repeated;
        } else {
            out.events.insert(out.events.end(), all.begin() + static_cast<std::ptrdiff_t>(begin),
                              all.begin() + static_cast<std::ptrdiff_t>(end));
        }
        previous = begin;
        previousEnd = end;
        begin = end;
    }
    return out;
}

// The recorded events around index i, one a line, for a failure message.
[[nodiscard]] std::string around(const std::vector<RecordedMidi>& rec, std::size_t i,
                                 std::size_t span = 6) {
    std::string out;
    const std::size_t from = i < span ? 0 : i - span;
    for (std::size_t k = from; k < std::min(rec.size(), i + span); ++k) {
        char line[128];
        std::snprintf(line, sizeof line,
                      "%s recorded %zu: call %llu, cycle %lld +%u: %02x %02x %02x\n",
                      k == i ? ">" : " ", k, static_cast<unsigned long long>(rec[k].call),
                      static_cast<long long>(rec[k].cycleStart), rec[k].offset, rec[k].bytes[0],
                      rec[k].bytes[1], rec[k].bytes[2]);
        out += line;
    }
    return out;
}

[[nodiscard]] std::size_t tapIndexOr(const std::vector<std::size_t>& matched) {
    return matched.empty() ? 0 : matched.back();
}

// The tapped events from index from on, a few, one a line, for a failure message.
[[nodiscard]] std::string tappedAround(const SentMidiLog& tap, std::size_t from, std::size_t count,
                                       std::size_t span = 12) {
    std::string out;
    for (std::size_t k = from; k < std::min(count, from + span); ++k) {
        char line[96];
        std::snprintf(line, sizeof line, "  tapped %zu: time %lld (+%lld): %02x %02x %02x\n", k,
                      static_cast<long long>(tap.times[k]),
                      static_cast<long long>(tap.times[k] % kPeriod), tap.bytes[k][0],
                      tap.bytes[k][1], tap.bytes[k][2]);
        out += line;
    }
    return out;
}

// Everything recorded and everything tapped, for a failure message.
[[nodiscard]] std::string bothSides(const JackMidiRecorder& midi, const SentMidiLog& tap) {
    std::string out = "recorded:\n" + around(midi.events(), 0, midi.count()) + "tapped:\n" +
                      tappedAround(tap, 0, tap.count.load(), tap.count.load());
    return out;
}

// What the MIDI output carries for the events the instrument was handed: the same events, and
// before each note-on of a pitch still sounding on its channel (a retrigger, which one note-off
// ends for the instrument) that pitch's note-off at the same time.
[[nodiscard]] std::unique_ptr<SentMidiLog> withRetriggerNoteOffs(const SentMidiLog& handed) {
    const std::size_t n = handed.count.load(std::memory_order_acquire);
    auto out = std::make_unique<SentMidiLog>(2 * n + 1);
    const std::vector<bool> retriggers =
        retriggerFlags(n, [&handed](std::size_t i) { return handed.bytes[i]; });
    std::size_t k = 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (retriggers[i]) {
            out->times[k] = handed.times[i];
            out->bytes[k++] = retriggerNoteOff(handed.bytes[i]);
        }
        out->times[k] = handed.times[i];
        out->bytes[k++] = handed.bytes[i];
    }
    out->count.store(k, std::memory_order_release);
    return out;
}

class JackStudio : public JackServerTest, public testing::WithParamInterface<bool> {};

// Over ten seconds of a factory preset, the recorder connected to Wendlethorn:midi_out gets
// exactly what the instrument was handed, with nothing added but a note-off before each
// retrigger: the same bytes in the same order, each at the same frame of its cycle. With
// play-through off the instrument gets nothing and the audio outputs carry exact silence while
// the MIDI goes on.
TEST_P(JackStudio, MidiOutputCarriesTheInstrumentsEventsAndANoteOffBeforeEachRetrigger) {
    const bool playThrough = GetParam();

    Studio studio;
    ASSERT_TRUE(studio.wire(presets::WendlethornFactory::indexOf(kPresetName).value()));
    EXPECT_EQ(studio.engine.apiName(), "JACK");
    EXPECT_EQ(studio.engine.midiOutputName(), "Wendlethorn:midi_out");
    studio.driver->setPlayThrough(playThrough);

    JackMidiRecorder midi("midirec", kMaxEvents);
    ASSERT_TRUE(midi.open());
    ASSERT_TRUE(midi.connectFrom("Wendlethorn:midi_out"));
    JackRecorder audio("audiorec", static_cast<std::size_t>(kRate * 14));
    ASSERT_TRUE(audio.open());
    ASSERT_EQ(audio.followSystemPlayback(), 2) << "out_left/out_right feed the playback ports";
    // Events the instrument was handed go to the recorder only when the tap saw them: scheduled
    // into the instrument when play-through is on.
    AllocationWatch allocations(*studio.instrument);

    std::this_thread::sleep_for(300ms);
    audio.arm(true);
    studio.sequencer->setPlaying(true);
    std::this_thread::sleep_for(10s);
    studio.sequencer->setPlaying(false);
    std::this_thread::sleep_for(300ms);
    audio.arm(false);
    studio.instrument->removeRenderObserver(allocations.token);

    const std::unique_ptr<SentMidiLog> sent = withRetriggerNoteOffs(studio.tap);
    const SentMidiLog& expected = *sent;
    const std::size_t tapped = expected.count.load(std::memory_order_acquire);
    std::printf("[ measured ] %zu events handed to the instrument, %zu with the retriggers' "
                "note-offs\n",
                studio.tap.count.load(), tapped);
    const RecordedCycles cycles = withoutRepeatedCycles(midi);
    const std::vector<RecordedMidi>& rec = cycles.events;
    const std::size_t recorded = rec.size();
    std::printf("[ measured ] %zu events tapped, %zu recorded on midi_out, %d xruns, %d cycles "
                "read twice\n",
                tapped, recorded, midi.xruns(), cycles.repeated);
    SCOPED_TRACE(bothSides(midi, expected));
    ASSERT_GT(tapped, 40U);
    // Around a late cycle JACK may hand the recorder a port buffer it already read (the sender
    // did not run in time to fill it anew): a cycle that repeats the one before it is taken
    // for that, as often as the server reported late cycles, and never without one.
    EXPECT_LE(cycles.repeated, midi.xruns()) << "a cycle's events were sent twice";
    // A cycle the server dropped as late can lose what it carried; without xruns nothing may
    // be missing.
    if (midi.xruns() == 0) {
        ASSERT_EQ(recorded, tapped);
    }
    ASSERT_LE(recorded, tapped);
    // Each recorded event is the next tapped one, bytes and frame within its cycle alike: an
    // event the program never sent, or sent twice, finds no partner.
    std::size_t matched = 0;
    std::vector<std::size_t> tapIndex;
    for (std::size_t i = 0; i < recorded; ++i) {
        const RecordedMidi& got = rec[i];
        while (matched < tapped &&
               !(got.length == 3 && got.bytes == expected.bytes[matched] &&
                 std::int64_t{got.offset} == expected.times[matched] % kPeriod)) {
            ++matched;
        }
        ASSERT_LT(matched, tapped)
            << "recorded event " << i << " was never sent\n"
            << around(rec, i) << "tapped from " << tapIndexOr(tapIndex) << ":\n"
            << tappedAround(expected, tapIndexOr(tapIndex), tapped);
        tapIndex.push_back(matched++);
    }
    // Only whole cycles go missing, one at most for each late cycle: the events lost are those
    // of a few engine cycles (a chord is several events on one frame).
    std::vector<bool> arrived(tapped, false);
    for (const std::size_t k : tapIndex) {
        arrived[k] = true;
    }
    std::vector<std::int64_t> lostCycles;
    for (std::size_t k = 0; k < tapped; ++k) {
        const std::int64_t cycle = expected.times[k] / kPeriod;
        if (!arrived[k] && (lostCycles.empty() || lostCycles.back() != cycle)) {
            lostCycles.push_back(cycle);
        }
    }
    EXPECT_LE(lostCycles.size(), static_cast<std::size_t>(midi.xruns()))
        << tapped - recorded << " events of " << lostCycles.size() << " cycles never arrived\n"
        << bothSides(midi, expected);
    // Distances between events are the same on both sides (the recorder's clock is the
    // server's; cycles lost to a busy machine would shift it).
    if (midi.xruns() == 0) {
        for (std::size_t i = 1; i < recorded; ++i) {
            const std::int64_t heard =
                (rec[i].cycleStart + rec[i].offset) - (rec[0].cycleStart + rec[0].offset);
            ASSERT_EQ(heard, expected.times[tapIndex[i]] - expected.times[tapIndex[0]])
                << "event " << i;
        }
    }
    // The pattern played: with or without the built-in synth, the MIDI output carried notes.
    const auto noteOns = std::count_if(rec.begin(), rec.end(), [](const RecordedMidi& m) {
        return m.length == 3 && startsNote(m.bytes);
    });
    EXPECT_GE(noteOns, 20) << "midi_out carried too few notes";
    EXPECT_EQ(studio.tap.notesLeftSounding(), 0) << "every note ended at the stop";
    EXPECT_EQ(allocations.worst.load(), 0) << "the audio thread allocated";

    float peak = 0;
    for (std::size_t i = 0; i < audio.frames(); ++i) {
        peak = std::max({peak, std::fabs(audio.left()[i]), std::fabs(audio.right()[i])});
    }
    std::printf("[ measured ] audio peak %.4f with play-through %s\n", peak,
                playThrough ? "on" : "off");
    if (playThrough) {
        EXPECT_GT(peak, 0.01F);
    } else {
        EXPECT_EQ(peak, 0.0F) << "the outputs are silent without play-through";
    }
}

INSTANTIATE_TEST_SUITE_P(PlayThrough, JackStudio, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& param) {
                             return param.param ? std::string("On") : std::string("Off");
                         });

class JackStudioChannel : public JackServerTest {};

// With the output channel set to 10, everything recorded on Wendlethorn:midi_out is on channel
// 10: note-ons, note-offs (those of the retriggers too) and All Notes Off.
TEST_F(JackStudioChannel, EveryNoteAndAllNotesOffLeaveOnTheChosenChannel) {
    constexpr int kChannel = 10;
    Studio studio;
    ASSERT_TRUE(studio.wire(presets::WendlethornFactory::indexOf(kPresetName).value()));
    studio.sequencer->setOutputChannel(kChannel);
    studio.engine.setMidiOutputChannel(kChannel);
    JackMidiRecorder midi("midirec", kMaxEvents);
    ASSERT_TRUE(midi.open());
    ASSERT_TRUE(midi.connectFrom("Wendlethorn:midi_out"));

    std::this_thread::sleep_for(300ms);
    studio.sequencer->setPlaying(true);
    std::this_thread::sleep_for(6s);
    studio.sequencer->setPlaying(false);
    std::this_thread::sleep_for(300ms);
    studio.engine.allNotesOff();
    std::this_thread::sleep_for(300ms);

    int noteOns = 0, noteOffs = 0, allNotesOff = 0;
    for (std::size_t i = 0; i < midi.count(); ++i) {
        const RecordedMidi& m = midi.events()[i];
        ASSERT_EQ(m.length, 3) << around(midi.events(), i);
        EXPECT_EQ(m.bytes[0] & 0x0F, kChannel - 1) << around(midi.events(), i);
        const int kind = m.bytes[0] & 0xF0;
        noteOns += kind == 0x90 && m.bytes[2] > 0 ? 1 : 0;
        noteOffs += kind == 0x80 ? 1 : 0;
        allNotesOff += kind == 0xB0 && m.bytes[1] == 123 ? 1 : 0;
    }
    std::printf("[ measured ] on channel %d: %d note-ons, %d note-offs, %d All Notes Off, %d "
                "xruns\n",
                kChannel, noteOns, noteOffs, allNotesOff, midi.xruns());
    EXPECT_GE(noteOns, 10);
    EXPECT_GE(noteOffs, 10);
    if (midi.xruns() == 0) {
        EXPECT_EQ(noteOns, noteOffs) << "every note-on has its note-off";
        EXPECT_EQ(allNotesOff, 1);
    }
}

// Note-on times (sample times relative to the first note-on) of the preset rendered offline at
// a tempo, in cycles of the server's size, for the given number of frames after play begins.
[[nodiscard]] std::vector<std::int64_t> offlineNoteOns(std::size_t preset, double tempo,
                                                       std::size_t frames) {
    auto pipeline = host::OfflinePipeline::create().value();
    const auto& sequencer = pipeline->sequencer;
    const auto& instrument = pipeline->instrument;
    std::vector<std::int64_t> times;
    pipeline->driver().midiTap = [&times](plugin::AUEventSampleTime t, std::uint8_t, std::size_t n,
                                          const std::uint8_t* b) {
        if (n == 3 && startsNote({b[0], b[1], b[2]})) {
            times.push_back(t);
        }
        return plugin::kNoError;
    };
    EXPECT_FALSE(pipeline->prepare(kRate, kPeriod).has_value());
    sequencer->setCurrentPreset(sequencer->factoryPresets().at(preset));
    instrument->setCurrentPreset(instrument->factoryPresets().at(preset));
    sequencer->setTempo(tempo);
    sequencer->setPlaying(true);
    host::OfflineEngine& engine = pipeline->engine();
    for (std::size_t done = 0; done < frames; done += kPeriod) {
        (void)engine.render(kPeriod);
    }
    for (std::size_t i = 1; i < times.size(); ++i) {
        times[i] -= times[0];
    }
    if (!times.empty()) {
        times[0] = 0;
    }
    return times;
}

// What the render thread saw at each render of the instrument: its sample time and the
// transport's frame, for mapping the notes' sample times onto the transport.
struct TransportLog {
    struct Entry {
        std::int64_t sampleTime = 0;
        std::int64_t frame = 0;
        bool rolling = false;
    };
    std::vector<Entry> entries = std::vector<Entry>(200000);
    std::atomic<std::size_t> count{0};
    plugin::ObserverToken token{};

    TransportLog(WendlethornInstrumentAudioUnit& instrument, host::AudioEngine& engine) {
        token = instrument
                    .tokenByAddingRenderObserver(
                        [this, &engine](plugin::AudioUnitRenderActionFlags flags,
                                        const plugin::AudioTimeStamp& timestamp,
                                        plugin::AUAudioFrameCount, std::int64_t) {
                            const std::size_t n = count.load(std::memory_order_relaxed);
                            host::TransportPosition p;
                            if ((flags & plugin::kRenderActionPreRender) == 0 ||
                                n == entries.size() || !engine.queryTransport(p)) {
                                return;
                            }
                            entries[n] = {static_cast<std::int64_t>(timestamp.sampleTime), p.frame,
                                          p.rolling};
                            count.store(n + 1, std::memory_order_release);
                        })
                    .value();
    }
    // The transport frame at a sample time; -1 when no rolling render began at or before it.
    [[nodiscard]] std::int64_t frameAt(std::int64_t sampleTime) const {
        const std::size_t n = count.load(std::memory_order_acquire);
        for (std::size_t i = n; i-- > 0;) {
            if (entries[i].sampleTime <= sampleTime) {
                return entries[i].rolling ? entries[i].frame + (sampleTime - entries[i].sampleTime)
                                          : -1;
            }
        }
        return -1;
    }
};

// What a test of following watches the studio with, the studio set to follow: a timebase
// master, a client that counts xruns, the audio thread's allocations and the transport per
// render.
struct FollowWatch {
    JackTimebaseMaster master;
    JackMidiRecorder xruns{"xruns", 16};
    AllocationWatch allocations;
    TransportLog log;

    FollowWatch(Studio& studio, double bpm)
        : master("master", bpm), allocations(*studio.instrument),
          log(*studio.instrument, studio.engine) {
        studio.transport->setFollowing(true);
    }
    [[nodiscard]] bool open() const { return master.open() && xruns.open(); }
    void detach(Studio& studio) {
        studio.instrument->removeRenderObserver(log.token);
        studio.instrument->removeRenderObserver(allocations.token);
    }
};

// A second client, timebase master at 97 BPM, rolls the transport: the program, following it,
// plays the pattern at 97 BPM whatever its own tempo (every note-on where the pattern puts it
// at 97 BPM, to the frame), and stops with the transport, every note ended.
class JackStudioTransport : public JackServerTest {};

TEST_F(JackStudioTransport, FollowsATimebaseMasterAt97BpmAndStopsWithEveryNoteEnded) {
    const std::size_t preset = presets::WendlethornFactory::indexOf(kPresetName).value();
    Studio studio;
    ASSERT_TRUE(studio.wire(preset));
    studio.sequencer->setTempo(120.0);
    FollowWatch watch(studio, 97.0);
    ASSERT_TRUE(watch.open());
    JackTimebaseMaster& master = watch.master;
    const JackMidiRecorder& xruns = watch.xruns;
    const TransportLog& log = watch.log;

    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(studio.tap.count.load(), 0U) << "nothing plays before the transport rolls";
    const int xrunsBefore = xruns.xruns();
    const std::int64_t startedAt = studio.engine.sampleTime();
    master.start();
    std::this_thread::sleep_for(6s);
    master.stop();
    const std::int64_t stoppedAt = studio.engine.sampleTime();
    const int xrunsWhileRolling = xruns.xruns() - xrunsBefore;
    std::this_thread::sleep_for(500ms);
    watch.detach(studio);

    const std::size_t count = studio.tap.count.load(std::memory_order_acquire);
    std::vector<std::int64_t> onsets; // transport frames
    std::int64_t lastNoteOn = -1;
    for (std::size_t i = 0; i < count; ++i) {
        if (startsNote(studio.tap.bytes[i])) {
            onsets.push_back(log.frameAt(studio.tap.times[i]));
            lastNoteOn = studio.tap.times[i];
        }
    }
    ASSERT_GE(onsets.size(), 8U);
    // The pattern as long as the transport rolled (a busy machine sleeps longer than asked),
    // and a second more: each play-through is at most that long.
    const auto rolled =
        static_cast<std::size_t>(stoppedAt - startedAt) + static_cast<std::size_t>(kRate);
    const auto at97 = offlineNoteOns(preset, 97.0, rolled);
    const auto at120 = offlineNoteOns(preset, 120.0, rolled);
    // Every play-through is the pattern at 97 BPM from a bar line of the transport, to the
    // frame. A cycle the server skipped (an xrun on a busy machine) ends one: the pattern then
    // starts again on the next bar line.
    const double framesPerBar = 4.0 * 60.0 * kRate / 97.0;
    const auto onBarLine = [&](std::int64_t frame) {
        const double bars = static_cast<double>(frame) / framesPerBar;
        return std::fabs(bars - std::round(bars)) * framesPerBar <= 1.0;
    };
    std::int64_t base = onsets[0];
    std::size_t k = 0;
    int playThroughs = 1;
    ASSERT_TRUE(onBarLine(base)) << "bar 0 at transport frame " << base;
    for (std::size_t i = 0; i < onsets.size(); ++i, ++k) {
        ASSERT_LT(k, at97.size()) << "more notes than the pattern plays in the time rolled";
        if (onsets[i] - base != at97[k]) {
            ASSERT_TRUE(onBarLine(onsets[i]))
                << "note-on " << i << " is off the 97 BPM pattern and off the bar lines";
            base = onsets[i];
            k = 0;
            ++playThroughs;
        }
    }
    std::printf("[ measured ] %d play-through(s), %d xrun(s) while rolling\n", playThroughs,
                xrunsWhileRolling);
    if (xrunsWhileRolling == 0) {
        EXPECT_EQ(playThroughs, 1) << "the pattern started again without a skipped cycle";
    }
    std::vector<std::int64_t> firstEight;
    for (std::size_t i = 0; i < 8; ++i) {
        firstEight.push_back(onsets[i] - onsets[0]);
    }
    EXPECT_NE(std::vector<std::int64_t>(at120.begin(), at120.begin() + 8), firstEight)
        << "the pattern at 120 BPM would have been the same";
    std::printf("[ measured ] %zu note-ons at 97 BPM, the last %.1f ms before the stop\n",
                onsets.size(), static_cast<double>(stoppedAt - lastNoteOn) * 1000.0 / kRate);
    EXPECT_LT(lastNoteOn, stoppedAt + 2 * std::int64_t{kPeriod}) << "notes after the stop";
    EXPECT_EQ(studio.tap.notesLeftSounding(), 0) << "every note ended at the stop";
    EXPECT_EQ(watch.allocations.worst.load(), 0) << "the audio thread allocated";
}

// Bar-true following: the pattern's bar 0 on the transport's bar lines. The pattern is one
// node that sounds on every bar line of its own, so every note-on must sit on one of the
// transport's; a timebase master written here (97 BPM, 4/4) starts, locates and changes tempo.
struct BarTrueCase {
    const char* what;
    double startBeats;  // where the transport starts rolling (beats from 0)
    double locateBeats; // where it is located to after a while, < 0 never
    double laterTempo;  // the tempo it changes to after a while, 0 never
    double lineBeats;   // where the first bar 0 after the start or the locate must sound
};

class JackStudioBarTrue : public JackServerTest, public testing::WithParamInterface<BarTrueCase> {};

TEST_P(JackStudioBarTrue, ThePatternsBarZeroSoundsOnTheTransportsBarLine) {
    const BarTrueCase c = GetParam();
    constexpr double kBpm = 97.0;
    Studio studio;
    ASSERT_TRUE(studio.wire(presets::WendlethornFactory::indexOf("Default").value()));
    ASSERT_EQ(studio.engine.apiName(), "JACK");
    const sequencer::NodeCoord corner{0, 0};
    studio.sequencer->kernel->setEnabled(true, std::span(&corner, 1));
    studio.sequencer->setTempo(120.0);
    FollowWatch watch(studio, kBpm);
    ASSERT_TRUE(watch.open());
    JackTimebaseMaster& master = watch.master;
    const JackMidiRecorder& xruns = watch.xruns;
    const TransportLog& log = watch.log;

    std::this_thread::sleep_for(300ms);
    const int xrunsBefore = xruns.xruns();
    const auto startFrame = std::llround(master.frameOfBeats(c.startBeats));
    master.startFrom(startFrame);
    std::this_thread::sleep_for(1500ms);
    std::int64_t locateFrame = -1;
    if (c.locateBeats >= 0) {
        locateFrame = std::llround(master.frameOfBeats(c.locateBeats));
        master.locate(locateFrame);
    }
    if (c.laterTempo > 0) {
        master.setTempo(c.laterTempo);
    }
    std::this_thread::sleep_for(5500ms);
    master.stop();
    const int xrunsWhileRolling = xruns.xruns() - xrunsBefore;
    std::this_thread::sleep_for(300ms);
    watch.detach(studio);

    // The transport's beats at a frame, across the tempo change if there was one.
    const std::int64_t changedAt = master.tempoChangeFrame();
    const double framesPerBeat = 60.0 * kRate / kBpm;
    const auto beatsAt = [&](std::int64_t frame) {
        if (changedAt < 0 || frame < changedAt) {
            return static_cast<double>(frame) / framesPerBeat;
        }
        return static_cast<double>(changedAt) / framesPerBeat +
               static_cast<double>(frame - changedAt) * c.laterTempo / (60.0 * kRate);
    };
    const double framesPerBeatThen = 60.0 * kRate / (changedAt < 0 ? kBpm : c.laterTempo);

    std::vector<std::int64_t> onsets; // transport frames
    const std::size_t count = studio.tap.count.load(std::memory_order_acquire);
    for (std::size_t i = 0; i < count; ++i) {
        if (startsNote(studio.tap.bytes[i])) {
            onsets.push_back(log.frameAt(studio.tap.times[i]));
        }
    }
    ASSERT_GE(onsets.size(), 2U);
    for (const std::int64_t frame : onsets) {
        ASSERT_GE(frame, 0) << "a note while the transport stood";
        const double beats = beatsAt(frame);
        const double offLine = (beats - 4.0 * std::round(beats / 4.0)) * framesPerBeatThen;
        EXPECT_LE(std::fabs(offLine), 2.0) << "a note-on " << offLine << " frames off a bar line";
    }
    // The first bar 0 after the start or the locate.
    const std::int64_t after = locateFrame >= 0 ? locateFrame : startFrame;
    const auto first =
        std::find_if(onsets.begin(), onsets.end(), [&](std::int64_t f) { return f >= after; });
    ASSERT_NE(first, onsets.end());
    if (changedAt < 0 || c.lineBeats * framesPerBeat < static_cast<double>(changedAt)) {
        const double expected = c.lineBeats * framesPerBeat;
        std::printf("[ measured ] %s: first note-on %.2f frames from the bar line, %d xruns\n",
                    c.what, static_cast<double>(*first) - expected, xrunsWhileRolling);
        // The notes come from the render thread, so late cycles leave their frames exact; only
        // a cycle the server skipped moves bar 0 on, to a later bar line.
        if (std::fabs(static_cast<double>(*first) - expected) > 1.0) {
            EXPECT_GT(xrunsWhileRolling, 0) << "bar 0 off its bar line without a skipped cycle";
            EXPECT_GT(static_cast<double>(*first), expected);
        }
    }
    if (changedAt >= 0) {
        // The bar after the change ends on the transport's next bar line, at the new tempo.
        const double nextLine =
            master.frameOfBeats(4.0 * std::ceil(beatsAt(changedAt) / 4.0 + 1e-9));
        const auto next = std::find_if(onsets.begin(), onsets.end(),
                                       [&](std::int64_t f) { return f > changedAt; });
        ASSERT_NE(next, onsets.end());
        ASSERT_NE(next + 1, onsets.end());
        std::printf("[ measured ] %s: first bar line after the change %.2f frames off\n", c.what,
                    static_cast<double>(*next) - nextLine);
        EXPECT_NEAR(static_cast<double>(*next), nextLine, 2.0);
        EXPECT_NEAR(static_cast<double>(*(next + 1) - *next), 4.0 * framesPerBeatThen, 2.0);
    }
    EXPECT_EQ(watch.allocations.worst.load(), 0) << "the audio thread allocated";
}

INSTANTIATE_TEST_SUITE_P(
    Transport, JackStudioBarTrue,
    testing::Values(BarTrueCase{"a start on a bar line", 8.0, -1, 0, 8.0},
                    BarTrueCase{"a start at beat 1.5", 8.5, -1, 0, 12.0},
                    BarTrueCase{"a locate to bar 17 while rolling", 0.0, 64.0, 0, 64.0},
                    BarTrueCase{"a locate into bar 17 while rolling", 0.0, 65.25, 0, 68.0},
                    BarTrueCase{"a change to 131 BPM", 0.0, -1, 131.0, 0.0}),
    [](const testing::TestParamInfo<BarTrueCase>& param) {
        std::string name;
        for (const char* p = param.param.what; *p != '\0'; ++p) {
            if (std::isalnum(static_cast<unsigned char>(*p)) != 0) {
                name += *p;
            }
        }
        return name;
    });

// The server killed while playing: the engine reports the loss, keeps everything, and plays
// again by itself once a server is back, with the same pattern and knobs.
class JackStudioServerLoss : public JackServerTest {};

TEST_F(JackStudioServerLoss, AKilledServerStopsTheEngineWhichComesBackWithThePattern) {
    Studio studio;
    ASSERT_TRUE(studio.wire(presets::WendlethornFactory::indexOf(kPresetName).value()));
    studio.sequencer->setPlaying(true);
    std::this_thread::sleep_for(1500ms);
    const auto pattern = studio.sequencer->fullState();
    const auto knobs = studio.instrument->fullState();

    server->kill(SIGKILL);
    const auto killed = std::chrono::steady_clock::now();
    host::EngineStatus status;
    while (status.change != host::EngineChange::stopped &&
           std::chrono::steady_clock::now() - killed < 5s) {
        std::this_thread::sleep_for(50ms);
        status = studio.engine.poll();
    }
    ASSERT_EQ(status.change, host::EngineChange::stopped) << "the loss went unnoticed";
    std::printf("[ measured ] loss noticed after %.0f ms: %s\n",
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - killed)
                    .count(),
                status.reason.c_str());
    EXPECT_FALSE(status.reason.empty());
    EXPECT_FALSE(studio.engine.isRunning());
    EXPECT_TRUE(studio.engine.waitingForServer());

    ASSERT_TRUE(startServer()) << "the JACK dummy server did not come back";
    const auto back = std::chrono::steady_clock::now();
    while (status.change != host::EngineChange::restarted &&
           std::chrono::steady_clock::now() - back < 5s) {
        std::this_thread::sleep_for(50ms);
        status = studio.engine.poll();
    }
    ASSERT_EQ(status.change, host::EngineChange::restarted) << status.reason;
    std::printf(
        "[ measured ] playing again %.0f ms after the server came back\n",
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - back).count());
    EXPECT_EQ(studio.engine.apiName(), "JACK");

    JackRecorder audio("audiorec", static_cast<std::size_t>(kRate * 4));
    ASSERT_TRUE(audio.open());
    ASSERT_EQ(audio.followSystemPlayback(), 2);
    audio.arm(true);
    std::this_thread::sleep_for(2500ms);
    audio.arm(false);
    float peak = 0;
    for (std::size_t i = 0; i < audio.frames(); ++i) {
        peak = std::max({peak, std::fabs(audio.left()[i]), std::fabs(audio.right()[i])});
    }
    EXPECT_GT(peak, 0.01F) << "no sound after the restart";
    EXPECT_EQ(studio.sequencer->fullState(), pattern);
    EXPECT_EQ(studio.instrument->fullState(), knobs);
}

} // namespace
} // namespace wendlethorn::test
