// A locked pattern: every play-through plays the same notes; the lock and seed are saved with the
// pattern; the seed's code reads back as the seed.
#include "SequencerHarness.h"

#include "common/SeedCode.h"
#include "presets/PresetFile.h"
#include "presets/PropertyList.h"
#include "presets/WendlethornFactory.h"
#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <set>

using namespace wendlethorn;
using namespace wendlethorn::sequencer;
using namespace wendlethorn::sequencer::test;
using wendlethorn::common::parseSeed;
using wendlethorn::common::seedCode;

namespace {

// Checks that a pattern lock makes play repeatable, and that lock and seed survive being saved as
// state, as a preset file and as text. The playing tests render into a harness, shift the recorded
// events to a common start and compare them one by one, with list sizes compared first so that
// indexing stays in range. Other tests pass locks through a state dictionary and compare what a
// second kernel restores. The last three tests measure time: against other rates and tempos,
// against exact bar times, and across a handover from one kernel to another.
constexpr double kRate = 48000.0;
constexpr double kBars = 12.0;

// A bar is four beats, so it lasts 240 / tempo seconds. At 120 BPM the twelve bars take 24
// seconds, 1,152,000 frames, and the warm-up that precedes bar 0 is added on top.
std::int64_t playFrames(double tempo) {
    return kPlayEdgeWarmupFrames + std::llround(kBars * 240.0 / tempo * kRate);
}

// The events of one play-through, timed from its start: from a stop, or (restart) by a restart
// asked for halfway through a play-through.
std::vector<MidiEvent> playThrough(SequencerHarness& h, std::int64_t frames, bool restart) {
    h.kernel->setPlaying(true);
    if (restart) {
        h.render(frames / 2, 333);
        h.kernel->restartPending = true; // what a state restore asks for
    }
    // Both marks are taken just before the render being measured, so the first half of a restarted
    // run is left out and event times count from zero in every case.
    const std::size_t first = h.events.size();
    const std::int64_t start = h.blockStart;
    h.render(frames, 333);
    // The one frame rendered after the stop lets the kernel meet the stop edge, so the next call
    // starts from a stopped transport. Events sent in that frame are still copied below, since the
    // loop runs to the end of the list.
    h.kernel->setPlaying(false);
    h.render(1);
    std::vector<MidiEvent> out;
    for (std::size_t i = first; i < h.events.size(); ++i) {
        MidiEvent e = h.events[i];
        e.time -= start;
        // A restart's note-offs at frame 0 end the notes of the play-through before.
        if (!(restart && e.time == 0 && e.isNoteOff())) {
            out.push_back(e);
        }
    }
    return out;
}

} // namespace

TEST(PatternLock, EveryPlayThroughOfALockedFactoryPresetIsTheSame) {
    const auto& entries = presets::WendlethornFactory::entries();
    std::size_t differingUnlocked = 0;
    for (const auto& entry : entries) {
        for (const bool locked : {true, false}) {
            SCOPED_TRACE(entry.name + (locked ? " locked" : " unlocked"));
            SequencerHarness h(kRate, 1 << 18);
            h.kernel->applyState(&entry.sequencerState);
            h.kernel->setPatternLock({locked, 0x0123456789ABCDEFULL});
            h.kernel->setTempo(entry.tempo);
            // The kernel is brought to a stop before the first play-through, so that the first and
            // second both begin with the same stopped-to-playing edge.
            h.kernel->setPlaying(false);
            h.render(1);
            const std::int64_t frames = playFrames(entry.tempo);
            const auto first = playThrough(h, frames, false);
            const auto second = playThrough(h, frames, false);
            const auto restarted = playThrough(h, frames, true);
            if (!locked) {
                // Adds at most one per preset, whichever of the two comparisons differs. A single
                // preset may well repeat itself unlocked, so no failure is raised here; the total
                // is judged after the loop.
                differingUnlocked += first != second || first != restarted;
                continue;
            }
            ASSERT_EQ(first.size(), second.size());
            for (std::size_t i = 0; i < first.size(); ++i) {
                ASSERT_EQ(first[i], second[i]) << "event " << i << " of a second start";
            }
            ASSERT_EQ(restarted.size(), first.size());
            for (std::size_t i = 0; i < first.size(); ++i) {
                ASSERT_EQ(restarted[i], first[i]) << "event " << i << " after a restart";
            }
        }
    }
    // Unlocked, the factory presets carry their generator and refractory memory on.
    EXPECT_GE(differingUnlocked, 1u);
}

