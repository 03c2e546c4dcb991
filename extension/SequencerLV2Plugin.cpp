// The sequencer plug-in behind the LV2 plug-in interface.
#include "extension/SequencerLV2Plugin.h"

#include "extension/LV2Features.h"
#include "extension/SequencerStateCodec.h"

#include <lv2/atom/util.h>
#include <lv2/midi/midi.h>
#include <lv2/time/time.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <string_view>

namespace wendlethorn::extension {

using namespace wendlethorn::plugin;

// Builds the plug-in and gives back null when the URID map is missing, the rate is out of range,
// or the unit cannot be made, formatted or allocated; instantiate then hands the host a null
// handle. The order matters: the block length and the three callbacks go to the unit before its
// render resources are allocated, and resetTransport comes after, since it undoes what allocation
// does to the transport.
std::unique_ptr<SequencerLV2Plugin> SequencerLV2Plugin::create(double sampleRate, const char*,
                                                               const LV2_Feature* const* features) {
    const auto* map = static_cast<const LV2_URID_Map*>(findFeature(features, LV2_URID__map));
    if (map == nullptr || map->map == nullptr) {
        return nullptr;
    }
    // The range is tested in its negated form so that a NaN rate, for which both comparisons are
    // false, is refused as well.
    if (!(sampleRate >= 1.0 && sampleRate <= 1'000'000.0)) {
        return nullptr;
    }

    auto self = std::make_unique<SequencerLV2Plugin>(Key{});
    self->sampleRate_ = sampleRate;
    self->schedule_ =
        static_cast<const LV2_Worker_Schedule*>(findFeature(features, LV2_WORKER__schedule));
    // A schedule feature without its function counts as no worker at all: run then sets the
    // catch-up inline, and no wake callback is installed.
    if (self->schedule_ != nullptr && self->schedule_->schedule_work == nullptr) {
        self->schedule_ = nullptr;
    }
    URIDs& u = self->urids_;
    const auto uri = [map](const char* s) { return map->map(map->handle, s); };
    u.atomSequence = uri(LV2_ATOM__Sequence);
    u.atomString = uri(LV2_ATOM__String);
    u.atomInt = uri(LV2_ATOM__Int);
    u.atomLong = uri(LV2_ATOM__Long);
    u.atomFloat = uri(LV2_ATOM__Float);
    u.atomDouble = uri(LV2_ATOM__Double);
    u.atomObject = uri(LV2_ATOM__Object);
    u.atomBlank = uri(LV2_ATOM__Blank);
    u.atomBeatTime = uri(LV2_ATOM__beatTime);
    u.midiEvent = uri(LV2_MIDI__MidiEvent);
    u.timePosition = uri(LV2_TIME__Position);
    u.timeBar = uri(LV2_TIME__bar);
    u.timeBarBeat = uri(LV2_TIME__barBeat);
    u.timeBeatsPerBar = uri(LV2_TIME__beatsPerBar);
    u.timeBeatUnit = uri(LV2_TIME__beatUnit);
    u.timeBeatsPerMinute = uri(LV2_TIME__beatsPerMinute);
    u.timeSpeed = uri(LV2_TIME__speed);
    u.timeFrame = uri(LV2_TIME__frame);
    u.sequencerState = uri(kSequencerStateURI);
    u.stateChanged = uri(LV2_STATE__StateChanged);
    self->uiUrids_ = SequencerUIURIDs::mapped(*map);
    // The forge's init takes a non-const map but only calls through it to map its own URIDs, so
    // the cast changes nothing of the host's.
    lv2_atom_forge_init(&self->forge_, const_cast<LV2_URID_Map*>(map));
    // Rounded up so that snapshots come no faster than the limit: at 48000 Hz the interval is 800
    // frames, at 22050 Hz 367.5 becomes 368. writeNotifications divides by it, so it must stay at
    // least 1.
    self->snapshotInterval_ = std::max<std::int64_t>(
        static_cast<std::int64_t>(std::ceil(sampleRate / kSnapshotsPerSecond)), 1);

    // Settled here once for the unit's allocation; a run longer than this is cut up by
    // renderPieces.
    self->maxBlockLength_ =
        chooseBlockLength(features, *map, kFallbackBlockLength, kLargestBlockLength);

    auto unit = sequencer::WendlethornSequencerAudioUnit::create();
    if (!unit) {
        return nullptr;
    }
    self->unit_ = std::move(unit).value();
    if (!self->unit_->outputBus->setFormat(AudioFormat::standard(sampleRate, 2))) {
        return nullptr;
    }
    self->unit_->setMaximumFramesToRender(self->maxBlockLength_);

    // The host's timeline, answered from the last time:Position; the unit asks for it at the
    // start of each render call, only while it follows the host's transport.
    SequencerLV2Plugin* plugin = self.get();
    // The callbacks hold a raw pointer to the plug-in, which stays good when instantiate releases
    // the unique_ptr, because the object itself does not move.
    self->unit_->setMusicalContextBlock([plugin](AUHostMusicalContext& context) {
        const HostPosition& p = plugin->position_;
        // A host that sends no tempo (a transport without bar and beat) leaves the tempo port in
        // force: the unit then keeps its internal tempo.
        if (p.beatsPerMinute <= 0.0) {
            return false;
        }
        // With 4 beats per bar, a position at bar 2, beat 3 and 1.5 beats since then, barBeat is
        // 4.5. One bar has gone by, so the downbeat is (2 + 1) * 4 = 12 and the current beat 2 * 4
        // + 4.5 = 12.5.
        const double beats = plugin->beatsSincePosition(plugin->pieceSampleTime_);
        const double barBeat = p.barBeat + beats;
        const double barsElapsed = p.beatsPerBar > 0.0 ? std::floor(barBeat / p.beatsPerBar) : 0.0;
        const double downbeat = (p.bar + barsElapsed) * p.beatsPerBar;
        context.currentTempo = p.beatsPerMinute;
        context.timeSignatureNumerator = p.beatsPerBar;
        context.timeSignatureDenominator = p.beatUnit;
        context.currentBeatPosition = p.bar * p.beatsPerBar + barBeat;
        context.currentMeasureDownbeatPosition = downbeat;
        // Exactly on a beat this is 0. At beat 4.5 it is 0.5, which at 120 beats per minute and
        // 48000 Hz makes 12000 frames. The finite check below keeps llround from a value it cannot
        // convert.
        const double toNextBeat = std::ceil(barBeat) - barBeat;
        const double framesPerBeat = 60.0 * plugin->sampleRate_ / p.beatsPerMinute;
        context.sampleOffsetToNextBeat =
            std::isfinite(toNextBeat * framesPerBeat)
                ? static_cast<std::int64_t>(std::llround(toNextBeat * framesPerBeat))
                : 0;
        return true;
    });
    self->unit_->setTransportStateBlock([plugin](AUHostTransportState& state) {
        const HostPosition& p = plugin->position_;
        // Any speed but 0 counts as moving, backwards too. The position is carried on from the
        // host's last one: frame 48000 at speed 1, received at sample time 1000, gives 48512 for a
        // piece starting at 1512.
        state.flags = p.speed != 0.0 ? kTransportStateMoving : 0;
        state.currentSamplePosition =
            p.frame + p.speed * static_cast<double>(plugin->pieceSampleTime_ - p.atSampleTime);
        return true;
    });
    // The pattern's MIDI, kept in this run's store until it is merged into the output.
    self->unit_->setMIDIOutputEventBlock([plugin](AUEventSampleTime sampleTime, std::uint8_t,
                                                  std::size_t length, const std::uint8_t* bytes) {
        // The unit reports times on the plug-in's running clock, while the store wants frames
        // within this run: an event at 9728 in a run that began at 9600 is kept at frame 128. A
        // time before the run counts as frame 0.
        plugin->keepPatternEvent(static_cast<std::uint32_t>(std::max<AUEventSampleTime>(
                                     sampleTime - plugin->sampleTime_, 0)),
                                 bytes, length);
        return kNoError;
    });
    if (!self->unit_->allocateRenderResources()) {
        return nullptr;
    }
    self->renderBlock_ = self->unit_->renderBlock();
    if (const LV2_Worker_Schedule* schedule = self->schedule_) {
        // A token only: the request itself waits in the catch-up's atomics.
        self->unit_->catchUp->setWake([schedule] {
            // The bytes carry no meaning: the descriptor's work callback ignores them and calls
            // work(), which asks the catch-up itself what is waiting.
            constexpr std::uint8_t kToken = 1;
            (void)schedule->schedule_work(schedule->handle, sizeof kToken, &kToken);
        });
    }
    self->follower_ = sync::BarLineFollower(sampleRate);
    self->resetTransport();
    return self;
}

// Used at the end of create, and by activate as long as the host has sent no position. With
// following switched off, renderPieces takes the plain render block instead of renderFollowing.
void SequencerLV2Plugin::resetTransport() noexcept {
    // Allocation switched the unit to host transport because a transport callback exists; the
    // control ports drive it until the host sends its first position.
    unit_->kernel->followHostTransport(false);
    position_ = HostPosition{};
}

// Only keeps the pointer; the values are read in run. A port may be connected to null, so code
// that reads a port has to check its pointer first. Unknown indices are ignored.
void SequencerLV2Plugin::connectPort(std::uint32_t port, void* data) noexcept {
    switch (port) {
    case kPlayPort:
        playPort_ = static_cast<const float*>(data);
        break;
    case kTempoPort:
        tempoPort_ = static_cast<const float*>(data);
        break;
    case kLockPort:
        lockPort_ = static_cast<const float*>(data);
        break;
    case kNewSeedPort:
        newSeedPort_ = static_cast<const float*>(data);
        break;
    case kFreeWheelPort:
        freeWheelPort_ = static_cast<const float*>(data);
        break;
    case kSequencerEventInPort:
        eventIn_ = static_cast<const LV2_Atom_Sequence*>(data);
        break;
    case kMidiOutPort:
        midiOut_ = static_cast<LV2_Atom_Sequence*>(data);
        break;
    case kNotifyPort:
        notify_ = static_cast<LV2_Atom_Sequence*>(data);
        break;
    case kOutputChannelPort:
        outputChannelPort_ = static_cast<const float*>(data);
        break;
    case kTransposePort:
        transposePort_ = static_cast<const float*>(data);
        break;
    case kTransposeChannelPort:
        transposeChannelPort_ = static_cast<const float*>(data);
        break;
    case kTransposeScalePort:
        transposeScalePort_ = static_cast<const float*>(data);
        break;
    case kTransposeRootPort:
        transposeRootPort_ = static_cast<const float*>(data);
        break;
    default:
        break;
    }
}

void SequencerLV2Plugin::activate() {
    // The first activation finds the resources create allocated; a later one has to replace those
    // that deactivate gave up.
    if (!unit_->renderResourcesAllocated()) {
        (void)unit_->allocateRenderResources();
    }
    // The clock starts over, so whatever is measured against it must start over too; this is why
    // atSampleTime is set to 0 further down when the last position is kept.
    sampleTime_ = 0;
    if (!hostTransportSeen_) {
        resetTransport();
        return;
    }
    // The host's transport stays in charge, stopped until its next position says it rolls: a
    // bypass with the transport stopped stays silent. The last tempo and bar carry on.
    unit_->kernel->followHostTransport(true);
    position_.speed = 0.0;
    position_.atSampleTime = 0;
    follower_.reset();
}

// There is no output buffer to write to outside run, so the notes still sounding are put down as
// note-offs, for instance status 0x82 for channel 2, and wait for endHeldNotes in the next run.
// They are collected before the render resources go. heldNotes_ needs a slot for every entry of
// activeNotes.
void SequencerLV2Plugin::deactivate() {
    heldNoteCount_ = 0;
    for (const sequencer::ActiveNote& n : unit_->kernel->activeNotes) {
        if (n.active) {
            heldNotes_[heldNoteCount_++] = {
                static_cast<std::uint8_t>(LV2_MIDI_MSG_NOTE_OFF | (n.channel & 0x0F)), n.note};
        }
    }
    unit_->deallocateRenderResources();
}

// Must follow the reset of patternEventCount_ in run and precede any rendering, so that the
// note-offs stand first in the store, at frame 0, ahead of new notes.
void SequencerLV2Plugin::endHeldNotes() noexcept {
    for (std::size_t i = 0; i < heldNoteCount_ && patternEventCount_ < patternEvents_.size(); ++i) {
        const std::uint8_t off[3] = {heldNotes_[i][0], heldNotes_[i][1], 0};
        keepPatternEvent(0, off, sizeof off);
    }
    heldNoteCount_ = 0;
}

// Messages pass through outputNotes_, and what it hands on is stored. writeOutput walks the store
// from the front and stops at the first later frame, so events have to be added in frame order.
void SequencerLV2Plugin::keepPatternEvent(std::uint32_t frame, const std::uint8_t* bytes,
                                          std::size_t length) noexcept {
    outputNotes_.pass(bytes, length, [this, frame](const std::uint8_t* b, std::size_t n) {
        // The store has a fixed size and does not grow on the audio thread; an event beyond it is
        // counted as dropped.
        if (patternEventCount_ == patternEvents_.size()) {
            droppedEvents_.fetch_add(1, std::memory_order_relaxed);
            return;
        }
        PatternEvent& e = patternEvents_[patternEventCount_++];
        e.frame = frame;
        // Cleared first because writeOutput sends three bytes of each entry: a shorter message is
        // filled up with zeros, a longer one cut to the array's size.
        e.bytes = {};
        std::copy_n(b, std::min<std::size_t>(n, e.bytes.size()), e.bytes.begin());
    });
}

namespace {
// A control port's value rounded to a whole number, or nothing when it is not finite.
[[nodiscard]] std::optional<std::int64_t> wholePortValue(const float* port) noexcept {
    // An unconnected port and a value beyond a million either way also give nothing. Halves round
    // away from zero, so 1.5 becomes 2.
    if (port == nullptr || !std::isfinite(*port) || std::fabs(*port) > 1e6F) {
        return std::nullopt;
    }
    return static_cast<std::int64_t>(std::lround(*port));
}
} // namespace

// A port without a usable value leaves the unit's present setting alone.
void SequencerLV2Plugin::readMidiPorts() noexcept {
    if (const auto channel = wholePortValue(outputChannelPort_)) {
        unit_->setOutputChannel(*channel);
    }
    if (const auto mode = wholePortValue(transposePort_)) {
        unit_->setTransposeMode(*mode);
    }
    if (const auto channel = wholePortValue(transposeChannelPort_)) {
        unit_->setTransposeChannel(*channel);
    }
    const sequencer::PatternTransposer& t = unit_->kernel->transposer;
    const auto scale = wholePortValue(transposeScalePort_);
    const auto root = wholePortValue(transposeRootPort_);
    // Scale and root are set together, so one that cannot be read is filled in from the
    // transposer: with scale 3 and a NaN root, the call passes 3 and the current root.
    unit_->setTransposeScale(scale.value_or(t.scaleIndex()), root.value_or(t.root()));
}

// Renders the frames from start up to, but not including, end, counted within the run. With a
// maximum of 512, the range 0 to 1200 becomes pieces of 512, 512 and 176; an empty range renders
// nothing. The buffer list stays empty, as the result comes as MIDI through the event callback.
void SequencerLV2Plugin::renderPieces(std::uint32_t start, std::uint32_t end) noexcept {
    AudioBufferList outputs{};
    const sequencer::WendlethornSequencerKernel& k = *unit_->kernel;
    while (start < end) {
        const std::uint32_t length = std::min(maxBlockLength_, end - start);
        // Set before the piece is rendered, because the musical context and transport callbacks
        // work out the host's position for this time.
        pieceSampleTime_ = sampleTime_ + start;
        if (k.followsHostTransport()) {
            renderFollowing(pieceSampleTime_, length);
            start += length;
            continue;
        }
        AudioUnitRenderActionFlags flags = 0;
        (void)renderBlock_(flags, AudioTimeStamp{static_cast<double>(pieceSampleTime_)}, length, 0,
                           outputs, {}, nullptr);
        start += length;
    }
}

void SequencerLV2Plugin::readLockPorts() noexcept {
    sequencer::WendlethornSequencerKernel& k = *unit_->kernel;
    sequencer::PatternLock lock = k.patternLock();
    const sequencer::PatternLock before = lock;
    if (lockPort_ != nullptr && std::isfinite(*lockPort_)) {
        lock.locked = *lockPort_ >= 0.5F;
    }
    bool restart = false;
    // restore sets this flag; exchange reads and clears it in one step, so a restore arriving in
    // between is not lost. The port's next value then serves as the starting point and does not
    // replace the seed just restored.
    if (newSeedValueRestored_.exchange(false, std::memory_order_relaxed)) {
        newSeedValueSeen_ = false;
    }
    if (newSeedPort_ != nullptr && std::isfinite(*newSeedPort_)) {
        const float value = *newSeedPort_;
        // Going from 0 to 1 picks a seed, and so does going back to 0; an unchanged value does
        // nothing. In the expression below the multiplication binds before the exclusive or, and
        // wraps around in 64 bits.
        if (newSeedValueSeen_ && value != lastNewSeedValue_) {
            // No system call here: the next seed comes from the last one and the moment of the
            // change.
            lock.seed = sequencer::generatorStateForSeed(
                lock.seed ^ static_cast<std::uint64_t>(sampleTime_) * 0x9E3779B97F4A7C15ULL);
            // Only a locked pattern starts again for its new seed; lock.locked already holds this
            // run's port value here.
            restart = lock.locked;
        }
        lastNewSeedValue_ = value;
        newSeedValueSeen_ = true;
    }
    // Compared with the lock as it was on entry, so that steady ports do not mark the host's
    // session modified in every run.
    if (lock != before) {
        k.setPatternLock(lock);
        savedStateChanged_ = true;
    }
    if (restart) {
        k.requestRestart();
    }
}

// Ports are read first, then the pattern is rendered in stretches between the incoming events,
// with done marking how far it has got. The MIDI output is merged after the last stretch, when the
// pattern's events are all in the store.
void SequencerLV2Plugin::run(std::uint32_t frames) noexcept {
    patternEventCount_ = 0;
    endHeldNotes();
    if (playPort_ != nullptr) {
        unit_->setPlaying(*playPort_ >= 0.5F);
    }
    // The finite check has to come first, since clamp would let a NaN through to the unit.
    if (tempoPort_ != nullptr && std::isfinite(*tempoPort_)) {
        unit_->setTempo(std::clamp(*tempoPort_, kTempoPortMinimum, kTempoPortMaximum));
    }
    readMidiPorts();
    readLockPorts();
    // Freewheeling, or with no worker of the host's, a jump catches up within this run.
    unit_->catchUp->setInline(schedule_ == nullptr ||
                              (freeWheelPort_ != nullptr && *freeWheelPort_ >= 0.5F));

    // The pattern up to each position event or UI message, then the event from its frame on.
    const bool readable = eventIn_ != nullptr && eventIn_->atom.type == urids_.atomSequence;
    // Times in beats are not converted: such events count as frame 0, which the clamps below raise
    // to done.
    const bool frameTimes = readable && eventIn_->body.unit != urids_.atomBeatTime;
    std::uint32_t done = 0;
    if (readable) {
        const std::uint32_t sequenceSize = eventIn_->atom.size;
        LV2_ATOM_SEQUENCE_FOREACH(eventIn_, ev) {
            if (ev->body.type == urids_.midiEvent) {
                // A key for the transposition: while it is on, the pattern up to the key's
                // frame keeps the key before it.
                const auto* bytes =
                    static_cast<const std::uint8_t*>(LV2_ATOM_BODY_CONST(&ev->body));
                // Held between done and the run's end, so rendering never goes back: with 256
                // frames and done at 100, an event at 64 is taken at 100 and one at 300 at 256.
                const auto frame = static_cast<std::uint32_t>(
                    std::clamp<std::int64_t>(frameTimes ? ev->time.frames : 0, done, frames));
                const sequencer::PatternTransposer& t = unit_->kernel->transposer;
                if (!t.isKey(bytes, ev->body.size)) {
                    continue;
                }
                if (t.mode() != sequencer::TransposeMode::off && frame > done) {
                    renderPieces(done, frame);
                    done = frame;
                }
                (void)unit_->takeTransposeKey(bytes, ev->body.size);
                continue;
            }
            if (ev->body.type != urids_.atomObject && ev->body.type != urids_.atomBlank) {
                continue;
            }
            // The object's type lies in its body, so the size is checked before otype is read.
            if (ev->body.size < sizeof(LV2_Atom_Object_Body)) {
                continue;
            }
            const auto frame = static_cast<std::uint32_t>(
                std::clamp<std::int64_t>(frameTimes ? ev->time.frames : 0, done, frames));
            const auto* object = reinterpret_cast<const LV2_Atom_Object*>(&ev->body);
            // Bytes of the sequence body from this event's atom on.
            const std::size_t available =
                sequenceSize -
                static_cast<std::size_t>(reinterpret_cast<const std::uint8_t*>(&ev->body) -
                                         reinterpret_cast<const std::uint8_t*>(&eventIn_->body));
            if (object->body.otype == urids_.timePosition) {
                // The frames before the event are rendered with the old position; applying it
                // first would move them to the new place in the song.
                renderPieces(done, frame);
                done = frame;
                applyPosition(object, frame);
            } else if (decodeSequencerUIMessage(&ev->body, available, uiUrids_, message_)) {
                renderPieces(done, frame);
                done = frame;
                applyMessage(message_);
            }
        }
    }
    renderPieces(done, frames);
    writeOutput(frames);
    writeNotifications(frames);
    // Last, because rendering and writeNotifications both take sampleTime_ as the time of this
    // run's first frame.
    sampleTime_ += frames;
}

LV2_State_Status SequencerLV2Plugin::save(LV2_State_Store_Function store, LV2_State_Handle handle) {
    // The encoded text is a temporary that lives until the call ends, so the host's store function
    // reads it while it still exists. Without a text the host gets an error status.
    return storeStateText(store, handle, urids_.sequencerState, urids_.atomString,
                          encodeSequencerState(unit_->fullState()));
}

LV2_State_Status SequencerLV2Plugin::restore(LV2_State_Retrieve_Function retrieve,
                                             LV2_State_Handle handle) {
    // Anything but a readable dictionary restores an empty grid with default settings.
    const auto text = retrieveStateText(retrieve, handle, urids_.sequencerState, urids_.atomString);
    unit_->setFullState(text ? decodeSequencerState(*text) : plugin::StateDictionary{});
    // The two flags leave the rest to the next runs: this one has readLockPorts take the seed
    // port's value as its starting point, the one below has writeNotifications send the UI the
    // full state.
    newSeedValueRestored_.store(true, std::memory_order_relaxed);
    stateChanged_.store(true, std::memory_order_relaxed);
    return LV2_STATE_SUCCESS;
}

// One call serves every request waiting, so a token that arrives afterwards may find nothing to do
// and returns at once. The loop also ends when the catch-up's work() reports false.
void SequencerLV2Plugin::work() noexcept {
    sequencer::SongPositionCatchUp& catchUp = *unit_->catchUp;
    while (catchUp.wantsWork() && catchUp.work()) {
    }
}

} // namespace wendlethorn::extension
