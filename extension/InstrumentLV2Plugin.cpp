// The instrument plug-in behind the LV2 plug-in interface.
#include "extension/InstrumentLV2Plugin.h"

#include "common/ResourceFolders.h"
#include "extension/InstrumentStateCodec.h"
#include "extension/LV2Features.h"

#include <lv2/atom/util.h>
#include <lv2/midi/midi.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string_view>

namespace wendlethorn::extension {

using namespace wendlethorn::plugin;

// Carries a host's LV2 calls to an audio unit. A plug-in is handed out only once its unit is
// allocated; each run then gathers changed knobs and MIDI into one event array, which renderPiece
// passes to the render block and empties. Long runs are cut into pieces, and sampleTime_ advances
// only after the last, so times within a run are offsets from its start. State passes through the
// codec as text, and a restore signals the next run through one atomic flag. Both outputs must be
// connected before a run does anything.
std::unique_ptr<InstrumentLV2Plugin>
InstrumentLV2Plugin::create(double sampleRate, const char* bundlePath,
                            const LV2_Feature* const* features) {
    const auto* map = static_cast<const LV2_URID_Map*>(findFeature(features, LV2_URID__map));
    if (map == nullptr || map->map == nullptr) {
        return nullptr;
    }
    // Written as a negated range test so that NaN, which fails every comparison, is refused too.
    if (!(sampleRate >= instrument::WendlethornInstrumentKernel::kMinSampleRate &&
          sampleRate <= instrument::WendlethornInstrumentKernel::kMaxSampleRate)) {
        return nullptr;
    }

    // make_unique needs a public constructor; the private Key type keeps code outside the class
    // from calling it.
    auto self = std::make_unique<InstrumentLV2Plugin>(Key{});
    // Mapped once here, so run only compares integers and never calls the host's map on the audio
    // thread.
    URIDs& u = self->urids_;
    const auto uri = [map](const char* s) { return map->map(map->handle, s); };
    u.atomSequence = uri(LV2_ATOM__Sequence);
    u.atomString = uri(LV2_ATOM__String);
    u.atomBeatTime = uri(LV2_ATOM__beatTime);
    u.midiEvent = uri(LV2_MIDI__MidiEvent);
    u.paramsState = uri(kParamsStateURI);

    // The run loop splits runs longer than the block length.
    self->maxBlockLength_ =
        chooseBlockLength(features, *map, kFallbackMaxBlockLength, kLargestBlockLength);

    // The bundle's own presets/ and images/ serve the factory list.
    if (bundlePath != nullptr && *bundlePath != '\0') {
        common::addResourceFolder(bundlePath);
    }

    auto unit = instrument::WendlethornInstrumentAudioUnit::create();
    if (!unit) {
        return nullptr;
    }
    self->unit_ = std::move(unit).value();
    if (!(*self->unit_->outputBusses())[0]->setFormat(AudioFormat::standard(sampleRate, 2))) {
        return nullptr;
    }
    // run never asks renderPiece for more frames than this in one call.
    self->unit_->setMaximumFramesToRender(self->maxBlockLength_);
    if (!self->unit_->allocateRenderResources()) {
        return nullptr;
    }
    self->renderBlock_ = self->unit_->renderBlock();

    // Sized once, so run can write slots by index without allocating.
    self->events_.resize(kEventCapacity);
    for (std::size_t k = 0; k < kKnobPortCount; ++k) {
        // A port that already holds its knob's default therefore posts no event on the first run.
        self->lastKnobPortValues_[k] = instrument::kParameters[k].defaultValue;
    }
    return self;
}

void InstrumentLV2Plugin::connectPort(std::uint32_t port, void* data) noexcept {
    // With eight knobs, ports 0 to 7 are knobs, 8 is MIDI in, 9 left and 10 right. Other indices
    // are ignored.
    if (port < kKnobPortCount) {
        knobPorts_[port] = static_cast<const float*>(data);
    } else if (port == kEventInPort) {
        eventIn_ = static_cast<const LV2_Atom_Sequence*>(data);
    } else if (port == kLeftOutPort) {
        leftOut_ = static_cast<float*>(data);
    } else if (port == kRightOutPort) {
        rightOut_ = static_cast<float*>(data);
    }
}

void InstrumentLV2Plugin::activate() {
    // create has already allocated, so this matters when activating again after deactivate.
    if (!unit_->renderResourcesAllocated()) {
        (void)unit_->allocateRenderResources();
    }
    sampleTime_ = 0;
}

void InstrumentLV2Plugin::deactivate() {
    unit_->deallocateRenderResources();
}

// start counts frames from the beginning of the run: with sampleTime_ at 48000 and start at 4096,
// the timestamp is 52096. Event times are on the same absolute scale.
void InstrumentLV2Plugin::renderPiece(std::uint32_t start, std::uint32_t length) noexcept {
    std::array<AudioBuffer, 2> buffers{{
        {1, length * static_cast<std::uint32_t>(sizeof(float)), leftOut_ + start},
        {1, length * static_cast<std::uint32_t>(sizeof(float)), rightOut_ + start},
    }};
    AudioBufferList outputs{buffers};
    AudioUnitRenderActionFlags flags = 0;
    const AudioTimeStamp timestamp{static_cast<double>(sampleTime_ + start)};
    (void)renderBlock_(flags, timestamp, length, 0, outputs,
                       std::span<const AURenderEvent>(events_.data(), eventCount_), nullptr);
    // Each event is delivered once; the next piece fills the array from the front again.
    eventCount_ = 0;
}

void InstrumentLV2Plugin::run(std::uint32_t frames) noexcept {
    // Leaving before the flag is exchanged keeps a pending restore for the next run that can
    // render.
    if (leftOut_ == nullptr || rightOut_ == nullptr) {
        return;
    }
    eventCount_ = 0;

    // A knob port the host (or the UI through it) changed since the last run sets its knob from
    // the start of this run, through the plug-in model's parameter events; after a restore every
    // port does, since the restore wrote the knobs behind the ports' backs.
    const bool reapply = reapplyKnobPorts_.exchange(false, std::memory_order_acquire);
    for (std::size_t k = 0; k < kKnobPortCount; ++k) {
        if (knobPorts_[k] == nullptr) {
            continue;
        }
        const float v = *knobPorts_[k];
        // NaN equals nothing, so without the finite test it would count as a change on every run.
        if (!std::isfinite(v) || (v == lastKnobPortValues_[k] && !reapply)) {
            continue;
        }
        lastKnobPortValues_[k] = v;
        // Needs no capacity check: the knobs come first and take at most eight of the 2048 slots.
        events_[eventCount_++] = AURenderEvent::parameterEvent(sampleTime_, k, v);
    }

    // MIDI at its frame; a run longer than the block length, or with more events than one render
    // call carries, is rendered in several calls.
    std::uint32_t pieceStart = 0;
    // Beat positions cannot be read as frames, so events in such a sequence act at the start of
    // the current piece.
    const bool frameTimes = eventIn_ != nullptr && eventIn_->atom.type == urids_.atomSequence &&
                            eventIn_->body.unit != urids_.atomBeatTime;
    if (eventIn_ != nullptr && eventIn_->atom.type == urids_.atomSequence) {
        LV2_ATOM_SEQUENCE_FOREACH(eventIn_, ev) {
            if (ev->body.type != urids_.midiEvent) {
                continue;
            }
            // Times before the current piece act at its start; times past the run act after it.
            std::int64_t frame = frameTimes ? ev->time.frames : 0;
            frame = std::clamp<std::int64_t>(frame, pieceStart, frames);
            // With a block length of 4096, a run of 10000 and an event at 9000, the pieces at 0
            // and 4096 are rendered now and the event waits for the one at 8192. The second test
            // leaves the last piece to the loop at the end.
            while (frame >= static_cast<std::int64_t>(pieceStart) + maxBlockLength_ &&
                   pieceStart + maxBlockLength_ < frames) {
                renderPiece(pieceStart, maxBlockLength_);
                pieceStart += maxBlockLength_;
            }
            const auto midi = AURenderEvent::midiBytes(
                sampleTime_ + frame, 0, ev->body.size,
                static_cast<const std::uint8_t*>(LV2_ATOM_BODY_CONST(&ev->body)));
            if (!midi) {
                continue;
            }
            // A full array is flushed by cutting the piece at this event's frame. If that is also
            // the piece's start, the call renders no frames and only delivers the events.
            if (eventCount_ == events_.size()) {
                const auto at = static_cast<std::uint32_t>(std::min<std::int64_t>(frame, frames));
                renderPiece(pieceStart, at - pieceStart);
                pieceStart = at;
            }
            events_[eventCount_++] = *midi;
        }
    }
    // Runs at least once, so events still queued are delivered even when no frames remain.
    do {
        const std::uint32_t length = std::min(maxBlockLength_, frames - pieceStart);
        renderPiece(pieceStart, length);
        pieceStart += length;
    } while (pieceStart < frames);
    sampleTime_ += frames;
}

LV2_State_Status InstrumentLV2Plugin::save(LV2_State_Store_Function store,
                                           LV2_State_Handle handle) {
    return storeStateText(store, handle, urids_.paramsState, urids_.atomString,
                          encodeInstrumentParams(unit_->fullState()));
}

LV2_State_Status InstrumentLV2Plugin::restore(LV2_State_Retrieve_Function retrieve,
                                              LV2_State_Handle handle) {
    // Anything but a readable dictionary restores every knob to its default.
    const auto text = retrieveStateText(retrieve, handle, urids_.paramsState, urids_.atomString);
    unit_->setFullState(text ? decodeInstrumentParams(*text) : StateDictionary{});
    // Set after the knobs are written: were it first, a run could use up the flag and the restored
    // values would then overwrite the ports' values.
    reapplyKnobPorts_.store(true, std::memory_order_release);
    return LV2_STATE_SUCCESS;
}

} // namespace wendlethorn::extension
