// The offline render.
#include "render/OfflineRender.h"

#include "render/OutputFiles.h"
#include "render/WavWriter.h"

#include "host/core/OfflinePipeline.h"
#include "plugin/ComponentRegistry.h"
#include "presets/PresetFile.h"
#include "presets/WendlethornFactory.h"
#include "sequencer/Tempo.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <future>
#include <memory>
#include <sstream>

namespace wendlethorn::render {

namespace fs = std::filesystem;
using namespace wendlethorn::plugin;
using instrument::WendlethornInstrumentAudioUnit;
using sequencer::WendlethornSequencerAudioUnit;

// Renders a preset through a sequencer and an instrument of its own into a WAV and, when asked, a
// MIDI file and a text list of events. renderToFiles() and renderEntryToFiles() differ in the
// preset step they hand to the shared render(), which creates the plug-ins, runs that step,
// applies the request's tempo, channel and seed, and prepares the pipeline. Audio is then written
// block by block while a wrapped MIDI block collects the events for the other two files. All
// outputs are pending files, renamed into place only at the very end.
std::string factoryPresetTable() {
    std::ostringstream out;
    const auto& entries = presets::WendlethornFactory::entries();
    for (std::size_t i = 0; i < entries.size(); ++i) {
        out << i << '\t' << entries[i].name << '\t' << entries[i].tempo << '\n';
    }
    return out.str();
}

namespace {

struct Plugins {
    // Both pointers are set whenever instantiatePlugins() succeeds.
    std::shared_ptr<WendlethornSequencerAudioUnit> sequencer;
    std::shared_ptr<WendlethornInstrumentAudioUnit> instrument;
};

// Creates both plug-ins through the in-process registry, as the desktop program does.
Result<Plugins> instantiatePlugins() {
    ComponentRegistry& registry = ComponentRegistry::shared();
    registry.registerSubclass(
        [](const AudioComponentDescription& d,
           AudioComponentInstantiationOptions o) -> Result<std::shared_ptr<AUAudioUnit>> {
            return WendlethornSequencerAudioUnit::create(d, o);
        },
        sequencer::kSequencerComponentDescription, sequencer::kSequencerComponentName,
        sequencer::kSequencerComponentVersion);
    registry.registerSubclass(
        [](const AudioComponentDescription& d,
           AudioComponentInstantiationOptions o) -> Result<std::shared_ptr<AUAudioUnit>> {
            return WendlethornInstrumentAudioUnit::create(d, o);
        },
        instrument::kInstrumentComponentDescription, instrument::kInstrumentComponentName,
        instrument::kInstrumentComponentVersion);

    auto make = [&](const AudioComponentDescription& d) {
        // Turns the callback into a blocking call: get() waits until the callback has stored the
        // unit or the error, so the reference to done is still valid when it is used.
        std::promise<Result<std::shared_ptr<AUAudioUnit>>> done;
        auto future = done.get_future();
        registry.instantiate(d, kInstantiationLoadInProcess,
                             [&done](Result<std::shared_ptr<AUAudioUnit>> unit) {
                                 done.set_value(std::move(unit));
                             });
        return future.get();
    };
    auto instrumentUnit = make(instrument::kInstrumentComponentDescription);
    if (!instrumentUnit) {
        return instrumentUnit.error();
    }
    auto sequencerUnit = make(sequencer::kSequencerComponentDescription);
    if (!sequencerUnit) {
        return sequencerUnit.error();
    }
    Plugins p{std::dynamic_pointer_cast<WendlethornSequencerAudioUnit>(sequencerUnit.value()),
              std::dynamic_pointer_cast<WendlethornInstrumentAudioUnit>(instrumentUnit.value())};
    // The casts give null for a unit of another class, which would otherwise be dereferenced
    // later.
    if (!p.sequencer || !p.instrument) {
        return Error{ErrorCode::instantiationFailed, "a plug-in is not of the expected class"};
    }
    return p;
}

// At most nine digits pass, so the value is 999999999 or less and std::stoul cannot overflow. A
// longer run of digits, "-1" or "1.5" is treated as a name or path instead.
bool isWholeNumber(const std::string& s) {
    return !s.empty() && s.size() < 10 &&
           std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A node that is enabled but bypassed does not count, so a grid of only such nodes is reported as
// silent.
bool hasActiveNode(const sequencer::WendlethornSequencerKernel& kernel) {
    for (std::int64_t row = 0; row < sequencer::kGridSide; ++row) {
        for (std::int64_t col = 0; col < sequencer::kGridSide; ++col) {
            const sequencer::NodeRecord node = kernel.nodeRecord(row, col);
            if (node.enabled() && !node.bypassed()) {
                return true;
            }
        }
    }
    return false;
}

// The preset a render uses: its name and tempo, and the file it was read from, if any.
struct AppliedPreset {
    std::string name;
    double tempo = 120.0;
    // Set only when applyPreset() read a file; render() then checks that no output would overwrite
    // it.
    std::optional<fs::path> file;
};

// Applies the preset the way the desktop program does.
std::optional<RenderFailure> applyPreset(const std::string& preset, Plugins& p,
                                         AppliedPreset& applied) {
    // The text is tried in a fixed order: empty means the default preset, digits a number, then a
    // factory name, and last a file path. A factory name therefore wins over a file of the same
    // name in the current folder.
    const auto& entries = presets::WendlethornFactory::entries();
    std::optional<std::size_t> index;
    if (preset.empty()) {
        index = defaultFactoryPreset();
    } else if (isWholeNumber(preset)) {
        index = std::stoul(preset);
        // With 12 entries "11" is the last number accepted, and "12" is refused with the range
        // 0-11.
        if (*index >= entries.size()) {
            return RenderFailure{2, "there is no factory preset number " + preset + " (0-" +
                                        std::to_string(entries.size() - 1) + ")"};
        }
    } else {
        index = presets::findEntry(entries, preset);
    }
    if (index) {
        // Both plug-ins get the same number and name, so that they load the two halves of one
        // preset.
        const AUAudioUnitPreset chosen{static_cast<std::int64_t>(*index), entries[*index].name};
        p.sequencer->setCurrentPreset(chosen);
        p.instrument->setCurrentPreset(chosen);
        applied.name = entries[*index].name;
        applied.tempo = entries[*index].tempo;
        return std::nullopt;
    }
    std::error_code ec;
    // With an error code this gives false instead of throwing, so a missing path and a folder both
    // end in the message below.
    if (!fs::is_regular_file(preset, ec)) {
        return RenderFailure{2, "unknown preset \"" + preset +
                                    "\": not a factory preset name or number, and no such file "
                                    "(see --list-presets)"};
    }
    auto entry = presets::readPresetFile(preset, presets::PresetFileRules::User);
    if (!entry) {
        return RenderFailure{2, "cannot use preset file \"" + preset +
                                    "\": " + entry.error().description()};
    }
    // Reached only after the whole file has been read, so a bad file changes neither plug-in.
    p.sequencer->setFullState(entry->sequencerState);
    p.instrument->setFullState(entry->instrumentState);
    applied.name = entry->name;
    applied.tempo = entry->tempo;
    applied.file = fs::path(preset);
    return std::nullopt;
}

// Applies a preset entry's two states, as a user preset file is applied.
std::optional<RenderFailure> applyEntry(const presets::Entry& entry, Plugins& p,
                                        AppliedPreset& applied) {
    p.sequencer->setFullState(entry.sequencerState);
    p.instrument->setFullState(entry.instrumentState);
    applied.name = entry.name;
    applied.tempo = entry.tempo;
    return std::nullopt;
}

using PresetStep = std::function<std::optional<RenderFailure>(Plugins&, AppliedPreset&)>;

// Declared here because the public functions below call it before its definition.
RenderOutcome render(const RenderRequest& request, const RenderObserver& observer,
                     const OutputLabels& labels, const PresetStep& applyPresetStep);

} // namespace

RenderLength renderLength(const RenderRequest& request, double tempo,
                          const std::function<std::int64_t(std::int64_t bar)>& barStartFrame) {
    const double rate = request.sampleRate;
    const std::int64_t tail = std::llround(request.tailSeconds * rate);
    // A length in seconds overrides the bars and the starting bar: 2.5 s at 48000 Hz plays 120000
    // frames from the start, warm-up included, with nothing skipped.
    if (request.seconds) {
        return {std::llround(*request.seconds * rate), tail, 0};
    }
    // The play phase ends where a render from bar 1 of all the bars up to the last one ends, so
    // that the stop, and with it the tail, falls on the same frame.
    const std::int64_t barsBefore = std::max<std::int64_t>(request.fromBar, 1) - 1;
    // The starting bar counts from 1, and 0 or less is taken as 1. Without a bar count eight bars
    // are played.
    const double bars = static_cast<double>(barsBefore) + request.bars.value_or(8.0);
    // At 120 BPM and 48000 Hz a bar is 240 x 48000 / 120 = 96000 frames. Two bars from bar 3 end
    // at the warm-up plus 4 x 96000 = 384000 frames; with 192000 and the warm-up skipped, 192000
    // are left to play.
    const std::int64_t end =
        sequencer::kPlayEdgeWarmupFrames + std::llround(bars * 240.0 * rate / tempo);
    std::int64_t skip = 0;
    // From bar 1 nothing is skipped, so the warm-up is part of what is written. From a later bar
    // the warm-up is skipped along with the bars before.
    if (barsBefore > 0) {
        skip =
            sequencer::kPlayEdgeWarmupFrames +
            (barStartFrame ? barStartFrame(barsBefore)
                           : std::llround(static_cast<double>(barsBefore) * 240.0 * rate / tempo));
    }
    // The sequencer's bar start and the rounded end are computed separately, so for a tiny bar
    // count the start could lie past the end; the cap keeps the play length from going negative.
    skip = std::min(skip, end);
    return {end - skip, tail, skip};
}

std::size_t defaultFactoryPreset() {
    const auto& entries = presets::WendlethornFactory::entries();
    for (std::size_t i = 0; i < entries.size(); ++i) {
        // A new kernel for each entry, so that no node of the preset before is left in the grid
        // when the next is examined.
        sequencer::WendlethornSequencerKernel kernel;
        kernel.applyState(&entries[i].sequencerState);
        if (hasActiveNode(kernel)) {
            return i;
        }
    }
    return 0;
}

RenderOutcome renderToFiles(const RenderRequest& request, const RenderObserver& observer) {
    return render(request, observer, OutputLabels{},
                  [&request](Plugins& p, AppliedPreset& applied) {
                      return applyPreset(request.preset, p, applied);
                  });
}

RenderOutcome renderEntryToFiles(const presets::Entry& entry, const RenderRequest& request,
                                 const RenderObserver& observer, const OutputLabels& labels) {
    return render(request, observer, labels, [&entry](Plugins& p, AppliedPreset& applied) {
        return applyEntry(entry, p, applied);
    });
}

namespace {

RenderOutcome render(const RenderRequest& request, const RenderObserver& observer,
                     const OutputLabels& labels, const PresetStep& applyPresetStep) {
    auto fail = [](int status, std::string message) {
        return RenderOutcome{std::nullopt, RenderFailure{status, std::move(message)}};
    };
    // The status is 0 here, so a stopped render is told from a finished one by the cancelled flag
    // or the missing summary, not by the status.
    const auto cancelled = [] {
        return RenderOutcome{std::nullopt, RenderFailure{0, "interrupted", true}};
    };
    // The WAV writer takes the rate as an int, which would drop a fraction: 44100.5 is refused
    // here. NaN is refused too, since it never equals itself.
    if (std::floor(request.sampleRate) != request.sampleRate) {
        return fail(2, "--sample-rate needs a whole number of Hz");
    }
    std::vector<OutputFile> outputs{{labels.out, request.out}};
    if (!request.midi.empty()) {
        outputs.push_back({labels.midi, request.midi});
    }
    if (!request.events.empty()) {
        outputs.push_back({labels.events, request.events});
    }
    // Checked before the plug-ins are created. The preset's file is not known yet, so the check
    // runs again with it once the preset has been applied.
    if (auto conflict = outputConflict(outputs, std::nullopt)) {
        return fail(2, *conflict);
    }

    auto plugins = instantiatePlugins();
    if (!plugins) {
        return fail(1, "cannot create the plug-ins: " + plugins.error().description());
    }
    Plugins& p = plugins.value();

    RenderSummary summary;
    AppliedPreset preset;
    if (auto failure = applyPresetStep(p, preset)) {
        return RenderOutcome{std::nullopt, *failure};
    }
    if (auto conflict = outputConflict(outputs, preset.file)) {
        return fail(2, *conflict);
    }
    summary.presetName = preset.name;
    // The request's tempo wins over the preset's. The clamped value is what the sequencer, the
    // length, the MIDI file and the summary all use.
    summary.tempo = sequencer::clampedTempo(request.tempo.value_or(preset.tempo));
    // Tempo, channel and seed come after the preset step, so that the request has the last word.
    p.sequencer->setTempo(summary.tempo);
    p.sequencer->setOutputChannel(request.channel);
    if (request.seed) {
        p.sequencer->kernel->setPatternLock({true, *request.seed});
    }
    // Only a warning: the render goes on and writes its silent files.
    if (observer.warning && !hasActiveNode(*p.sequencer->kernel)) {
        observer.warning("preset '" + preset.name + "' has no active nodes: the render is silent");
    }

    const double rate = request.sampleRate;
    const auto block = static_cast<AUAudioFrameCount>(request.block);
    host::OfflinePipeline pipeline(p.sequencer, p.instrument);
    if (const auto failure = pipeline.prepare(rate, block)) {
        // An unusable format comes from the request's rate or block size and gives status 2; the
        // other steps are failures of the machine and give 1.
        switch (failure->step) {
        case host::OfflinePipeline::Step::format:
            return fail(2, failure->reason);
        case host::OfflinePipeline::Step::allocate:
            return fail(1, "cannot allocate the instrument: " + failure->reason);
        case host::OfflinePipeline::Step::create:
        case host::OfflinePipeline::Step::connect:
            return fail(1, "cannot connect the sequencer: " + failure->reason);
        }
    }

    // Every event that reaches the instrument passes through here on its way.
    const AUMIDIOutputEventBlock forward = p.sequencer->MIDIOutputEventBlock();
    // The wrapper below holds a reference to this list, so the summary must stay where it is until
    // the last block is rendered; it is moved out only in the final return.
    std::vector<host::TimedMidi>& events = summary.events;
    events.reserve(1 << 16);
    p.sequencer->setMIDIOutputEventBlock(
        [forward, &events](AUEventSampleTime t, std::uint8_t cable, std::size_t length,
                           const std::uint8_t* bytes) -> AUAudioUnitStatus {
            // Messages of another length still reach the instrument but are not recorded, so they
            // appear neither in the files nor in the note count.
            if (length == 3) {
                events.push_back({t, bytes[0], bytes[1], bytes[2]});
            }
            return forward(t, cable, length, bytes);
        });

    const std::int64_t warmup = sequencer::kPlayEdgeWarmupFrames;
    const sequencer::WendlethornSequencerKernel& kernel = *p.sequencer->kernel;
    const RenderLength length = renderLength(
        request, summary.tempo, [&kernel](std::int64_t bar) { return kernel.barStartFrame(bar); });
    summary.playFrames = length.playFrames;
    summary.tailFrames = length.tailFrames;
    summary.skipFrames = length.skipFrames;
    // A render from a later bar plays everything before it through both plug-ins, in the same
    // blocks as a render from the start, and writes from the bar's first frame on: the notes
    // still sounding there and the echo of the bars before ring on as they would.
    const std::int64_t skip = summary.skipFrames;
    // Skipped frames are included, so the progress reported to the observer advances through the
    // silent part as well.
    const std::int64_t total = skip + summary.playFrames + summary.tailFrames;

    // Every output's file is created before the first frame, so that a missing or unwritable
    // folder is found at once, not after the render.
    std::optional<PendingFile> wav, midi, tsv;
    // These point into the optionals above, which own the files: on any early return their
    // destructors remove the partial files. The order here is also the order of the final renames.
    std::vector<PendingFile*> pending;
    for (const auto& [file, path] : {std::pair{&wav, &request.out}, std::pair{&midi, &request.midi},
                                     std::pair{&tsv, &request.events}}) {
        if (path->empty()) {
            continue;
        }
        file->emplace(*path);
        // The path is the user's input, so a file that cannot be created gives status 2; a write
        // that fails later gives 1.
        if (!(*file)->ok()) {
            return fail(2, "cannot write \"" + *path + "\": " + (*file)->error());
        }
        pending.push_back(&**file);
    }
    const auto writeFailure = [&fail](const std::string& path, const std::string& reason) {
        return fail(1, "writing \"" + path + "\" failed" + (reason.empty() ? "" : ": " + reason));
    };

    constexpr int kChannels = 2;
    // The writer is told its container before the first sample, so the choice rests on the planned
    // length, counting only the frames that will be written.
    summary.rf64 = wavContainerFor(total - skip, kChannels) == WavContainer::rf64;
    WavWriter wavFile(wav->descriptor(), wav->temp(), static_cast<int>(rate), kChannels,
                      summary.rf64 ? WavContainer::rf64 : WavContainer::riff);
    if (!wavFile.ok()) {
        return fail(2, "cannot write \"" + request.out + "\": " + wavFile.error());
    }

    host::OfflineEngine& engine = pipeline.engine();
    std::vector<float> interleaved(static_cast<std::size_t>(block) * 2);
    bool writeFailed = false;
    std::int64_t done = 0;
    // The first pass plays and the second, with the sequencer stopped, lets the tail ring out. The
    // frame count runs on across both.
    for (const bool playing : {true, false}) {
        p.sequencer->setPlaying(playing);
        const std::int64_t phaseEnd = playing ? skip + summary.playFrames : total;
        while (done < phaseEnd && !writeFailed) {
            // The last block of a pass is cut short so that the stop falls on its exact frame:
            // with blocks of 512 and an end at 1200 the sizes are 512, 512 and 176.
            const auto n =
                static_cast<AUAudioFrameCount>(std::min<std::int64_t>(block, phaseEnd - done));
            (void)engine.render(n);
            const auto l = engine.left();
            const auto r = engine.right();
            // How many frames at the start of this block are still skipped. With a skip of 1000
            // and blocks of 512 it is 512, then 488, then 0, so the second block writes its last
            // 24 frames.
            const auto first =
                static_cast<AUAudioFrameCount>(std::clamp<std::int64_t>(skip - done, 0, n));
            for (AUAudioFrameCount i = first; i < n; ++i) {
                interleaved[2 * (i - first)] = l[i];
                interleaved[2 * (i - first) + 1] = r[i];
                // Only frames that are written count towards the peak; a louder moment in the
                // skipped bars does not.
                summary.peak = std::max({summary.peak, std::fabs(l[i]), std::fabs(r[i])});
            }
            if (first < n) {
                writeFailed = !wavFile.write(interleaved.data(), n - first);
            }
            done += n;
            if (observer.progress && !observer.progress(done, total)) {
                return cancelled();
            }
        }
    }
    // close() stands first so that it runs even after a failed write; the other way round, the ||
    // would pass over it.
    writeFailed = !wavFile.close() || writeFailed;
    if (writeFailed) {
        const int error = wavFile.systemError();
        return writeFailure(request.out, error != 0 ? systemErrorText(error) : std::string());
    }

    // Events are stamped from the start of the whole render. Those before the first written frame
    // are dropped and the rest moved: with a skip of 192000, an event at 192480 becomes 480.
    if (skip > 0) {
        std::erase_if(events, [skip](const host::TimedMidi& e) { return e.sampleTime < skip; });
        for (host::TimedMidi& e : events) {
            e.sampleTime -= skip;
        }
    }
    // The mask drops the channel, so 0x93 counts like 0x90. A note-on with velocity 0 is a
    // note-off in MIDI and is not counted.
    summary.notes = std::count_if(events.begin(), events.end(), [](const host::TimedMidi& e) {
        return (e.status & 0xF0) == 0x90 && e.data2 > 0;
    });

    if (midi) {
        // Tick 0 is the first step after the warm-up; the file spans the bars played. From a
        // later bar, the file's ticks are those of a render from the start, less the bars before.
        const std::int64_t barsBefore =
            skip > 0 ? std::max<std::int64_t>(request.fromBar, 1) - 1 : 0;
        // The events were moved back by the skip, so the end of the warm-up moves with them and
        // becomes negative for a later bar. With a length in seconds the skip is 0, and so is the
        // bar offset.
        const host::MidiFileTiming timing{summary.tempo, rate, warmup - skip, summary.playFrames,
                                          barsBefore * host::kMidiTicksPerBar};
        if (!midi->write(host::standardMidiFile(events, timing))) {
            return writeFailure(request.midi, midi->error());
        }
    }
    if (tsv) {
        std::ostringstream lines;
        for (const host::TimedMidi& e : events) {
            // The casts make the values print as numbers; a byte-sized type would be streamed as a
            // character.
            lines << e.sampleTime << '\t' << int(e.status) << '\t' << int(e.data1) << '\t'
                  << int(e.data2) << '\n';
        }
        if (!tsv->write(lines.str())) {
            return writeFailure(request.events, tsv->error());
        }
    }
    // The observer's last chance to stop the render: after this the partial files are renamed over
    // their targets.
    if (observer.progress && !observer.progress(total, total)) {
        return cancelled();
    }
    std::string failure;
    switch (commitPendingFiles(pending, failure)) {
    case CommitOutcome::committed:
        break;
    case CommitOutcome::interrupted:
        return cancelled();
    case CommitOutcome::failed:
        return fail(1, failure);
    }
    // The empty failure still carries its default status of 2, so success is told by the summary
    // being set.
    return RenderOutcome{std::move(summary), {}};
}

} // namespace

} // namespace wendlethorn::render
