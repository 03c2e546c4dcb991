// The JACK client of the audio engine.
#include "host/audio/JackOutput.h"

#include "host/core/MidiControlMessages.h"

#include <jack/jack.h>
#include <jack/midiport.h>
#include <jack/transport.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

namespace wendlethorn::host {

using namespace wendlethorn::plugin;

namespace {

// Plays the engine through a JACK server as one client with two audio outputs, a MIDI output and a
// MIDI input. open() registers ports and callbacks, activate() lets the cycles begin, and
// process() then reads input and times before it calls the render callback, which may add MIDI
// through writeMidi or mergeMidi. The MIDI buffer pointer is set only during that cycle, and
// writes must move forward in frames. Other threads reach the process thread through atomics, and
// once lost() holds the transport calls do nothing.
[[nodiscard]] Error jackError(std::string message) {
    return Error{ErrorCode::invalidPropertyValue, std::move(message)};
}

} // namespace

struct JackOutput::Client {
    jack_client_t* handle = nullptr;
    jack_port_t* left = nullptr;
    jack_port_t* right = nullptr;
    jack_port_t* midi = nullptr;
    jack_port_t* midiIn = nullptr;
    // Set only after jack_activate succeeded; without it there are no cycles for the destructor to
    // wait for.
    bool active = false;
};

JackOutput::JackOutput(Key) {}

Result<std::unique_ptr<JackOutput>> JackOutput::open(const std::string& clientName,
                                                     RenderCallback render, void* context) {
    auto out = std::make_unique<JackOutput>(Key{});
    out->client_ = std::make_unique<Client>();
    out->render_ = render;
    out->context_ = context;
    Client& c = *out->client_;
    jack_status_t status{};
    // With JackNoStartServer a missing server is a failure rather than a reason to launch one, so
    // the engine can go on to another audio system.
    c.handle = jack_client_open(clientName.c_str(), JackNoStartServer, &status);
    if (c.handle == nullptr) {
        return jackError("no JACK server is running (status 0x" +
                         std::to_string(static_cast<unsigned>(status)) + ")");
    }
    c.left = jack_port_register(c.handle, kJackLeftPortName, JACK_DEFAULT_AUDIO_TYPE,
                                JackPortIsOutput, 0);
    c.right = jack_port_register(c.handle, kJackRightPortName, JACK_DEFAULT_AUDIO_TYPE,
                                 JackPortIsOutput, 0);
    c.midi = jack_port_register(c.handle, kJackMidiPortName, JACK_DEFAULT_MIDI_TYPE,
                                JackPortIsOutput, 0);
    c.midiIn = jack_port_register(c.handle, kJackMidiInputPortName, JACK_DEFAULT_MIDI_TYPE,
                                  JackPortIsInput, 0);
    // Returning here destroys out, and its destructor closes the handle along with the ports that
    // were registered.
    if (c.left == nullptr || c.right == nullptr || c.midi == nullptr || c.midiIn == nullptr) {
        return jackError("JACK refused the client's ports");
    }
    out->rate_ = jack_get_sample_rate(c.handle);
    out->frames_ = jack_get_buffer_size(c.handle);
    // JACK keeps this raw address for its callbacks. The object stays where it is on the heap
    // while the owning pointer is moved to the caller.
    jack_set_process_callback(c.handle, &JackOutput::process, out.get());
    jack_on_info_shutdown(
        c.handle,
        [](jack_status_t, const char* reason, void* self) {
            static_cast<JackOutput*>(self)->noteShutdown(reason);
        },
        out.get());
    return out;
}

Result<void> JackOutput::activate() {
    Client& c = *client_;
    if (jack_activate(c.handle) != 0) {
        return jackError("JACK refused to activate the client");
    }
    c.active = true;
    // Physical ports flagged as input are the ones that take sound for playback. Connecting has to
    // wait until the client is active.
    const char** playback = jack_get_ports(c.handle, nullptr, JACK_DEFAULT_AUDIO_TYPE,
                                           JackPortIsPhysical | JackPortIsInput);
    if (playback != nullptr) {
        if (playback[0] != nullptr) {
            jack_connect(c.handle, jack_port_name(c.left), playback[0]);
            // With a single playback port both channels go to it. Failed connections are ignored,
            // so the client can run unconnected.
            jack_connect(c.handle, jack_port_name(c.right),
                         playback[1] != nullptr ? playback[1] : playback[0]);
        }
        jack_free(static_cast<void*>(playback));
    }
    return {};
}

JackOutput::~JackOutput() {
    if (!client_ || client_->handle == nullptr) {
        return;
    }
    if (client_->active && !lost()) {
        // One more cycle carries All Notes Off, so that nothing keeps sounding downstream.
        panic_.store(true, std::memory_order_relaxed);
        // The count rises at the end of a cycle, and a cycle under way may already have passed its
        // check of panic_. Hence two more: with 10 seen, the one ending as 11 may miss the
        // request, but the one ending as 12 has sent it. The deadline ends the wait if the server
        // stops calling.
        const std::uint64_t seen = cycles_.load(std::memory_order_acquire);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(250);
        while (cycles_.load(std::memory_order_acquire) < seen + 2 &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        jack_deactivate(client_->handle);
    }
    jack_client_close(client_->handle);
}

std::string JackOutput::clientName() const {
    // JACK may have altered the requested name to make it unique, so the server's version is asked
    // for.
    return client_ && client_->handle ? jack_get_client_name(client_->handle) : std::string();
}

int JackOutput::process(std::uint32_t frames, void* self) noexcept {
    auto& o = *static_cast<JackOutput*>(self);
    Client& c = *o.client_;
    auto* left = static_cast<float*>(jack_port_get_buffer(c.left, frames));
    auto* right = static_cast<float*>(jack_port_get_buffer(c.right, frames));
    o.midiBuffer_ = jack_port_get_buffer(c.midi, frames);
    // The buffer must be cleared in every cycle before anything is written to it.
    jack_midi_clear_buffer(o.midiBuffer_);
    o.cycleFrames_ = frames;
    o.lastMidiFrame_ = 0;
    // The exchange takes the request, so the message goes out once, at frame 0 ahead of the
    // cycle's other MIDI.
    if (o.panic_.exchange(false, std::memory_order_relaxed)) {
        const auto message = allNotesOffMessage(o.panicChannel_.load(std::memory_order_relaxed));
        o.writeMidi(0, message.data(), message.size());
    }
    // Both reads come before the render callback, which passes their results on to the cycle
    // clients.
    o.readMidiInput(frames);
    o.readCycleTimes();
    o.render_(o.context_, left, right, frames);
    // From here until the next cycle writeMidi and mergeMidi return without doing anything.
    o.midiBuffer_ = nullptr;
    o.cycles_.fetch_add(1, std::memory_order_release);
    return 0;
}

void JackOutput::writeMidi(std::int64_t frame, const std::uint8_t* bytes,
                           std::size_t length) noexcept {
    if (midiBuffer_ == nullptr || cycleFrames_ == 0 || bytes == nullptr || length == 0) {
        return;
    }
    // Keeps the frame inside the cycle and not before the last event written. In a cycle of 256
    // frames with the last event at 100, frame 40 becomes 100 and frame 300 becomes 255.
    auto at = static_cast<std::uint32_t>(
        std::clamp<std::int64_t>(frame, lastMidiFrame_, std::int64_t{cycleFrames_} - 1));
    // A message JACK refuses, as when the buffer is full, is dropped and the last frame stays as
    // it was.
    if (jack_midi_event_write(midiBuffer_, at, bytes, length) == 0) {
        lastMidiFrame_ = at;
    }
}

void JackOutput::readCycleTimes() noexcept {
    jack_nframes_t frameTime = 0;
    jack_time_t start = 0;
    jack_time_t next = 0;
    float period = 0.0F;
    // Both sources give microseconds on JACK's clock; the current time stands in when the cycle's
    // own start is unavailable.
    cycleHostTime_ = jack_get_cycle_times(client_->handle, &frameTime, &start, &next, &period) == 0
                         ? static_cast<std::int64_t>(start)
                         : static_cast<std::int64_t>(jack_get_time());
    jack_latency_range_t range{};
    jack_port_get_latency_range(client_->left, JackPlaybackLatency, &range);
    // The longest of the paths from the left port to playback, in frames.
    playbackLatency_ = range.max;
}

void JackOutput::readMidiInput(std::uint32_t frames) noexcept {
    input_.clear();
    void* buffer = jack_port_get_buffer(client_->midiIn, frames);
    if (buffer == nullptr) {
        return;
    }
    const std::uint32_t count = jack_midi_get_event_count(buffer);
    for (std::uint32_t i = 0; i < count; ++i) {
        jack_midi_event_t event{};
        // Only events whose size is exactly what their first byte calls for are passed on; the
        // others are skipped.
        if (jack_midi_event_get(&event, buffer, i) != 0 || event.size < 1 ||
            event.buffer == nullptr || event.size != midiMessageLength(event.buffer[0])) {
            continue;
        }
        (void)input_.add(event.time, event.buffer, event.size);
    }
}

void JackOutput::mergeMidi(std::span<const sync::SyncMidiMessage> messages) noexcept {
    if (midiBuffer_ == nullptr || cycleFrames_ == 0 || messages.empty()) {
        return;
    }
    const auto frameOf = [this](std::int64_t offset) {
        return static_cast<std::uint32_t>(
            std::clamp<std::int64_t>(offset, 0, std::int64_t{cycleFrames_} - 1));
    };
    // JACK takes a port's events in frame order only. Messages that all fall after the last
    // written frame (always so in a cycle that wrote nothing) follow what is there; otherwise
    // the written events are read back and written again among the new ones.
    const std::uint32_t count = jack_midi_get_event_count(midiBuffer_);
    // Messages must arrive in frame order, as endCycle returns them, so the first one decides for
    // all. With the last written frame at 100, a first message at 120 is appended, while one at
    // 100 or 40 needs the rewrite. If written_ cannot hold what is there, the new messages are
    // appended and writeMidi moves early ones up to the last frame.
    if (count == 0 || frameOf(messages.front().offset) > lastMidiFrame_ ||
        count > written_.size()) {
        for (const sync::SyncMidiMessage& m : messages) {
            writeMidi(frameOf(m.offset), m.bytes.data(), m.length);
        }
        return;
    }
    std::size_t kept = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
        jack_midi_event_t event{};
        if (jack_midi_event_get(&event, midiBuffer_, i) != 0 || event.size < 1 || event.size > 3) {
            continue;
        }
        WrittenMidi& w = written_[kept++];
        w.frame = event.time;
        w.length = static_cast<std::uint8_t>(event.size);
        // The bytes are copied because event.buffer points into the port's buffer, which is
        // cleared next.
        std::copy_n(event.buffer, event.size, w.bytes.begin());
    }
    jack_midi_clear_buffer(midiBuffer_);
    // Without this reset writeMidi would push every rewritten event up to the old last frame.
    lastMidiFrame_ = 0;
    std::size_t next = 0;
    for (const sync::SyncMidiMessage& m : messages) {
        const std::uint32_t at = frameOf(m.offset);
        // Strictly earlier events go first, so a new message precedes a written one on its frame:
        // written 10, 50, 90 and a new 50 give 10, the new 50, the old 50, 90.
        for (; next < kept && written_[next].frame < at; ++next) {
            writeMidi(written_[next].frame, written_[next].bytes.data(), written_[next].length);
        }
        writeMidi(at, m.bytes.data(), m.length);
    }
    // What lies at or after the last new message's frame follows here.
    for (; next < kept; ++next) {
        writeMidi(written_[next].frame, written_[next].bytes.data(), written_[next].length);
    }
}

void JackOutput::noteShutdown(const char* reason) noexcept {
    const char* text = reason != nullptr && reason[0] != '\0' ? reason : "the JACK server stopped";
    std::strncpy(reason_, text, sizeof reason_ - 1);
    // Stored after the text, because lossReason() reads reason_ only once lost() is true.
    lost_.store(true, std::memory_order_release);
}

std::string JackOutput::lossReason() const {
    return lost() ? std::string("JACK server gone: ") + reason_ : std::string();
}

// On false the position is left untouched.
bool JackOutput::queryTransport(TransportPosition& position) const noexcept {
    if (!client_ || client_->handle == nullptr || lost()) {
        return false;
    }
    jack_position_t pos{};
    const jack_transport_state_t state = jack_transport_query(client_->handle, &pos);
    position.rolling = state == JackTransportRolling;
    // Bar, beat and tempo count only when JACK marks them valid and the tempo is positive.
    // Otherwise the position reads bar 1, beat 1, tick 0 with zero tempo and meter, while frame
    // and rolling are still filled in.
    position.hasBBT = (pos.valid & JackPositionBBT) != 0 && pos.beats_per_minute > 0;
    position.beatsPerMinute = position.hasBBT ? pos.beats_per_minute : 0.0;
    position.beatsPerBar = position.hasBBT ? pos.beats_per_bar : 0.0;
    position.beatType = position.hasBBT ? pos.beat_type : 0.0;
    position.frame = pos.frame;
    position.frameRate = pos.frame_rate;
    position.bar = position.hasBBT ? pos.bar : 1;
    position.beat = position.hasBBT ? pos.beat : 1;
    position.tick = position.hasBBT ? pos.tick : 0;
    position.ticksPerBeat = position.hasBBT ? pos.ticks_per_beat : 0.0;
    return true;
}

void JackOutput::startTransport() noexcept {
    if (client_ && client_->handle != nullptr && !lost()) {
        jack_transport_start(client_->handle);
    }
}

void JackOutput::stopTransport() noexcept {
    if (client_ && client_->handle != nullptr && !lost()) {
        jack_transport_stop(client_->handle);
    }
}

void JackOutput::locateTransport(std::int64_t frame) noexcept {
    if (client_ && client_->handle != nullptr && !lost()) {
        // JACK frames are unsigned, so a negative position is raised to 0; a plain cast of -1
        // would give 4294967295.
        jack_transport_locate(client_->handle,
                              static_cast<jack_nframes_t>(std::max<std::int64_t>(frame, 0)));
    }
}

} // namespace wendlethorn::host
