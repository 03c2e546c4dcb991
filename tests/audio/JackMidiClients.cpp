// The MIDI recorder and the timebase master.
#include "JackMidiClients.h"

#include "host/core/MidiInputCycle.h"

#include <jack/midiport.h>
#include <jack/transport.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

namespace wendlethorn::test {

// The mask drops the channel, so note-ons of all 16 channels count. A note-on with velocity 0 is a
// note-off in MIDI and is left out.
std::size_t noteOnCount(const JackMidiRecorder& midi) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < midi.count(); ++i) {
        const RecordedMidi& m = midi.events()[i];
        n += (m.bytes[0] & 0xF0) == 0x90 && m.bytes[2] > 0 ? 1 : 0;
    }
    return n;
}

// Replays the recording into one flag per note number. Channels share the flags: note 60 on two
// channels counts once, and a note-off on either clears it.
int recordedNotesLeftSounding(const JackMidiRecorder& midi) {
    std::array<bool, 128> on{};
    for (std::size_t i = 0; i < midi.count(); ++i) {
        const RecordedMidi& m = midi.events()[i];
        const int kind = m.bytes[0] & 0xF0;
        if (kind == 0x90 && m.bytes[2] > 0) {
            on[m.bytes[1] & 0x7F] = true;
        } else if (kind == 0x80 || kind == 0x90) {
            on[m.bytes[1] & 0x7F] = false;
        }
    }
    return static_cast<int>(std::count(on.begin(), on.end(), true));
}

bool recordedAllNotesOff(const JackMidiRecorder& midi) {
    for (std::size_t i = 0; i < midi.count(); ++i) {
        const RecordedMidi& m = midi.events()[i];
        // The whole status byte is compared, so other channels do not match; the value byte is not
        // looked at.
        if (m.bytes[0] == 0xB0 && m.bytes[1] == 123) {
            return true;
        }
    }
    return false;
}

bool portExists(const char* name) {
    jack_status_t status{};
    // Without a running server this fails instead of starting one, and the port counts as absent.
    jack_client_t* probe = jack_client_open("probe", JackNoStartServer, &status);
    if (probe == nullptr) {
        return false;
    }
    const bool found = jack_port_by_name(probe, name) != nullptr;
    jack_client_close(probe);
    return found;
}

