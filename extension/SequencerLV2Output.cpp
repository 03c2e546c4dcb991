// The sequencer plug-in's outputs and the UI's messages: the MIDI output merged in time order
// with the incoming MIDI, the UI's edits, and the notifications to the UI.
#include "extension/SequencerLV2Plugin.h"

#include <lv2/atom/util.h>

#include <algorithm>
#include <cstring>
#include <limits>

namespace wendlethorn::extension {

namespace {
// An event holding an empty object: the event's time and atom header, then the object's body.
constexpr std::uint32_t kStateChangedBytes = sizeof(LV2_Atom_Event) + sizeof(LV2_Atom_Object_Body);
} // namespace

void SequencerLV2Plugin::applyMessage(const SequencerUIMessage& message) noexcept {
    sequencer::WendlethornSequencerKernel& k = *unit_->kernel;
    switch (message.kind) {
    case SequencerUIMessage::Kind::nodeRecords:
        for (std::size_t i = 0; i < message.recordCount; ++i) {
            const std::int64_t row = message.recordNodes[i] / sequencer::kGridSide;
            const std::int64_t col = message.recordNodes[i] % sequencer::kGridSide;
            if (k.nodeRecord(row, col).bytes != message.records[i].bytes) {
                k.setNodeRecord(row, col, message.records[i]);
                savedStateChanged_ = true;
            }
        }
        break;
    case SequencerUIMessage::Kind::settings: {
        const sequencer::GridSettings before = k.settings();
        applySettings(k, message.settings);
        savedStateChanged_ = savedStateChanged_ || k.settings() != before;
        break;
    }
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
    // The host marks its session modified; a full buffer keeps the news for the next run.
    if (savedStateChanged_ && room() >= kStateChangedBytes) {
        savedStateChanged_ = false;
        lv2_atom_forge_frame_time(&forge_, 0);
        LV2_Atom_Forge_Frame object;
        lv2_atom_forge_object(&forge_, &object, 0, urids_.stateChanged);
        lv2_atom_forge_pop(&forge_, &object);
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

} // namespace wendlethorn::extension
