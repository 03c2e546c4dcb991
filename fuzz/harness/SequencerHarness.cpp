// Fuzz body: the sequencer engine rendering while grid, settings, tempo and transport change.
#include "fuzz/harness/FuzzHarness.h"
#include "fuzz/harness/HarnessSupport.h"

#include "sequencer/Tempo.h"
#include "sequencer/WendlethornSequencerKernel.h"

#include <algorithm>
#include <array>
#include <bitset>
#include <cmath>
#include <vector>

namespace wendlethorn::fuzz {

using namespace wendlethorn::sequencer;
using plugin::StateDictionary;
using plugin::StateValue;

namespace {

// At most this many frames per input keeps an execution short.
constexpr std::int64_t kFrameBudget = 240000;

// One MIDI message as the engine sent it, with its offset counted in frames from the start of the
// process call that sent it.
struct EmittedEvent {
    std::int64_t frameOffset;
    std::uint8_t status, data1, data2;
};

// Follows the engine's MIDI across calls: which notes sound, and whether each call's bytes
// are well formed.
class MidiChecker {
public:
    // Only the events are dropped. The sounding notes stay, because a note begun in one call may
    // end in a later one.
    void begin() { events_.clear(); }
    // The engine dropped its notes without note-offs (render resources allocated again).
    void forget() { sounding_.reset(); }
    // Events are only stored while the engine renders; check judges them once the call is over and
    // its length and transport state are known.
    void record(std::int64_t offset, std::uint8_t status, std::uint8_t d1, std::uint8_t d2) {
        events_.push_back({offset, status, d1, d2});
    }

