// The ALSA sequencer output: client, port, queue and the sending thread.
#include "host/audio/AlsaMidiOutput.h"

#include "host/core/MidiControlMessages.h"

#include <alsa/asoundlib.h>

#include <algorithm>
#include <chrono>
#include <cmath>

namespace wendlethorn::host {

using namespace wendlethorn::plugin;

namespace {

// Turns messages queued with sample times into timed events on an ALSA queue, so the sending
// thread only has to wake about once a millisecond. open creates the port, queue and encoder
// before it starts that thread, because run uses them at once without checking. run maps sample
// times to queue times through an anchor, and schedule encodes and buffers each message until the
// next drain pushes it to the sequencer. The destructor joins the thread first and can then use
// the same Sequencer alone for the final All Notes Off.
constexpr std::int64_t kNanosecondsPerSecond = 1'000'000'000;
// Safety margin beyond one device cycle, so that a message is never scheduled in the past.
constexpr std::int64_t kMarginNs = 2'000'000;
// The sender's sleep between looks at the queue; the ALSA queue, not this, sets the timing.
constexpr auto kSenderPeriod = std::chrono::milliseconds(1);
// The encoder's buffer: more than the longest message sent (three bytes).
constexpr long kEncodeBytes = 16;

// Splits a queue time into whole seconds and the rest: 2'500'000'000 becomes 2 s and 500'000'000
// ns. Both fields are unsigned, so ns must not be negative.
[[nodiscard]] snd_seq_real_time_t realTime(std::int64_t ns) {
    snd_seq_real_time_t t{};
    t.tv_sec = static_cast<unsigned>(ns / kNanosecondsPerSecond);
    t.tv_nsec = static_cast<unsigned>(ns % kNanosecondsPerSecond);
    return t;
}

} // namespace

struct AlsaMidiOutput::Sequencer {
    std::shared_ptr<AlsaSequencerClient> client;
    snd_seq_t* handle = nullptr;
    snd_midi_event_t* encoder = nullptr;
    int port = -1;
    int queue = -1;
    // Sending thread only.
    bool anchored = false;
    std::int64_t anchorSample = 0;
    std::int64_t anchorNs = 0;
    std::int64_t lastScheduledNs = 0;

    // Also runs when open gives up halfway, so each part is released only if it was made. The
    // queue is freed through the client's handle, which is valid only while client is still held.
    ~Sequencer() {
        if (encoder != nullptr) {
            snd_midi_event_free(encoder);
        }
        if (queue >= 0) {
            snd_seq_free_queue(handle, queue);
        }
        if (client) {
            client->deletePort(port);
        }
    }

    // The queue's running time in nanoseconds, the scale that schedule and the anchor use; 0 when
    // the status cannot be read.
    [[nodiscard]] std::int64_t queueNow() const {
        snd_seq_queue_status_t* status = nullptr;
        snd_seq_queue_status_alloca(&status);
        if (snd_seq_get_queue_status(handle, queue, status) < 0) {
            return 0;
        }
        const snd_seq_real_time_t* t = snd_seq_queue_status_get_real_time(status);
        return static_cast<std::int64_t>(t->tv_sec) * kNanosecondsPerSecond + t->tv_nsec;
    }