TEST(PatternLock, SeedsGiveTheirOwnPatterns) {
    // Random spawn directions at every bar: the seed decides where the sweeps go.
    auto notesFor = [](std::uint64_t seed) {
        SequencerHarness h(kRate);
        // Every node is enabled, so a sweep meets sounding nodes whichever way it goes and a
        // change of direction shows up in the notes. The spawner set afterwards replaces the plain
        // node at 3, 3.
        for (std::int64_t col = 0; col < kGridSide; ++col) {
            for (std::int64_t row = 0; row < kGridSide; ++row) {
                Node n;
                n.enabled = true;
                h.setRecord(row, col, n.record());
            }
        }
        Node spawner;
        spawner.enabled = true;
        spawner.spawnFrequency = 2; // every bar
        spawner.spawnDirection = 4; // random
        h.setRecord(3, 3, spawner.record());
        h.kernel->setPatternLock({true, seed});
        h.render(playFrames(120.0));
        return h.noteOns();
    };
    // The same seed has to repeat in a fresh harness; without that, the two inequalities below
    // could pass through mere randomness.
    EXPECT_EQ(notesFor(7), notesFor(7));
    EXPECT_NE(notesFor(7), notesFor(8));
    EXPECT_NE(notesFor(7), notesFor(kDefaultSeed));
}

TEST(PatternLock, StartingALockedPatternNeverAllocates) {
    SequencerHarness h(kRate, 1 << 18);
    h.kernel->applyState(&presets::WendlethornFactory::entries().back().sequencerState);
    h.kernel->setPatternLock({true, 99});
    wendlethorn::test::AllocationScope scope;
    // Even passes play and odd passes stop, and each asks for a restart after its first second.
    // Start edges, stop edges, and restarts both while playing and while stopped are therefore all
    // inside the counted scope.
    for (int i = 0; i < 4; ++i) {
        h.kernel->setPlaying(i % 2 == 0);
        h.render(48000, 256);
        h.kernel->restartPending = true;
        h.render(48000, 256);
    }
    EXPECT_EQ(scope.count(), 0);
}

TEST(PatternLock, LockAndSeedAreSavedAndRestored) {
    struct Case {
        PatternLock lock;
        bool keysSaved;
    };
    // A default lock writes neither key, while any other value writes both, even an unlocked one
    // whose seed is 42. The all-ones seed needs the full 64 unsigned bits, and zero must be kept
    // as an ordinary seed rather than read as a missing one.
    for (const Case& c :
         {Case{{}, false}, Case{{true, kDefaultSeed}, true}, Case{{false, 42}, true},
          Case{{true, 0xFFFFFFFFFFFFFFFFULL}, true}, Case{{true, 0}, true}}) {
        SCOPED_TRACE(seedCode(c.lock.seed));
        WendlethornSequencerKernel saved;
        saved.setPatternLock(c.lock);
        const plugin::StateDictionary state = saved.stateDictionary();
        EXPECT_EQ(state.find(kLockedKey) != nullptr, c.keysSaved);
        EXPECT_EQ(state.find(kSeedKey) != nullptr, c.keysSaved);
        WendlethornSequencerKernel restored;
        // Starts from a lock that no case uses. In the first case the state holds no keys, so
        // applyState has to reset the lock actively; leaving it alone would keep {true, 5}.
        restored.setPatternLock({true, 5});
        restored.applyState(&state);
        EXPECT_EQ(restored.patternLock(), c.lock);
    }
}

