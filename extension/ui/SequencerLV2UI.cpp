// The sequencer's LV2 UI: embedding, the editor's copy of the engine and the message traffic.
#include "extension/ui/SequencerLV2UI.h"

#include "editors/common/ResourceFiles.h"
#include "editors/sequencer/WendlethornAUViewControllerMac.h"
#include "extension/LV2Features.h"
#include "sequencer/WendlethornSequencerAudioUnit.h"

#include <QTimer>

#include <lv2/atom/util.h>

#include <atomic>
#include <cstring>

namespace wendlethorn::extension {

// Runs the grid editor on a private copy of the sequencer and keeps that copy and the DSP alike by
// messages. Outgoing edits are found by comparison: sendEdits sets the copy against dspGrid_ and
// dspSettings_, the last state known to be shared, and sends the differences. Incoming messages
// pass from portEvent through the decoder into the copy, and a full state also renews the shared
// state so that it isn't taken for an edit. The timer and the host's idle call both drive
// sendEdits, and create ends by asking for the full state.
std::unique_ptr<SequencerLV2UI> SequencerLV2UI::create(const char* bundlePath,
                                                       LV2UI_Write_Function write,
                                                       LV2UI_Controller controller,
                                                       LV2UI_Widget* widget,
                                                       const LV2_Feature* const* features) {
    auto* map = static_cast<LV2_URID_Map*>(const_cast<void*>(findFeature(features, LV2_URID__map)));
    // Messages can't be built without mapped URIDs, and send calls the write function without
    // checking it, so both are required here.
    if (map == nullptr || map->map == nullptr || write == nullptr) {
        return nullptr;
    }
    auto self = std::make_unique<SequencerLV2UI>(Key{});
    self->write_ = write;
    self->controller_ = controller;
    self->eventTransfer_ = map->map(map->handle, LV2_ATOM__eventTransfer);
    self->urids_ = SequencerUIURIDs::mapped(*map);
    lv2_atom_forge_init(&self->forge_, map);
    // Elements of 64 bits give the atoms the 8-byte alignment they need.
    self->messageBuffer_.resize(kLargestMessageBytes / sizeof(std::uint64_t));
    self->received_ = std::make_unique<SequencerUIMessage>();

    auto copy = sequencer::WendlethornSequencerAudioUnit::create();
    if (!copy) {
        return nullptr;
    }
    self->copy_ = std::move(copy).value();
    // The starting point is taken before the editor is bound, so whatever the editor changes from
    // then on counts as an edit.
    self->dspGrid_ = editors::GridBlock(*self->copy_->kernel).copy();
    self->dspSettings_ = self->copySettings();

    // The strip's icons inside the bundle.
    if (bundlePath != nullptr && *bundlePath != '\0') {
        editors::ResourceFiles::addFolder(QString::fromUtf8(bundlePath));
    }

    // The editor bound to the copy as the desktop program binds it to the real sequencer.
    self->editor_ = std::make_unique<editors::WendlethornAUViewControllerMac>();
    self->editor_->setAudioUnit(self->copy_);
    self->window_.place(*self->editor_,
                        editors::WendlethornAUViewControllerMac::kInitialContentSize,
                        QString::fromUtf8(kSequencerPluginName), widget, features);

    // The timer's callback holds a plain pointer to this object. That works because the object
    // owns the timer and stays at its heap address when the unique_ptr is moved.
    SequencerLV2UI* ui = self.get();
    self->editPoll_ = std::make_unique<QTimer>();
    QObject::connect(self->editPoll_.get(), &QTimer::timeout, [ui] { ui->sendEdits(); });
    self->editPoll_->start(kEditPollMilliseconds);

    // Asked for last, because the answer is written into the copy and redraws the editor, which
    // both have to exist by then.
    self->send(writeStateRequest(self->forge(), self->urids_));
    return self;
}

SequencerLV2UI::SequencerLV2UI(Key) {}

SequencerLV2UI::~SequencerLV2UI() {
    // The timer goes first so that no poll can run on a half-destroyed object; then the editor
    // goes, before the copy it is bound to.
    editPoll_.reset();
    editor_.reset();
    copy_.reset();
}

LV2_Atom_Forge& SequencerLV2UI::forge() {
    // Setting the buffer rewinds the forge, so each message starts at the front and overwrites the
    // one before. A message has to be sent before the next one is begun.
    lv2_atom_forge_set_buffer(&forge_, reinterpret_cast<std::uint8_t*>(messageBuffer_.data()),
                              messageBuffer_.size() * sizeof(std::uint64_t));
    return forge_;
}

void SequencerLV2UI::send(LV2_Atom_Forge_Ref written) {
    // A zero reference means the forge could not write the message, so the buffer holds nothing
    // complete to send.
    if (written == 0) {
        return;
    }
    const auto* atom = reinterpret_cast<const LV2_Atom*>(messageBuffer_.data());
    // An atom's size leaves out its own 8-byte header: a body of 40 bytes is sent as 48.
    write_(controller_, kSequencerEventInPort,
           static_cast<std::uint32_t>(sizeof(LV2_Atom) + atom->size), eventTransfer_, atom);
}

SettingsValues SequencerLV2UI::copySettings() const {
    return settingsValues(copy_->kernel->settings());
}

void SequencerLV2UI::sendEdits() {
    // One snapshot serves both for the comparison and as the new shared state, so the two can't
    // disagree.
    const editors::GridBytes grid = editors::GridBlock(*copy_->kernel).copy();
    std::array<std::uint8_t, sequencer::kNodeCount> nodes{};
    std::array<sequencer::NodeRecord, sequencer::kNodeCount> records{};
    std::size_t changed = 0;
    for (std::int64_t node = 0; node < sequencer::kNodeCount; ++node) {
        const auto at = static_cast<std::size_t>(node * sequencer::kRecordBytes);
        // Whole records are compared bytewise, so one changed field sends the node's full record.
        if (std::memcmp(&grid[at], &dspGrid_[at], sequencer::kRecordBytes) == 0) {
            continue;
        }
        // Changed nodes are packed to the front: if only nodes 3 and 17 differ, the arrays begin
        // with 3 and 17, changed is 2, and one message carries both. With no difference nothing is
        // sent, which keeps the frequent polling quiet.
        nodes[changed] = static_cast<std::uint8_t>(node);
        std::memcpy(records[changed].bytes.data(), &grid[at], sequencer::kRecordBytes);
        ++changed;
    }
    if (changed > 0) {
        send(writeNodeRecords(forge(), urids_, std::span(nodes.data(), changed),
                              std::span(records.data(), changed)));
        dspGrid_ = grid;
    }
    const SettingsValues settings = copySettings();
    // Settings travel as a complete set as soon as one of them differs.
    if (settings != dspSettings_) {
        send(writeSettings(forge(), urids_, settings));
        dspSettings_ = settings;
    }
}

void SequencerLV2UI::portEvent(std::uint32_t port, std::uint32_t bufferSize, std::uint32_t format,
                               const void* buffer) {
    if (port != kNotifyPort || format != eventTransfer_ || buffer == nullptr) {
        return;
    }
    // The decoder gets the buffer's size along with the atom; a message it turns down leaves the
    // copy untouched.
    if (!decodeSequencerUIMessage(static_cast<const LV2_Atom*>(buffer), bufferSize, urids_,
                                  *received_)) {
        return;
    }
    if (received_->kind == SequencerUIMessage::Kind::fullState) {
        takeFullState(*received_);
    } else if (received_->kind == SequencerUIMessage::Kind::snapshot) {
        takeSnapshot(*received_);
    }
}

void SequencerLV2UI::takeFullState(const SequencerUIMessage& message) {
    // Edits not sent yet go first, so that the DSP's state is the later word.
    sendEdits();
    sequencer::WendlethornSequencerKernel& k = *copy_->kernel;
    for (std::int64_t node = 0; node < sequencer::kNodeCount; ++node) {
        sequencer::NodeRecord record;
        std::memcpy(record.bytes.data(),
                    &message.grid[static_cast<std::size_t>(node * sequencer::kRecordBytes)],
                    sequencer::kRecordBytes);
        // The flat index is split row by row: node kGridSide + 2 becomes 1 and 2.
        k.setNodeRecord(node / sequencer::kGridSide, node % sequencer::kGridSide, record);
    }
    applySettings(k, message.settings);
    // Read back from the copy rather than taken from the message. If the kernel stored a value
    // differently from how it arrived, the message's version would look like an edit at the next
    // poll.
    dspGrid_ = editors::GridBlock(k).copy();
    dspSettings_ = copySettings();
    // The kernel was changed without the editor's doing, so its views are told to show the new
    // values.
    editor_->refreshNodeEditor();
    editor_->patternView()->update();
}

void SequencerLV2UI::takeSnapshot(const SequencerUIMessage& message) {
    sequencer::WendlethornSequencerKernel& k = *copy_->kernel;
    for (std::int64_t s = 0; s < sequencer::kMaxCursors; ++s) {
        // The cursors' values lie in one flat array: cursor 0 starts at 0, cursor 1 at
        // kSnapshotValuesPerCursor, and the first four from there are passed on.
        const std::size_t i = static_cast<std::size_t>(s) * kSnapshotValuesPerCursor;
        k.showCursorSnapshot(s, {message.cursors[i], message.cursors[i + 1], message.cursors[i + 2],
                                 message.cursors[i + 3]});
    }
    k.showPlayingSnapshot(message.playing);
}

int SequencerLV2UI::idle() {
    // The Qt events run first, so an edit made in them is sent in this same call.
    const int closed = window_.idle();
    sendEdits();
    return closed;
}

} // namespace wendlethorn::extension