bool waitForPort(const char* name, int seconds) {
    // Ten tries a second: 5 seconds give 50 probes, and the time the probes themselves take comes
    // on top. With 0 seconds it returns false without looking.
    for (int i = 0; i < seconds * 10; ++i) {
        if (portExists(name)) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

// events_ gets its full size here, so the callback assigns to existing entries and never grows the
// vector. As with the other clients here, a failed step leaves client_ null.
JackMidiRecorder::JackMidiRecorder(const char* clientName, std::size_t capacity)
    : events_(capacity) {
    jack_status_t status{};
    client_ = jack_client_open(clientName, JackNoStartServer, &status);
    if (client_ == nullptr) {
        return;
    }
    in_ = jack_port_register(client_, "midi_in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
    jack_set_process_callback(client_, &JackMidiRecorder::process, this);
    jack_set_xrun_callback(
        client_,
        [](void* self) {
            ++static_cast<JackMidiRecorder*>(self)->xruns_;
            return 0;
        },
        this);
    if (in_ == nullptr || jack_activate(client_) != 0) {
        jack_client_close(client_);
        client_ = nullptr;
    }
}

JackMidiRecorder::~JackMidiRecorder() {
    if (client_ != nullptr) {
        // Once deactivated, the client's process callback no longer runs, so the members it uses
        // can go.
        jack_deactivate(client_);
        jack_client_close(client_);
    }
}

bool JackMidiRecorder::connectFrom(const char* port) {
    // A connection that already exists makes jack_connect return EEXIST, which counts as a failure
    // here.
    return client_ != nullptr && jack_connect(client_, port, jack_port_name(in_)) == 0;
}

std::int64_t JackMidiRecorder::frameTime() const noexcept {
    // The server's counter has 32 bits, so despite the wider return type the value wraps after
    // 2^32 frames, about 24.9 hours at 48 kHz. Without a client it is 0.
    return client_ != nullptr ? jack_frame_time(client_) : 0;
}

int JackMidiRecorder::process(jack_nframes_t frames, void* self) noexcept {
    auto& r = *static_cast<JackMidiRecorder*>(self);
    void* buffer = jack_port_get_buffer(r.in_, frames);
    const std::int64_t start = jack_last_frame_time(r.client_);
    const jack_nframes_t n = jack_midi_get_event_count(buffer);
    // Counted in cycles without events too, so entries with equal cycleStart can still be told
    // apart by call.
    const std::uint64_t call = ++r.calls_;
    std::size_t at = r.written_.load();
    // Once the storage is full, further events are dropped and count() stays at the capacity.
    for (jack_nframes_t i = 0; i < n && at < r.events_.size(); ++i) {
        jack_midi_event_t ev{};
        if (jack_midi_event_get(&ev, buffer, i) != 0) {
            // The slot is taken only further down, so an event that cannot be read leaves no gap.
            continue;
        }
        RecordedMidi& m = r.events_[at++];
        m.offset = ev.time;
        m.cycleStart = start;
        m.call = call;
        // Longer messages keep their first three bytes: a six-byte system exclusive message is
        // stored with length 3.
        m.length = static_cast<std::uint8_t>(std::min<std::size_t>(ev.size, 3));
        std::copy_n(ev.buffer, m.length, m.bytes.begin());
    }
    // Published after the cycle's entries are filled, so a reader that goes by count() never meets
    // a half-written one.
    r.written_.store(at);
    return 0;
}

// The list is const and complete before the callback is registered, so the process thread reads it
// without a lock.
JackMidiSender::JackMidiSender(const char* clientName, std::vector<TimedMessage> messages)
    : messages_(std::move(messages)) {
    jack_status_t status{};
    client_ = jack_client_open(clientName, JackNoStartServer, &status);
    if (client_ == nullptr) {
        return;
    }
    out_ = jack_port_register(client_, "midi_out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
    jack_set_process_callback(client_, &JackMidiSender::process, this);
    if (out_ == nullptr || jack_activate(client_) != 0) {
        jack_client_close(client_);
        client_ = nullptr;
    }
}

JackMidiSender::~JackMidiSender() {
    if (client_ != nullptr) {
        jack_deactivate(client_);
        jack_client_close(client_);
    }
}

bool JackMidiSender::connectTo(const char* port) {
    return client_ != nullptr && jack_connect(client_, jack_port_name(out_), port) == 0;
}

int JackMidiSender::process(jack_nframes_t frames, void* self) noexcept {
    auto& s = *static_cast<JackMidiSender*>(self);
    void* buffer = jack_port_get_buffer(s.out_, frames);
    jack_midi_clear_buffer(buffer);
    // Checked after the buffer is cleared, so a sender that has not started puts out silence and
    // not old events.
    if (!s.started_.load()) {
        return 0;
    }
    const std::int64_t cycleStart = jack_last_frame_time(s.client_);
    std::int64_t start = s.startFrame_.load();
    // The first cycle that sees the start fixes frame 0 of the list to its own first frame; later
    // cycles measure from that.
    if (start < 0) {
        start = cycleStart;
        s.startFrame_.store(start);
    }
    std::size_t next = s.sent_.load();
    while (next < s.messages_.size()) {
        const TimedMessage& m = s.messages_[next];
        // With start 48000, a message at frame 1000 and 256-frame cycles, the cycle at 48512 gives
        // 488 and leaves it waiting; the one at 48768 gives 232 and sends it. A negative offset,
        // for a message already overdue, is written at frame 0.
        const std::int64_t offset = start + m.frame - cycleStart;
        if (offset >= static_cast<std::int64_t>(frames)) {
            // Stopping at the first message not yet due relies on the list being in frame order.
            break;
        }
        (void)jack_midi_event_write(buffer,
                                    static_cast<jack_nframes_t>(std::max<std::int64_t>(offset, 0)),
                                    m.bytes.data(), host::midiMessageLength(m.bytes[0]));
        ++next;
    }
    s.sent_.store(next);
    return 0;
}

// The block keeps a pointer to this log, so the log must stay where it is and outlive the block.
plugin::AUMIDIOutputEventBlock SentMidiLog::wrap(plugin::AUMIDIOutputEventBlock next) {
    return [this, next = std::move(next)](plugin::AUEventSampleTime t, std::uint8_t cable,
                                          std::size_t n, const std::uint8_t* b) {
        const std::size_t at = count.load(std::memory_order_relaxed);
        // Events of another length, or past the capacity, go unrecorded but still reach next.
        if (at < times.size() && n == 3) {
            times[at] = t;
            bytes[at] = {b[0], b[1], b[2]};
            // Stored after the time and bytes, and paired with the acquire in notesLeftSounding(),
            // so counted entries are complete when read from another thread.
            count.store(at + 1, std::memory_order_release);
        }
        return next(t, cable, n, b);
    };
}

// Follows the rules of recordedNotesLeftSounding(): one flag per note number, whatever the
// channel.
int SentMidiLog::notesLeftSounding() const {
    std::array<bool, 128> on{};
    const std::size_t n = count.load(std::memory_order_acquire);
    for (std::size_t i = 0; i < n; ++i) {
        const int kind = bytes[i][0] & 0xF0;
        if (kind == 0x90 && bytes[i][2] > 0) {
            on[bytes[i][1] & 0x7F] = true;
        } else if (kind == 0x80 || kind == 0x90) {
            on[bytes[i][1] & 0x7F] = false;
        }
    }
    return static_cast<int>(std::count(on.begin(), on.end(), true));
}

// Both tempi start equal, so the first timebase call sees no change and tempoChangeFrame() stays
// -1 until setTempo() asks for another tempo.
JackTimebaseMaster::JackTimebaseMaster(const char* clientName, double beatsPerMinute)
    : requestedBpm_(beatsPerMinute), currentBpm_(beatsPerMinute) {
    jack_status_t status{};
    client_ = jack_client_open(clientName, JackNoStartServer, &status);
    if (client_ == nullptr) {
        return;
    }
    rate_ = jack_get_sample_rate(client_);
    // The 0 makes the request unconditional: this client takes over even when another one is
    // timebase master.
    if (jack_activate(client_) != 0 ||
        jack_set_timebase_callback(client_, 0, &JackTimebaseMaster::timebase, this) != 0) {
        jack_client_close(client_);
        client_ = nullptr;
    }
}

JackTimebaseMaster::~JackTimebaseMaster() {
    if (client_ != nullptr) {
        jack_release_timebase(client_);
        jack_deactivate(client_);
        jack_client_close(client_);
    }
}

// The transport calls use client_ unchecked, so open() must be true first. They are requests to
// the server, and rolling() may still be false just after start().
void JackTimebaseMaster::start() noexcept {
    jack_transport_locate(client_, 0);
    jack_transport_start(client_);
}

void JackTimebaseMaster::stop() noexcept {
    jack_transport_stop(client_);
}

bool JackTimebaseMaster::rolling() const noexcept {
    // A transport that is still starting, waiting for slow clients, does not count as rolling.
    return jack_transport_query(client_, nullptr) == JackTransportRolling;
}

double JackTimebaseMaster::frameOfBeats(double beats) const noexcept {
    // At 48 kHz and 120 BPM from anchor 0, beat 4 is at 4 * 60 * 48000 / 120 = frame 96000. Only
    // the latest anchor is kept, so after a change this holds for beats from the anchor on.
    return static_cast<double>(anchorFrame_.load()) +
           (beats - anchorBeats_.load()) * 60.0 * rate_ / currentBpm_.load();
}

void JackTimebaseMaster::locate(std::int64_t frame) noexcept {
    // JACK frames are unsigned 32-bit, so frame must not be negative.
    jack_transport_locate(client_, static_cast<jack_nframes_t>(frame));
}

void JackTimebaseMaster::startFrom(std::int64_t frame) noexcept {
    locate(frame);
    jack_transport_start(client_);
}

void JackTimebaseMaster::timebase(jack_transport_state_t, jack_nframes_t, jack_position_t* pos, int,
                                  void* self) noexcept {
    auto& m = *static_cast<JackTimebaseMaster*>(self);
    const auto frame = static_cast<std::int64_t>(pos->frame);
    const double wanted = m.requestedBpm_.load();
    if (wanted != m.currentBpm_.load()) {
        // The beats reached under the old tempo become the new anchor, so the position does not
        // jump. At 48 kHz, a change from 120 to 60 BPM at frame 480000 anchors beat 20 there, and
        // frame 528000 is beat 21. This must be computed before the anchor and tempo are
        // overwritten.
        const double beatsNow = static_cast<double>(frame - m.anchorFrame_.load()) *
                                    m.currentBpm_.load() / (60.0 * pos->frame_rate) +
                                m.anchorBeats_.load();
        m.anchorBeats_.store(beatsNow);
        m.anchorFrame_.store(frame);
        m.currentBpm_.store(wanted);
        // Stored last, so a reader that sees a new change frame also finds the anchor and tempo
        // belonging to it.
        m.changedAt_.store(frame);
    }
    const double bpm = m.currentBpm_.load();
    // Marks the bar, beat and tick fields as filled; clients ignore them without this flag.
    pos->valid = JackPositionBBT;
    pos->beats_per_minute = bpm;
    pos->beats_per_bar = 4.0F;
    pos->beat_type = 4.0F;
    pos->ticks_per_beat = 1920.0;
    const double beats =
        m.anchorBeats_.load() +
        static_cast<double>(frame - m.anchorFrame_.load()) / pos->frame_rate * bpm / 60.0;
    // Beat 70.25 gives whole 70: bar 70 / 4 + 1 = 18, beat 70 % 4 + 1 = 3 and tick 0.25 * 1920 =
    // 480. Bars and beats count from 1, ticks from 0.
    const auto whole = static_cast<std::int64_t>(std::floor(beats));
    pos->bar = static_cast<std::int32_t>(whole / 4 + 1);
    pos->beat = static_cast<std::int32_t>(whole % 4 + 1);
    pos->tick = static_cast<std::int32_t>((beats - static_cast<double>(whole)) * 1920.0);
    // The integer division drops the beats within the bar: for whole 70 it is 17 bars, or 130560
    // ticks.
    pos->bar_start_tick = static_cast<double>(whole / 4) * 4.0 * 1920.0;
}

} // namespace wendlethorn::test