TEST(PatternLock, APresetFileKeepsEverySeed) {
    // Each seed goes from kernel to dictionary, preset file dictionary, XML text and back again.
    // The all-ones seed is the largest 64-bit value, so a step that passed it through a signed
    // integer or a double could change it. The ASSERT after each step stops the test before a
    // failed result is opened.
    for (const std::uint64_t seed : std::array<std::uint64_t, 3>{1, kDefaultSeed, ~0ULL}) {
        WendlethornSequencerKernel saved;
        saved.setPatternLock({true, seed});
        const presets::Entry entry{"Locked", 100.0, saved.stateDictionary(), {}};
        const auto xml =
            presets::xmlPropertyList(plugin::StateValue(presets::presetFileDictionary(entry)));
        ASSERT_TRUE(xml);
        const auto root = presets::parsePropertyList(xml.value());
        ASSERT_TRUE(root);
        const auto read =
            presets::entryFromPresetFile(root.value(), presets::PresetFileRules::User);
        ASSERT_TRUE(read);
        WendlethornSequencerKernel restored;
        restored.applyState(&read->sequencerState);
        EXPECT_EQ(restored.patternLock(), (PatternLock{true, seed})) << seedCode(seed);
    }
}

TEST(PatternLock, StatesWithoutOrWithMalformedKeysRestoreUnlocked) {
    plugin::StateDictionary textSeed;
    textSeed.set(kLockedKey, std::string("yes"));
    textSeed.set(kSeedKey, std::string("abc"));
    // Three ways of having no usable lock: a factory preset's state, a state whose two keys hold
    // words, and a null pointer, which applyState must accept. Each one has to clear the {true, 5}
    // set beforehand, not merely leave it in place.
    const std::array<const plugin::StateDictionary*, 3> states{
        &presets::WendlethornFactory::entries().back().sequencerState, &textSeed, nullptr};
    for (const plugin::StateDictionary* state : states) {
        WendlethornSequencerKernel k;
        k.setPatternLock({true, 5});
        k.applyState(state);
        EXPECT_EQ(k.patternLock(), PatternLock{});
    }
}

TEST(PatternLock, SeedCodesReadBack) {
    EXPECT_EQ(seedCode(kDefaultSeed), "9E37-79B9-7F4A-7C15");
    EXPECT_EQ(seedCode(0), "0000-0000-0000-0000");
    struct Case {
        const char* text;
        std::optional<std::uint64_t> seed;
    };
    // Notation decides the base: plain "42" is decimal 42, while the grouped code ending in 0042
    // is hexadecimal, 0x42 or 66. The largest 64-bit value is accepted in decimal and the next
    // number up is refused instead of wrapping to 0. Misplaced dashes, a sign, a bare prefix and
    // hex letters in short unprefixed text are refused too.
    for (const Case& c : {
             Case{"9E37-79B9-7F4A-7C15", kDefaultSeed},
             Case{"9e37-79b9-7f4a-7c15", kDefaultSeed},
             Case{"9E3779B97F4A7C15", kDefaultSeed},
             Case{"0x9E3779B97F4A7C15", kDefaultSeed},
             Case{"0000-0000-0000-0042", 0x42},
             Case{"42", 42},
             Case{"18446744073709551615", 0xFFFFFFFFFFFFFFFFULL},
             Case{"18446744073709551616", std::nullopt},
             Case{"0x1FFFFFFFFFFFFFFFF", std::nullopt},
             Case{"9E37-79B9-7F4A7C15-", std::nullopt},
             Case{"-5", std::nullopt},
             Case{"", std::nullopt},
             Case{"0x", std::nullopt},
             Case{"12ab", std::nullopt},
         }) {
        EXPECT_EQ(parseSeed(c.text), c.seed) << c.text;
    }
    for (const std::uint64_t seed : std::array<std::uint64_t, 4>{0, 1, kDefaultSeed, ~0ULL}) {
        EXPECT_EQ(parseSeed(seedCode(seed)), seed);
    }
}

