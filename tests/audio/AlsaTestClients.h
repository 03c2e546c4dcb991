// What the ALSA sequencer tests share: when they skip, a client of their own that receives what
// the program's "MIDI Out" sends, and that output connected to it.
#pragma once

#include "host/audio/AlsaMidiOutput.h"
#include "host/audio/AlsaSequencerClient.h"

#include <alsa/asoundlib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <system_error>

namespace wendlethorn::test {

inline constexpr const char* kNoAlsaSequencer =
    "no ALSA sequencer on this system (/dev/snd/seq is missing: snd-seq is not loaded)";

// Whether this system has an ALSA sequencer to test on.
[[nodiscard]] inline bool alsaSequencerPresent() {
    std::error_code ec;
    return std::filesystem::exists("/dev/snd/seq", ec) && host::alsaSequencerAvailable();
}

// A client "wendlethorn-test-receiver" with one writable port "in"; reading it never waits.
class AlsaReceiver {
public:
    AlsaReceiver() {
        if (snd_seq_open(&handle_, "default", SND_SEQ_OPEN_INPUT, SND_SEQ_NONBLOCK) < 0) {
            handle_ = nullptr;
            return;
        }
        snd_seq_set_client_name(handle_, "wendlethorn-test-receiver");
        port_ = snd_seq_create_simple_port(handle_, "in",
                                           SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE,
                                           SND_SEQ_PORT_TYPE_MIDI_GENERIC);
    }
    ~AlsaReceiver() {
        if (handle_ != nullptr) {
            snd_seq_close(handle_);
        }
    }
    AlsaReceiver(const AlsaReceiver&) = delete;
    AlsaReceiver& operator=(const AlsaReceiver&) = delete;

    [[nodiscard]] bool open() const noexcept { return handle_ != nullptr && port_ >= 0; }
    // Subscribes "in" to client:port, as aconnect does.
    [[nodiscard]] bool connectFrom(int client, int port) const {
        return snd_seq_connect_from(handle_, port_, client, port) >= 0;
    }
    [[nodiscard]] snd_seq_t* handle() const noexcept { return handle_; }

private:
    snd_seq_t* handle_ = nullptr;
    int port_ = -1;
};

// "Wendlethorn:MIDI Out" at rate (Hz) in cycles of period frames, on the sample clock `clock`,
// connected to receiver; null, with the failure reported, when a step fails.
[[nodiscard]] inline std::unique_ptr<host::AlsaMidiOutput>
openOutputTo(const AlsaReceiver& receiver, std::atomic<std::int64_t>& clock, double rate,
             unsigned period) {
    auto client = host::AlsaSequencerClient::open("Wendlethorn");
    if (!client) {
        ADD_FAILURE() << client.error().description();
        return nullptr;
    }
    auto opened =
        host::AlsaMidiOutput::open(client.value(), rate, period, [&clock] { return clock.load(); });
    if (!opened) {
        ADD_FAILURE() << opened.error().description();
        return nullptr;
    }
    std::unique_ptr<host::AlsaMidiOutput> output = std::move(opened.value());
    if (!receiver.connectFrom(output->clientId(), output->portId())) {
        ADD_FAILURE() << "the receiver cannot connect to the MIDI output";
        return nullptr;
    }
    return output;
}

} // namespace wendlethorn::test
