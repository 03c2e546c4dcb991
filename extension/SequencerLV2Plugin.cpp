// The sequencer plug-in behind the LV2 plug-in interface.
#include "extension/SequencerLV2Plugin.h"

#include "extension/LV2Features.h"
#include "extension/SequencerStateCodec.h"

#include <lv2/atom/util.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/midi/midi.h>
#include <lv2/options/options.h>
#include <lv2/time/time.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string_view>

namespace wendlethorn::extension {

using namespace wendlethorn::plugin;

namespace {

// A positive whole-number option value of type atom:Int or atom:Long, or 0.
std::int64_t blockLength(const LV2_Options_Option& option, LV2_URID atomInt, LV2_URID atomLong) {
    if (option.value == nullptr) {
        return 0;
    }
    if (option.type == atomInt && option.size == sizeof(std::int32_t)) {
        std::int32_t v = 0;
        std::memcpy(&v, option.value, sizeof v);
        return v;
    }
    if (option.type == atomLong && option.size == sizeof(std::int64_t)) {
        std::int64_t v = 0;
        std::memcpy(&v, option.value, sizeof v);
        return v;
    }
    return 0;
}

} // namespace

std::unique_ptr<SequencerLV2Plugin> SequencerLV2Plugin::create(double sampleRate, const char*,
                                                               const LV2_Feature* const* features) {
    const auto* map = static_cast<const LV2_URID_Map*>(findFeature(features, LV2_URID__map));
    if (map == nullptr || map->map == nullptr) {
        return nullptr;
    }
    if (!(sampleRate >= 1.0 && sampleRate <= 1'000'000.0)) {
        return nullptr;
    }

    auto self = std::make_unique<SequencerLV2Plugin>(Key{});
    self->sampleRate_ = sampleRate;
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
    u.maxBlockLength = uri(LV2_BUF_SIZE__maxBlockLength);
    u.nominalBlockLength = uri(LV2_BUF_SIZE__nominalBlockLength);
    u.sequencerState = uri(kSequencerStateURI);
    self->uiUrids_ = SequencerUIURIDs::mapped(*map);
    lv2_atom_forge_init(&self->forge_, const_cast<LV2_URID_Map*>(map));
    self->snapshotInterval_ = std::max<std::int64_t>(
        static_cast<std::int64_t>(std::ceil(sampleRate / kSnapshotsPerSecond)), 1);

    std::int64_t maxBlock = 0;
    std::int64_t nominalBlock = 0;
    if (const auto* options =
            static_cast<const LV2_Options_Option*>(findFeature(features, LV2_OPTIONS__options))) {
        for (const LV2_Options_Option* o = options; o->key != 0; ++o) {
            if (o->key == u.maxBlockLength) {
                maxBlock = blockLength(*o, u.atomInt, u.atomLong);
            } else if (o->key == u.nominalBlockLength) {
                nominalBlock = blockLength(*o, u.atomInt, u.atomLong);
            }
        }
    }
    const std::int64_t chosen =
        maxBlock > 0 ? maxBlock : (nominalBlock > 0 ? nominalBlock : kFallbackBlockLength);
    self->maxBlockLength_ =
        static_cast<std::uint32_t>(std::min<std::int64_t>(chosen, kLargestBlockLength));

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
    self->unit_->setMusicalContextBlock([plugin](AUHostMusicalContext& context) {
        const HostPosition& p = plugin->position_;
        // A host that sends no tempo (a transport without bar and beat) leaves the tempo port in
        // force: the unit then keeps its internal tempo.
        if (p.beatsPerMinute <= 0.0) {
            return false;
        }
        const double beats = plugin->beatsSincePosition(plugin->pieceSampleTime_);
        const double barBeat = p.barBeat + beats;
        const double barsElapsed = p.beatsPerBar > 0.0 ? std::floor(barBeat / p.beatsPerBar) : 0.0;
        const double downbeat = (p.bar + barsElapsed) * p.beatsPerBar;
        context.currentTempo = p.beatsPerMinute;
        context.timeSignatureNumerator = p.beatsPerBar;
        context.timeSignatureDenominator = p.beatUnit;
        context.currentBeatPosition = p.bar * p.beatsPerBar + barBeat;
        context.currentMeasureDownbeatPosition = downbeat;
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
        state.flags = p.speed != 0.0 ? kTransportStateMoving : 0;
        state.currentSamplePosition =
            p.frame + p.speed * static_cast<double>(plugin->pieceSampleTime_ - p.atSampleTime);
        return true;
    });
    // The pattern's MIDI, kept in this run's store until it is merged into the output.
    self->unit_->setMIDIOutputEventBlock([plugin](AUEventSampleTime sampleTime, std::uint8_t,
                                                  std::size_t length, const std::uint8_t* bytes) {
        if (plugin->patternEventCount_ == plugin->patternEvents_.size()) {
            plugin->droppedEvents_.fetch_add(1, std::memory_order_relaxed);
            return kNoError;
        }
        PatternEvent& e = plugin->patternEvents_[plugin->patternEventCount_++];
        e.frame = static_cast<std::uint32_t>(
            std::max<AUEventSampleTime>(sampleTime - plugin->sampleTime_, 0));
        e.bytes = {};
        std::copy_n(bytes, std::min<std::size_t>(length, e.bytes.size()), e.bytes.begin());
        return kNoError;
    });
    if (!self->unit_->allocateRenderResources()) {
        return nullptr;
    }
    self->renderBlock_ = self->unit_->renderBlock();
    self->resetTransport();
    return self;
}

void SequencerLV2Plugin::resetTransport() noexcept {
    // Allocation switched the unit to host transport because a transport callback exists; the
    // control ports drive it until the host sends its first position.
    unit_->kernel->useHostTransport = false;
    position_ = HostPosition{};
}

void SequencerLV2Plugin::connectPort(std::uint32_t port, void* data) noexcept {
    switch (port) {
    case kPlayPort:
        playPort_ = static_cast<const float*>(data);
        break;
    case kTempoPort:
        tempoPort_ = static_cast<const float*>(data);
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
    default:
        break;
    }
}

void SequencerLV2Plugin::activate() {
    if (!unit_->renderResourcesAllocated()) {
        (void)unit_->allocateRenderResources();
    }
    resetTransport();
    sampleTime_ = 0;
}

void SequencerLV2Plugin::deactivate() {
    unit_->deallocateRenderResources();
}

double SequencerLV2Plugin::tempoInForce() const noexcept {
    return position_.beatsPerMinute > 0.0
               ? position_.beatsPerMinute
               : unit_->kernel->internalTempo.load(std::memory_order_relaxed);
}

double SequencerLV2Plugin::beatsSincePosition(std::int64_t sampleTime) const noexcept {
    const double beats = static_cast<double>(sampleTime - position_.atSampleTime) *
                         position_.speed * tempoInForce() / (60.0 * sampleRate_);
    return std::isfinite(beats) ? beats : 0.0;
}

void SequencerLV2Plugin::renderPieces(std::uint32_t start, std::uint32_t end) noexcept {
    AudioBufferList outputs{};
    sequencer::WendlethornSequencerKernel& k = *unit_->kernel;
    while (start < end) {
        const std::uint32_t length = std::min(maxBlockLength_, end - start);
        pieceSampleTime_ = sampleTime_ + start;
        // A restart (a restored state) while the host rolls also waits for its next beat.
        if (k.useHostTransport && position_.speed != 0.0 && k.playingLast &&
            k.restartPending.load(std::memory_order_relaxed)) {
            startOnNextBeat(pieceSampleTime_);
        }
        AudioUnitRenderActionFlags flags = 0;
        (void)renderBlock_(flags, AudioTimeStamp{static_cast<double>(pieceSampleTime_)}, length, 0,
                           outputs, {}, nullptr);
        start += length;
    }
}

void SequencerLV2Plugin::applyPosition(const LV2_Atom_Object* position,
                                       std::uint32_t frame) noexcept {
    const LV2_Atom* bar = nullptr;
    const LV2_Atom* barBeat = nullptr;
    const LV2_Atom* beatsPerBar = nullptr;
    const LV2_Atom* beatUnit = nullptr;
    const LV2_Atom* bpm = nullptr;
    const LV2_Atom* speed = nullptr;
    const LV2_Atom* hostFrame = nullptr;
    lv2_atom_object_get(position, urids_.timeBar, &bar, urids_.timeBarBeat, &barBeat,
                        urids_.timeBeatsPerBar, &beatsPerBar, urids_.timeBeatUnit, &beatUnit,
                        urids_.timeBeatsPerMinute, &bpm, urids_.timeSpeed, &speed, urids_.timeFrame,
                        &hostFrame, 0);
    // Any numeric atom as a finite double; nothing for other types.
    const auto number = [this](const LV2_Atom* a) -> std::optional<double> {
        if (a == nullptr) {
            return std::nullopt;
        }
        double v = 0.0;
        if (a->type == urids_.atomFloat && a->size >= sizeof(float)) {
            v = reinterpret_cast<const LV2_Atom_Float*>(a)->body;
        } else if (a->type == urids_.atomDouble && a->size >= sizeof(double)) {
            v = reinterpret_cast<const LV2_Atom_Double*>(a)->body;
        } else if (a->type == urids_.atomInt && a->size >= sizeof(std::int32_t)) {
            v = reinterpret_cast<const LV2_Atom_Int*>(a)->body;
        } else if (a->type == urids_.atomLong && a->size >= sizeof(std::int64_t)) {
            v = static_cast<double>(reinterpret_cast<const LV2_Atom_Long*>(a)->body);
        } else {
            return std::nullopt;
        }
        return std::isfinite(v) ? std::optional<double>(v) : std::nullopt;
    };

    // Fields the host leaves out carry on from the last position.
    const std::int64_t now = sampleTime_ + frame;
    HostPosition& p = position_;
    const double carriedBeat = p.barBeat + beatsSincePosition(now);
    p.barBeat = carriedBeat;
    p.atSampleTime = now;
    if (const auto v = number(bpm); v && *v > 0.0) {
        p.beatsPerMinute = *v;
    }
    if (const auto v = number(speed)) {
        p.speed = *v;
    }
    if (const auto v = number(beatsPerBar); v && *v > 0.0) {
        p.beatsPerBar = *v;
    }
    if (const auto v = number(beatUnit); v && *v >= 1.0 && *v <= 1024.0) {
        p.beatUnit = static_cast<std::int64_t>(*v);
    }
    if (const auto v = number(bar)) {
        p.bar = *v;
    }
    if (const auto v = number(barBeat)) {
        p.barBeat = *v;
    }
    if (const auto v = number(hostFrame)) {
        p.frame = *v;
    }

    // From now on the unit follows the host. A transport that starts (or that takes over from a
    // playing internal transport) starts the pattern on the host's next whole beat.
    sequencer::WendlethornSequencerKernel& k = *unit_->kernel;
    const bool followedHost = k.useHostTransport;
    k.useHostTransport = true;
    if (p.speed != 0.0 && !(followedHost && k.playingLast)) {
        startOnNextBeat(now);
    }
}

void SequencerLV2Plugin::startOnNextBeat(std::int64_t now) noexcept {
    // What the unit does at a play edge or a restart, with a wait up to the host's next whole
    // beat in place of the fixed warm-up, so that the notes sit on the host's grid.
    sequencer::WendlethornSequencerKernel& k = *unit_->kernel;
    unit_->midiHolder->baseSampleTime = now;
    if (k.restartPending.exchange(false, std::memory_order_acquire)) {
        k.nodeFiredAt.fill(-1);
    }
    k.allNotesOff(0);
    k.resetCursors();
    const double barBeat = position_.barBeat + beatsSincePosition(now);
    const double fraction = barBeat - std::floor(barBeat);
    const double toNextBeat = fraction > 1e-9 ? 1.0 - fraction : 0.0;
    const double frames =
        toNextBeat * 60.0 * sampleRate_ / (tempoInForce() * std::fabs(position_.speed));
    k.playEdgeWarmup = std::isfinite(frames) && frames < 1e12
                           ? static_cast<std::int64_t>(std::llround(frames))
                           : sequencer::kPlayEdgeWarmupFrames;
    k.playingLast = true;
}

void SequencerLV2Plugin::run(std::uint32_t frames) noexcept {
    patternEventCount_ = 0;
    sequencer::WendlethornSequencerKernel& k = *unit_->kernel;
    if (playPort_ != nullptr) {
        k.internalPlaying.store(*playPort_ >= 0.5F, std::memory_order_relaxed);
    }
    if (tempoPort_ != nullptr && std::isfinite(*tempoPort_)) {
        k.internalTempo.store(std::clamp(*tempoPort_, kTempoPortMinimum, kTempoPortMaximum),
                              std::memory_order_relaxed);
    }

    // The pattern up to each position event or UI message, then the event from its frame on.
    const bool readable = eventIn_ != nullptr && eventIn_->atom.type == urids_.atomSequence;
    const bool frameTimes = readable && eventIn_->body.unit != urids_.atomBeatTime;
    std::uint32_t done = 0;
    if (readable) {
        const std::uint32_t sequenceSize = eventIn_->atom.size;
        LV2_ATOM_SEQUENCE_FOREACH(eventIn_, ev) {
            if (ev->body.type != urids_.atomObject && ev->body.type != urids_.atomBlank) {
                continue;
            }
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
    sampleTime_ += frames;
}

void SequencerLV2Plugin::applyMessage(const SequencerUIMessage& message) noexcept {
    sequencer::WendlethornSequencerKernel& k = *unit_->kernel;
    switch (message.kind) {
    case SequencerUIMessage::Kind::nodeRecords:
        for (std::size_t i = 0; i < message.recordCount; ++i) {
            const std::int64_t node = message.recordNodes[i];
            k.setNodeRecord(node / sequencer::kGridSide, node % sequencer::kGridSide,
                            message.records[i]);
        }
        break;
    case SequencerUIMessage::Kind::settings:
        if (message.settings.spawnLimit) {
            k.setSpawnLimit(*message.settings.spawnLimit);
        }
        if (message.settings.cursorLimit) {
            k.setCursorLimit(*message.settings.cursorLimit);
        }
        if (message.settings.spawnSteal) {
            k.setSpawnSteal(*message.settings.spawnSteal);
        }
        if (message.settings.bypassWall) {
            k.setBypassWall(*message.settings.bypassWall);
        }
        break;
    case SequencerUIMessage::Kind::stateRequest:
        stateRequested_ = true;
        break;
    case SequencerUIMessage::Kind::snapshot:
    case SequencerUIMessage::Kind::fullState:
        break; // the DSP's own messages coming back: nothing to do
    }
}

void SequencerLV2Plugin::writeNotifications(std::uint32_t frames) noexcept {
    if (notify_ == nullptr) {
        return;
    }
    const std::uint32_t capacity = notify_->atom.size;
    if (capacity < sizeof(LV2_Atom_Sequence_Body)) {
        return;
    }
    lv2_atom_forge_set_buffer(&forge_, reinterpret_cast<std::uint8_t*>(notify_),
                              sizeof(LV2_Atom) + capacity);
    LV2_Atom_Forge_Frame sequence;
    lv2_atom_forge_sequence_head(&forge_, &sequence, 0);
    const auto room = [this] { return forge_.size - forge_.offset; };
    const sequencer::WendlethornSequencerKernel& k = *unit_->kernel;
    // The full state when the UI asked for it or a restore changed it; a full buffer keeps the
    // request for the next run.
    const bool stateDue = stateRequested_ || stateChanged_.load(std::memory_order_relaxed);
    if (stateDue && room() >= kLargestMessageBytes) {
        stateChanged_.store(false, std::memory_order_relaxed);
        stateRequested_ = false;
        lv2_atom_forge_frame_time(&forge_, 0);
        (void)writeFullState(forge_, uiUrids_, k);
    }
    // A snapshot on each multiple of the interval in sample time that this run reaches (one at
    // most per run), so that snapshots lie at least an interval apart.
    const std::int64_t due =
        (sampleTime_ + snapshotInterval_ - 1) / snapshotInterval_ * snapshotInterval_;
    if (frames > 0 && due < sampleTime_ + frames && room() >= kLargestMessageBytes) {
        lv2_atom_forge_frame_time(&forge_, due - sampleTime_);
        (void)writeSnapshot(forge_, uiUrids_, k);
    }
    lv2_atom_forge_pop(&forge_, &sequence);
}

void SequencerLV2Plugin::writeOutput(std::uint32_t frames) noexcept {
    if (midiOut_ == nullptr) {
        droppedEvents_.fetch_add(patternEventCount_, std::memory_order_relaxed);
        return;
    }
    // The host put the buffer's capacity in the atom's size.
    const std::uint32_t capacity = midiOut_->atom.size;
    if (capacity < sizeof(LV2_Atom_Sequence_Body)) {
        droppedEvents_.fetch_add(patternEventCount_, std::memory_order_relaxed);
        return;
    }
    midiOut_->atom.type = urids_.atomSequence;
    midiOut_->atom.size = sizeof(LV2_Atom_Sequence_Body);
    midiOut_->body.unit = 0;
    midiOut_->body.pad = 0;

    // Appends one MIDI event if it fits in the capacity; counts it as dropped otherwise.
    const auto append = [this, capacity](std::int64_t frame, std::uint32_t size,
                                         const void* bytes) {
        const std::uint32_t needed =
            static_cast<std::uint32_t>(sizeof(LV2_Atom_Event)) + lv2_atom_pad_size(size);
        if (size == 0 || needed > capacity - midiOut_->atom.size) {
            droppedEvents_.fetch_add(1, std::memory_order_relaxed);
            return;
        }
        auto* ev = reinterpret_cast<LV2_Atom_Event*>(
            reinterpret_cast<std::uint8_t*>(&midiOut_->body) + midiOut_->atom.size);
        ev->time.frames = frame;
        ev->body.type = urids_.midiEvent;
        ev->body.size = size;
        std::memcpy(LV2_ATOM_BODY(&ev->body), bytes, size);
        midiOut_->atom.size += needed;
    };

    // Incoming MIDI unchanged at its frame, merged with the pattern's events; at equal frames
    // the incoming ones first.
    const bool readable = eventIn_ != nullptr && eventIn_->atom.type == urids_.atomSequence;
    const bool frameTimes = readable && eventIn_->body.unit != urids_.atomBeatTime;
    std::size_t next = 0;
    const auto patternUpTo = [&](std::int64_t frame) {
        for (; next < patternEventCount_ && patternEvents_[next].frame <= frame; ++next) {
            const PatternEvent& e = patternEvents_[next];
            append(e.frame, 3, e.bytes.data());
        }
    };
    if (readable) {
        std::int64_t last = 0;
        LV2_ATOM_SEQUENCE_FOREACH(eventIn_, ev) {
            if (ev->body.type != urids_.midiEvent) {
                continue;
            }
            const std::int64_t frame = std::clamp<std::int64_t>(frameTimes ? ev->time.frames : 0,
                                                                last, frames > 0 ? frames - 1 : 0);
            last = frame;
            patternUpTo(frame - 1);
            append(frame, ev->body.size, LV2_ATOM_BODY_CONST(&ev->body));
        }
    }
    patternUpTo(std::numeric_limits<std::int64_t>::max());
}

LV2_State_Status SequencerLV2Plugin::save(LV2_State_Store_Function store, LV2_State_Handle handle) {
    if (store == nullptr) {
        return LV2_STATE_ERR_UNKNOWN;
    }
    const auto xml = encodeSequencerState(unit_->fullState());
    if (!xml) {
        return LV2_STATE_ERR_UNKNOWN;
    }
    return store(handle, urids_.sequencerState, xml->c_str(), xml->size() + 1, urids_.atomString,
                 LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE);
}

LV2_State_Status SequencerLV2Plugin::restore(LV2_State_Retrieve_Function retrieve,
                                             LV2_State_Handle handle) {
    // Anything but a readable dictionary restores an empty grid with default settings.
    plugin::StateDictionary state;
    if (retrieve != nullptr) {
        std::size_t size = 0;
        std::uint32_t type = 0;
        std::uint32_t flags = 0;
        const void* value = retrieve(handle, urids_.sequencerState, &size, &type, &flags);
        if (value != nullptr && type == urids_.atomString && size > 0) {
            const auto* text = static_cast<const char*>(value);
            state = decodeSequencerState(std::string_view(text, ::strnlen(text, size)));
        }
    }
    unit_->setFullState(state);
    stateChanged_.store(true, std::memory_order_relaxed);
    return LV2_STATE_SUCCESS;
}

} // namespace wendlethorn::extension