TEST(PatternLock, ALockedPatternPlaysTheSameNotesAtEveryRateAndTempoEachWithinHalfAFrame) {
    // Each note-on's time as an interval of eighth notes: the frame it fell on, half a frame
    // either side. The exact time of a note lies in its interval at every rate and tempo, so
    // the intervals of one note must overlap.
    struct NoteOn {
        std::uint8_t note = 0, velocity = 0;
        double earliest = 0.0, latest = 0.0; // eighth notes since bar 0
    };
    constexpr double kBarsChecked = 8.0;
    const auto& entries = presets::WendlethornFactory::entries();
    for (const auto& entry : entries) {
        SCOPED_TRACE(entry.name);
        std::vector<std::vector<NoteOn>> runs;
        for (const double rate : {44100.0, 48000.0, 96000.0}) {
            for (const double tempo : {100.0, 120.0, 137.0}) {
                SCOPED_TRACE(::testing::Message() << rate << " Hz, " << tempo << " BPM");
                SequencerHarness h(rate, 1 << 18);
                h.kernel->applyState(&entry.sequencerState);
                h.kernel->setPatternLock({true, 0xC0FFEE});
                h.kernel->setTempo(tempo);
                // Two eighths per beat give tempo / 30 eighths per second, divided here by the
                // rate. At 120 BPM and 48000 Hz that is 1/12000, so an eighth lasts 12000 frames.
                const double eighthsPerFrame = tempo / (30.0 * rate);
                // Renders nine bars although eight are compared, so the end of the render lies
                // well clear of the last note checked.
                h.render(kPlayEdgeWarmupFrames +
                             std::llround((kBarsChecked + 1.0) * 8.0 / eighthsPerFrame),
                         300);
                std::vector<NoteOn> ons;
                for (const MidiEvent& e : h.noteOns()) {
                    const double at =
                        static_cast<double>(e.time - kPlayEdgeWarmupFrames) * eighthsPerFrame;
                    // The margin of 0.01 eighths leaves out a note that belongs exactly on bar 8.
                    // Rounding could put it a fraction of a frame before the limit in one run and
                    // after it in another, and the note counts would then differ.
                    if (at < kBarsChecked * 8.0 - 0.01) {
                        ons.push_back({e.data1, e.data2, at - 0.5 * eighthsPerFrame,
                                       at + 0.5 * eighthsPerFrame});
                    }
                }
                runs.push_back(std::move(ons));
            }
        }
        for (std::size_t r = 1; r < runs.size(); ++r) {
            ASSERT_EQ(runs[r].size(), runs[0].size()) << "run " << r;
        }
        for (std::size_t i = 0; i < runs[0].size(); ++i) {
            // Narrows the overlap run by run: the largest lower bound and the smallest upper
            // bound. At 44100 Hz and 137 BPM an eighth is 9656.93 frames, so a note due at eighth
            // 1 falls on frame 9657, which reads as about 1.0000068; half a frame is about
            // 0.000052, so its interval still contains 1. The 1e-9 below allows for floating-point
            // error.
            double earliest = -1e300, latest = 1e300;
            for (const auto& run : runs) {
                ASSERT_EQ(run[i].note, runs[0][i].note) << "note-on " << i;
                ASSERT_EQ(run[i].velocity, runs[0][i].velocity) << "note-on " << i;
                earliest = std::max(earliest, run[i].earliest);
                latest = std::min(latest, run[i].latest);
            }
            ASSERT_LE(earliest, latest + 1e-9) << "note-on " << i << " strays over half a frame";
        }
    }
}

TEST(PatternLock, ALockedBarBeginsOnTheFrameNearestItsExactTime) {
    for (const double rate : {44100.0, 48000.0, 96000.0}) {
        for (const double tempo : {100.0, 120.0, 137.0}) {
            WendlethornSequencerKernel k;
            k.prepare(rate);
            k.setTempo(tempo);
            k.setPatternLock({true, 1});
            // Late bars show whether rounding builds up. At 44100 Hz and 137 BPM a bar is 77255.47
            // frames, so bar 16 is due at 1236087.59 and must start on 1236088. Adding sixteen
            // rounded bars of 77255 would give 1236080, more than seven frames early.
            for (const std::int64_t bar : {1, 16, 999}) {
                const double exact = static_cast<double>(bar) * 240.0 / tempo * rate;
                EXPECT_LE(std::abs(static_cast<double>(k.barStartFrame(bar)) - exact), 0.5)
                    << rate << " Hz, " << tempo << " BPM, bar " << bar;
            }
        }
    }
}