    // mustSilenceFirst: a stop or a restart; every sounding note ends before anything new.
    std::string check(std::int64_t frames, bool mustSilenceFirst, bool stopped) {
        std::int64_t lastOffset = 0;
        // With no demand for silence, or with nothing sounding, note-ons are allowed from the
        // first event. Otherwise they stay barred until note-offs have emptied the set.
        bool silenced = !mustSilenceFirst || sounding_.none();
        for (const EmittedEvent& e : events_) {
            if (e.frameOffset < 0 || e.frameOffset >= frames) {
                return "a MIDI event at offset " + std::to_string(e.frameOffset) +
                       " in a call of " + std::to_string(frames) + " frames";
            }
            // Equal offsets are fine, as several events may fall on one frame; only a step
            // backwards is refused.
            if (e.frameOffset < lastOffset) {
                return "MIDI events out of time order";
            }
            lastOffset = e.frameOffset;
            // This must come before the bitset is touched: its set, test and reset throw for
            // positions above 127.
            if (e.data1 > 127) {
                return "a note number above 127";
            }
            // The whole status byte is compared, so a note-on for another channel, such as 0x91,
            // ends up in the last branch as a problem.
            if (e.status == 0x90) {
                // With 60 and 64 sounding at a restart, off 60, off 64, on 67 passes; off 60, on
                // 67 fails here because 64 still sounds.
                if (!silenced) {
                    return "a note-on before every sounding note ended at a stop or restart";
                }
                // MIDI treats a note-on with velocity 0 as a note-off, which would slip past the
                // bookkeeping here, so 0 is refused as well.
                if (e.data2 < 1 || e.data2 > 127) {
                    return "a note-on with velocity " + std::to_string(e.data2);
                }
                // A second note-on for a note that already sounds leaves the set as it is and is
                // not reported.
                sounding_.set(e.data1);
                if (sounding_.count() > static_cast<std::size_t>(kMaxActiveNotes)) {
                    return "more than 32 notes sounding at once";
                }
            } else if (e.status == 0x80) {
                if (!sounding_.test(e.data1)) {
                    return "a note-off for note " + std::to_string(e.data1) +
                           ", which is not sounding";
                }
                if (e.data2 != 0) {
                    return "a note-off with a velocity";
                }
                sounding_.reset(e.data1);
                if (sounding_.none()) {
                    silenced = true;
                }
            } else {
                return "a MIDI status other than note-on or note-off on channel 1";
            }
        }
        // The first half catches a call that never reached silence, even one without events. The
        // second catches notes begun after that silence although the transport is stopped.
        if (!silenced || (stopped && sounding_.any())) {
            return "notes still sound after a stop or restart";
        }
        return {};
    }

private:
    std::vector<EmittedEvent> events_;
    // One bit per note number. It lives through all calls of a run and is emptied early only by
    // forget.
    std::bitset<128> sounding_;
};

std::string checkSnapshot(const WendlethornSequencerKernel& k) {
    for (std::int64_t slot = 0; slot < kMaxCursors; ++slot) {
        for (double v : {k.cursorNode(slot), k.cursorEdge(slot)}) {
            // Accepts -1 or a whole number from 0 to 63. The test is written as a negation so that
            // NaN, for which every comparison is false, is reported too.
            if (!(v == -1.0 || (v >= 0.0 && v < 64.0 && v == std::floor(v)))) {
                return "a snapshot node or edge of " + std::to_string(v);
            }
        }
        const double phase = k.cursorPhase(slot);
        // The finite test is needed for NaN, which would pass both range comparisons.
        if (!std::isfinite(phase) || phase < 0.0 || phase > 1.0) {
            return "a snapshot phase of " + std::to_string(phase);
        }
        const double wrap = k.cursorWrap(slot);
        if (wrap != 0.0 && wrap != 1.0) {
            return "a snapshot wrap of " + std::to_string(wrap);
        }
    }
    return {};
}

std::vector<NodeCoord> decodeCoords(FuzzInput& in) {
    std::vector<NodeCoord> coords;
    // Zero to 11 coordinates. The list may be empty, repeat a node, or name rows and columns off
    // the grid, so the edit calls meet all of these.
    const int count = in.byte() % 12;
    for (int i = 0; i < count; ++i) {
        coords.push_back({in.range(-2, 9), in.range(-2, 9)});
    }
    return coords;
}

void editGrid(WendlethornSequencerKernel& k, FuzzInput& in) {
    // Selector, value and nodes are read before the switch, so every edit takes its input in the
    // same order whichever setter is chosen.
    const std::uint8_t which = in.byte() % 11;
    const std::int64_t value = in.anyInteger();
    const std::vector<NodeCoord> nodes = decodeCoords(in);
    switch (which) {
    case 0:
        // Only the lowest bit counts here and for bypass; the other setters get the integer
        // unchanged, however large or negative.
        k.setEnabled(value & 1, nodes);
        break;
    case 1:
        k.setBypassed(value & 1, nodes);
        break;
    case 2:
        k.setDirection(value, nodes);
        break;
    case 3:
        k.setSpeed(value, nodes);
        break;
    case 4:
        k.setSpawnFrequency(value, nodes);
        break;
    case 5:
        k.setSpawnDirection(value, nodes);
        break;
    case 6:
        k.setAbsorb(value, nodes);
        break;
    case 7:
        k.setDrop(value, nodes);
        break;
    case 8:
        k.setVelocity(value, nodes);
        break;
    case 9:
        k.setNoteName(value, nodes);
        break;
    default:
        k.setOctave(value, nodes);
        break;
    }
}

StateDictionary gridState(FuzzInput& in) {
    const auto bytes = in.take(static_cast<std::size_t>(kGridBytes));
    plugin::StateData grid(bytes.begin(), bytes.end());
    // When the input runs short the rest is filled with zeros, so the grid always has its full
    // length.
    grid.resize(static_cast<std::size_t>(kGridBytes), 0);
    return StateDictionary{
        {kGridKey, StateValue(std::move(grid))},
        {kSpawnLimitKey, StateValue(in.range(-1, 6))},
        {kCursorLimitKey, StateValue(in.range(0, 17))},
        {kSpawnStealKey, StateValue(in.boolean())},
        {kBypassWallKey, StateValue(in.boolean())},
    };
}

} // namespace

std::string runSequencer(std::span<const std::uint8_t> bytes) {
    FuzzInput in(bytes);
    WendlethornSequencerKernel k;
    MidiChecker checker;
    k.midiOut = [&checker](std::int64_t offset, std::uint8_t status, std::uint8_t d1,
                           std::uint8_t d2) { checker.record(offset, status, d1, d2); };
    // All choices come from the input in a fixed order, so the same bytes replay the same run.
    // Reordering these reads changes what a stored input means.
    k.prepare(pickSampleRate(in));
    const StateDictionary initial = gridState(in);
    k.applyState(&initial);

    // Only render calls spend the budget. Each costs at least 16 frames, so even calls of one
    // frame or none end after 15000 of them.
    std::int64_t budget = kFrameBudget;
    while (!in.empty() && budget > 0) {
        // Values 0 to 10 pick a change and 11 to 15 all render, so about five steps in sixteen
        // produce sound to check.
        switch (in.byte() % 16) {
        case 0:
            k.setPlaying(!k.isPlaying());
            break;
        case 1:
            k.setTempo(in.unit(sequencer::kMinimumTempo, sequencer::kMaximumTempo));
            break;
        case 2: {
            // A host's transport, as the plug-in passes it on: a tempo only when above 0.
            k.followHostTransport(in.boolean());
            k.hostPlaying = in.boolean();
            const double tempo = in.byte() < 128 ? in.unit(1.0, 999.0) : in.anyDouble();
            // NaN fails this comparison as well and leaves the earlier host tempo in place.
            if (tempo > 0.0) {
                k.hostTempo = tempo;
            }
            break;
        }
        case 3:
            k.setCursorLimit(in.anyInteger());
            k.setSpawnLimit(in.anyInteger());
            k.setSpawnSteal(in.boolean());
            k.setBypassWall(in.boolean());
            break;
        case 4:
        case 5:
            editGrid(k, in);
            break;
        case 6: {
            const std::int64_t row = in.range(-3, 10), col = in.range(-3, 10);
            if (in.boolean()) {
                k.toggleNode(row, col);
            } else {
                k.ensureNodeDefaults(row, col);
            }
            (void)k.nodeInfo(in.range(-3, 10), in.range(-3, 10));
            break;
        }
        case 7: {
            const std::int64_t scale = in.range(-2, 17), root = in.range(-2, 13),
                               octave = in.range(-3, 11), direction = in.range(-2, 9);
            if (in.boolean()) {
                k.fillScale(scale, root, octave, direction);
            } else {
                const std::vector<NodeCoord> nodes = decodeCoords(in);
                k.fillScale(scale, root, octave, direction, std::span<const NodeCoord>(nodes));
            }
            break;
        }
        case 8: {
            const StateDictionary state = decodeState(in);
            // A null state is passed on purpose in some runs, as applyState takes a pointer.
            k.applyState(in.boolean() ? &state : nullptr);
            break;
        }
        case 9: {
            const StateDictionary state = gridState(in);
            k.applyState(&state);
            break;
        }
        case 10:
            // These two belong together. Without forget, the checker would wait for note-offs of
            // notes the engine has already dropped and report them at the next stop.
            k.prepareForRender();
            checker.forget();
            break;
        default: {
            const std::int64_t frames = in.byte() == 0 ? in.range(-2, 0) : in.range(1, 4096);
            budget -= std::max<std::int64_t>(frames, 16);
            // The transport that counts is the host's while the engine follows it, and its own
            // otherwise.
            const bool playing = k.followsHostTransport() ? k.hostPlaying : k.isPlaying();
            const bool runs = frames >= 1;
            // Worked out before process, which may use up the restart request and leave the
            // play-through. Silence is due when a restart is pending, or when playing has ended
            // but the engine is still in its play-through.
            const bool mustSilence =
                runs && (k.restartRequested() || (!playing && k.inPlayThrough()));
            // Without this, the events of the previous call would be checked a second time.
            checker.begin();
            k.process(frames);
            // A call of zero or fewer frames is checked as if it had one, so events at offset 0
            // are still accepted. Such a call need not silence anything, because runs is false.
            if (auto problem =
                    checker.check(std::max<std::int64_t>(frames, 1), mustSilence, runs && !playing);
                !problem.empty()) {
                return problem;
            }
            if (auto problem = checkSnapshot(k); !problem.empty()) {
                return problem + " (tempo " + std::to_string(k.tempoInForce()) + " BPM at " +
                       std::to_string(k.sampleRate) + " Hz)";
            }
            break;
        }
        }
    }
    return {};
}

} // namespace wendlethorn::fuzz