    // Schedules bytes at a queue time (nanoseconds since the queue started).
    void schedule(const std::uint8_t* bytes, std::size_t length, std::int64_t ns) {
        snd_seq_event_t ev;
        snd_seq_ev_clear(&ev);
        // The encoder is reset so that bytes left from an earlier message cannot join this one.
        // Input that does not make a complete event leaves the type at NONE and is dropped.
        snd_midi_event_reset_encode(encoder);
        if (snd_midi_event_encode(encoder, bytes, static_cast<long>(length), &ev) <= 0 ||
            ev.type == SND_SEQ_EVENT_NONE) {
            return;
        }
        const snd_seq_real_time_t t = realTime(ns);
        // ALSA's event macros compute in int and store into byte fields.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wconversion"
#pragma GCC diagnostic ignored "-Wsign-conversion"
        snd_seq_ev_set_source(&ev, port);
        // No fixed receiver: the event goes to whoever is subscribed to the port when it is
        // delivered.
        snd_seq_ev_set_subs(&ev);
        // The 0 marks the time as absolute on the queue rather than relative to now.
        snd_seq_ev_schedule_real(&ev, queue, 0, &t);
#pragma GCC diagnostic pop
        snd_seq_event_output(handle, &ev);
        // A new anchor can place a message before an earlier one, so the latest time is kept, not
        // the last. All Notes Off is placed by it.
        lastScheduledNs = std::max(lastScheduledNs, ns);
    }
};

AlsaMidiOutput::AlsaMidiOutput(Key) {}

Result<std::unique_ptr<AlsaMidiOutput>>
AlsaMidiOutput::open(std::shared_ptr<AlsaSequencerClient> client, double sampleRate,
                     unsigned blockFrames, std::function<std::int64_t()> sampleClock) {
    auto out = std::make_unique<AlsaMidiOutput>(Key{});
    out->seq_ = std::make_unique<Sequencer>();
    if (!client) {
        return Error{ErrorCode::invalidPropertyValue, "no ALSA client for the MIDI output"};
    }
    Sequencer& s = *out->seq_;
    s.client = std::move(client);
    s.handle = s.client->handle();
    auto port =
        s.client->createPort(kAlsaMidiPortName, SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ,
                             "cannot create the MIDI port");
    if (!port) {
        return port.error();
    }
    s.port = port.value();
    s.queue = snd_seq_alloc_named_queue(s.handle, s.client->name().c_str());
    if (s.queue < 0) {
        return alsaSequencerError("cannot allocate a queue", s.queue);
    }
    if (int e = snd_midi_event_new(kEncodeBytes, &s.encoder); e < 0) {
        s.encoder = nullptr;
        return alsaSequencerError("cannot create the MIDI encoder", e);
    }
    // Starting the queue is itself a buffered event, so without the drain the queue's clock would
    // not begin to run.
    snd_seq_start_queue(s.handle, s.queue, nullptr);
    snd_seq_drain_output(s.handle);

    out->clientId_ = s.client->id();
    out->portId_ = s.port;
    out->sampleRate_ = sampleRate > 0 ? sampleRate : 48000.0;
    // One device cycle plus the margin: 256 frames at 48000 Hz give 5'333'333 ns, and with the
    // margin 7'333'333 ns.
    out->latencyNs_ = static_cast<std::int64_t>(
                          std::llround(static_cast<double>(blockFrames) / out->sampleRate_ * 1e9)) +
                      kMarginNs;
    out->sampleClock_ = std::move(sampleClock);
    out->running_.store(true);
    out->sender_ = std::thread([self = out.get()] { self->run(); });
    return out;
}

AlsaMidiOutput::~AlsaMidiOutput() {
    running_.store(false);
    if (sender_.joinable()) {
        sender_.join();
    }
    // After a failed open there is no complete output to send on, and the Sequencer's destructor
    // releases what was made.
    if (!seq_ || !seq_->client || seq_->queue < 0 || seq_->encoder == nullptr) {
        return;
    }
    Sequencer& s = *seq_;
    const std::int64_t now = s.queueNow();
    // Not before the last scheduled message, so that no note already in the queue starts after the
    // All Notes Off.
    const std::int64_t at = std::max(now, s.lastScheduledNs);
    s.schedule(allNotesOffMessage(panicChannel_.load(std::memory_order_relaxed)).data(), 3, at);
    snd_seq_drain_output(s.handle);
    // Freeing the queue drops whatever it still holds: wait until the last message left.
    std::this_thread::sleep_for(std::chrono::nanoseconds(at - now + kMarginNs));
}

void AlsaMidiOutput::run() {
    Sequencer& s = *seq_;
    OutgoingMidi m;
    while (running_.load(std::memory_order_relaxed)) {
        bool any = false;
        std::int64_t now = 0;
        while (queue_.pop(m)) {
            // The queue's time is read once for the whole batch, and only when there is a message,
            // so idle passes cost no call into ALSA.
            if (!any) {
                now = s.queueNow();
                any = true;
            }
            // With the anchor at sample 48000 and 1'000'000'000 ns, a 48000 Hz rate and 7'333'333
            // ns of latency, sample 48480 lies 10 ms later and is due at 1'017'333'333 ns.
            const auto at = [&] {
                const double offset =
                    static_cast<double>(m.sampleTime - s.anchorSample) / sampleRate_ * 1e9;
                return s.anchorNs + static_cast<std::int64_t>(std::llround(offset)) + latencyNs_;
            };
            std::int64_t ns = s.anchored ? at() : 0;
            // A time already past, or more than a second ahead, means that the sample clock and
            // the queue no longer match, so the anchor is taken again from this message on.
            if (!s.anchored || ns < now || ns > now + kNanosecondsPerSecond) {
                s.anchored = true;
                s.anchorSample = sampleClock_ ? sampleClock_() : m.sampleTime;
                s.anchorNs = now;
                // The clock may already be past the message. One 256 frames behind it at 48000 Hz
                // still lands 2'000'000 ns after now, thanks to the latency; the maximum catches
                // messages further behind.
                ns = std::max(at(), now);
            }
            s.schedule(m.bytes.data(), m.length, ns);
        }
        // Looked at after the queue is emptied, so that it follows the notes just scheduled. The
        // exchange clears the request in one step, and one that arrives later is served in the
        // next pass.
        if (panic_.exchange(false, std::memory_order_relaxed)) {
            s.schedule(allNotesOffMessage(panicChannel_.load(std::memory_order_relaxed)).data(), 3,
                       std::max(any ? now : s.queueNow(), s.lastScheduledNs));
            any = true;
        }
        if (any) {
            snd_seq_drain_output(s.handle);
        }
        std::this_thread::sleep_for(kSenderPeriod);
    }
}

} // namespace wendlethorn::host