TEST(PatternLock, AnEngineThatAdoptsACaughtUpPlayThroughPlaysOnAsAPlayFromTheStart) {
    // A worker's engine plays silently to bar 16; the rendering engine, in the middle of other
    // music, takes its state over between two calls and plays bars 16... as a play from bar 0.
    constexpr std::int64_t kBar = 16;
    constexpr double kTempo = 120.0;
    const auto& entries = presets::WendlethornFactory::entries();
    for (const bool locked : {true, false}) {
        // Starts past entry 0, the Default preset, whose state is empty.
        for (std::size_t index = 1; index < entries.size(); ++index) {
            SCOPED_TRACE(entries[index].name + (locked ? " locked" : " unlocked"));
            const auto& state = entries[index].sequencerState;
            auto setUp = [&](WendlethornSequencerKernel& k) {
                k.applyState(&state);
                k.setPatternLock({locked, 77});
                k.setTempo(kTempo);
            };
            SequencerHarness reference(kRate, 1 << 18);
            setUp(*reference.kernel);
            // The warm-up comes before bar 0 and barStartFrame does not include it, so it is added
            // to get the frame in the reference's own time. At 120 BPM bar 16 starts 1,536,000
            // frames after bar 0.
            const std::int64_t cut = kPlayEdgeWarmupFrames + reference.kernel->barStartFrame(kBar);
            const std::int64_t after = std::llround(8 * 240.0 / kTempo * kRate);
            reference.render(cut + after, 256);

            WendlethornSequencerKernel worker;
            worker.prepare(kRate);
            setUp(worker);
            // The last call is shortened so that the worker stops exactly on the cut. A full last
            // block could run past it, and the captured state would then belong to a later frame
            // than the one the reference is split at.
            for (std::int64_t done = 0; done < cut; done += 4096) {
                worker.process(std::min<std::int64_t>(4096, cut - done));
            }

            SequencerHarness player(kRate, 1 << 18);
            player.kernel->setTempo(kTempo);
            player.render(3 * 48000 + 123, 256); // the cleared grid, playing
            // applyState leaves a restart request behind. It is cleared before the adoption,
            // because a pending restart would send the player back to the start instead of on from
            // bar 16.
            setUp(*player.kernel);
            (void)player.kernel->restartPending.exchange(false);
            player.kernel->adoptPlayThrough(worker.capturePlayThrough());
            const std::int64_t adoptedAt = player.blockStart;
            const std::size_t first = player.events.size();
            player.render(after, 256);

            // What the reference plays from the cut on, less the note-offs of notes begun before
            // it (the adopting engine never sounded them).
            std::set<int> sounding;
            std::vector<MidiEvent> expected;
            // Events before the cut only update the set of held notes. After it, the first
            // note-off for a held note is dropped, and a new note-on of the same pitch removes it
            // from the set so that its own note-off is kept. If 60 is held over the cut, then off,
            // on, off becomes on, off.
            for (const MidiEvent& e : reference.events) {
                if (e.time < cut) {
                    if (e.isNoteOn()) {
                        sounding.insert(e.data1);
                    } else {
                        sounding.erase(e.data1);
                    }
                    continue;
                }
                if (e.isNoteOff() && sounding.erase(e.data1) > 0) {
                    continue;
                }
                if (e.isNoteOn()) {
                    sounding.erase(e.data1);
                }
                expected.push_back({e.time - cut, e.status, e.data1, e.data2});
            }
            std::vector<MidiEvent> got;
            for (std::size_t i = first; i < player.events.size(); ++i) {
                MidiEvent e = player.events[i];
                e.time -= adoptedAt;
                if (!(e.time == 0 && e.isNoteOff())) { // its own notes end at once
                    got.push_back(e);
                }
            }
            // Requires at least five events, so that two nearly empty lists cannot count as a
            // match.
            ASSERT_GT(expected.size(), 4u);
            ASSERT_EQ(got.size(), expected.size());
            for (std::size_t i = 0; i < got.size(); ++i) {
                ASSERT_EQ(got[i], expected[i]) << "event " << i;
            }
        }
    }
}
