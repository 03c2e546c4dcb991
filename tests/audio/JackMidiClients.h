// Test clients for the MIDI side of JACK: a recorder of what reaches a MIDI input, a sender of
// timed messages, and a timebase master that gives the transport a tempo and rolls it.
#pragma once

#include "plugin/RenderBlocks.h"

#include <jack/jack.h>

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace wendlethorn::test {

// How many MIDI events the tests' logs and recorders hold: more than any test's run sends.
inline constexpr std::size_t kMaxEvents = 400000;

// One recorded MIDI event: the frame within its cycle, the cycle's first frame on the server's
// clock, which call of the recorder's process callback read it, and the bytes. Around a late
// cycle the server may call a client twice for one cycle start.
struct RecordedMidi {
    std::uint32_t offset = 0;
    std::int64_t cycleStart = 0;
    std::uint64_t call = 0;
    std::uint8_t length = 0;
    std::array<std::uint8_t, 3> bytes{};
};

// A client with one MIDI input that records every event, into storage allocated up front.
class JackMidiRecorder {
public:
    JackMidiRecorder(const char* clientName, std::size_t capacity);
    ~JackMidiRecorder();
    JackMidiRecorder(const JackMidiRecorder&) = delete;
    JackMidiRecorder& operator=(const JackMidiRecorder&) = delete;

    [[nodiscard]] bool open() const noexcept { return client_ != nullptr; }
    // Connects a MIDI output port (e.g. "Wendlethorn:midi_out") to the recorder's input.
    [[nodiscard]] bool connectFrom(const char* port);

    // Events recorded so far; the first count() entries of events() are complete.
    [[nodiscard]] std::size_t count() const noexcept { return written_.load(); }
    [[nodiscard]] const std::vector<RecordedMidi>& events() const noexcept { return events_; }
    [[nodiscard]] int xruns() const noexcept { return xruns_.load(); }
    // The server's frame time now.
    [[nodiscard]] std::int64_t frameTime() const noexcept;

private:
    static int process(jack_nframes_t frames, void* self) noexcept;

    jack_client_t* client_ = nullptr;
    jack_port_t* in_ = nullptr;
    std::vector<RecordedMidi> events_;
    std::atomic<std::size_t> written_{0};
    std::atomic<int> xruns_{0};
    std::uint64_t calls_ = 0; // process thread only
};

// What a recording holds: note-ons; notes left sounding (a note-on without its note-off); All
// Notes Off (controller 123 on channel 1).
[[nodiscard]] std::size_t noteOnCount(const JackMidiRecorder& midi);
[[nodiscard]] int recordedNotesLeftSounding(const JackMidiRecorder& midi);
[[nodiscard]] bool recordedAllNotesOff(const JackMidiRecorder& midi);

// Whether a port exists on the running server, asked by a short-lived client.
[[nodiscard]] bool portExists(const char* name);
// Waits until the port exists, at most `seconds`.
[[nodiscard]] bool waitForPort(const char* name, int seconds);

// What a program's engine sent to its MIDI output: each event's sample time and bytes, recorded
// on the render thread into storage allocated up front.
struct SentMidiLog {
    explicit SentMidiLog(std::size_t capacity) : times(capacity), bytes(capacity) {}

    // A MIDI output block that records each three-byte event, then hands it to next. Install it
    // while the engine sends nothing.
    [[nodiscard]] plugin::AUMIDIOutputEventBlock wrap(plugin::AUMIDIOutputEventBlock next);
    // Notes still sounding after the events recorded so far (a note-on again before its
    // note-off is one retriggered note, which one note-off ends).
    [[nodiscard]] int notesLeftSounding() const;

    std::vector<plugin::AUEventSampleTime> times;
    std::vector<std::array<std::uint8_t, 3>> bytes;
    std::atomic<std::size_t> count{0};
};

// One message a sender plays: its frame counted from the sender's start, and its bytes (as
// many as its status byte calls for).
struct TimedMessage {
    std::int64_t frame = 0;
    std::array<std::uint8_t, 3> bytes{};
};

// A client with one MIDI output that plays a list of messages, in frame order, from the first
// cycle after start(), as a keyboard or a MIDI file player connected to a program does.
class JackMidiSender {
public:
    JackMidiSender(const char* clientName, std::vector<TimedMessage> messages);
    ~JackMidiSender();
    JackMidiSender(const JackMidiSender&) = delete;
    JackMidiSender& operator=(const JackMidiSender&) = delete;

    [[nodiscard]] bool open() const noexcept { return client_ != nullptr; }
    // Connects the sender's output to a MIDI input port (e.g. "Wendlethorn:midi_in").
    [[nodiscard]] bool connectTo(const char* port);
    void start() noexcept { started_.store(true); }
    // The server's frame time of frame 0 of the messages, or -1 before the sender started.
    [[nodiscard]] std::int64_t startFrame() const noexcept { return startFrame_.load(); }
    // Whether every message went out.
    [[nodiscard]] bool done() const noexcept { return sent_.load() == messages_.size(); }

private:
    static int process(jack_nframes_t frames, void* self) noexcept;

    jack_client_t* client_ = nullptr;
    jack_port_t* out_ = nullptr;
    const std::vector<TimedMessage> messages_;
    std::atomic<bool> started_{false};
    std::atomic<std::int64_t> startFrame_{-1};
    std::atomic<std::size_t> sent_{0};
};

// A client that becomes the timebase master with a fixed tempo (4/4) and controls the
// transport, as a DAW or a JACK transport tool does.
class JackTimebaseMaster {
public:
    JackTimebaseMaster(const char* clientName, double beatsPerMinute);
    ~JackTimebaseMaster();
    JackTimebaseMaster(const JackTimebaseMaster&) = delete;
    JackTimebaseMaster& operator=(const JackTimebaseMaster&) = delete;

    [[nodiscard]] bool open() const noexcept { return client_ != nullptr; }
    void start() noexcept;
    void stop() noexcept;
    [[nodiscard]] bool rolling() const noexcept;

    // The tempo map: beats run from frame 0 at the first tempo; a new tempo takes over from the
    // first cycle the master positions after the request, whose frame tempoChangeFrame() then
    // gives (-1 before). Bar, beat and tick are the frame's beats rounded down to a tick.
    void setTempo(double beatsPerMinute) noexcept { requestedBpm_.store(beatsPerMinute); }
    [[nodiscard]] std::int64_t tempoChangeFrame() const noexcept { return changedAt_.load(); }
    // The frame at which the tempo map reaches a number of beats (from 0), exactly.
    [[nodiscard]] double frameOfBeats(double beats) const noexcept;
    // Main thread: moves the transport to a frame, and starts it.
    void locate(std::int64_t frame) noexcept;
    void startFrom(std::int64_t frame) noexcept;

private:
    static void timebase(jack_transport_state_t state, jack_nframes_t frames,
                         jack_position_t* position, int newPosition, void* self) noexcept;

    jack_client_t* client_ = nullptr;
    double rate_ = 48000.0;
    std::atomic<double> requestedBpm_;
    std::atomic<std::int64_t> changedAt_{-1};
    // The tempo map after the last change (timebase thread; read by frameOfBeats once set).
    std::atomic<std::int64_t> anchorFrame_{0};
    std::atomic<double> anchorBeats_{0.0};
    std::atomic<double> currentBpm_;
};

} // namespace wendlethorn::test
