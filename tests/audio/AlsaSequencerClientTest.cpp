// The program's ALSA client: "MIDI Out" and "MIDI In" are two ports of one client named
// "Wendlethorn", and the output's sending thread and the input's reading thread share it: a note
// sent on "MIDI Out", routed back to "MIDI In", reaches the render thread's cycle. Skips where
// the system has no ALSA sequencer (/dev/snd/seq missing: snd-seq is not loaded).
#include "AlsaTestClients.h"

#include "host/audio/AlsaMidiInput.h"
#include "host/audio/AlsaMidiOutput.h"

#include <alsa/asoundlib.h>
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace wendlethorn;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Output and input are opened on one shared client, and a separate viewer client checks from
// outside how that client and its ports appear. The viewer then subscribes the input port to the
// output port, and two notes make the round trip: send, the sequencer, then drainInto. The test
// thread plays the render thread, advancing the atomic clock by a period on each polling pass.
constexpr double kRate = 48000.0;
constexpr unsigned kPeriod = 256;

// The defaults are also what a failed lookup gives: no name and no capabilities, which fail the
// test's checks.
struct PortSeen {
    std::string name;
    unsigned capabilities = 0;
};

// What another client sees of client:port.
PortSeen portOf(snd_seq_t* viewer, int client, int port) {
    snd_seq_port_info_t* info = nullptr;
    // The storage lies on this function's stack and vanishes on return, so the name has to be
    // copied into the std::string of the result.
    snd_seq_port_info_alloca(&info);
    if (snd_seq_get_any_port_info(viewer, client, port, info) < 0) {
        return {};
    }
    return {snd_seq_port_info_get_name(info), snd_seq_port_info_get_capability(info)};
}

std::string clientNameOf(snd_seq_t* viewer, int client) {
    snd_seq_client_info_t* info = nullptr;
    snd_seq_client_info_alloca(&info);
    // A client that cannot be found gives an empty name, which then fails the comparison instead
    // of crashing.
    if (snd_seq_get_any_client_info(viewer, client, info) < 0) {
        return {};
    }
    return snd_seq_client_info_get_name(info);
}

TEST(AlsaSequencerClient, MidiOutAndMidiInAreTwoPortsOfOneClientNamedWendlethorn) {
    if (!test::alsaSequencerPresent()) {
        GTEST_SKIP() << test::kNoAlsaSequencer;
    }
    auto client = host::AlsaSequencerClient::open("Wendlethorn");
    ASSERT_TRUE(client.ok()) << client.error().description();
    std::atomic<std::int64_t> clock{0};
    // Both open calls receive the same client. The callback holds a reference to clock, which is
    // declared earlier and so outlives the output.
    auto output = host::AlsaMidiOutput::open(client.value(), kRate, kPeriod,
                                             [&clock] { return clock.load(); });
    ASSERT_TRUE(output.ok()) << output.error().description();
    auto input = host::AlsaMidiInput::open(client.value());
    ASSERT_TRUE(input.ok()) << input.error().description();
    const int id = client.value()->id();
    EXPECT_EQ(output.value()->clientId(), id);
    EXPECT_EQ(input.value()->clientId(), id);
    // Within one client the port number alone tells the two apart.
    EXPECT_NE(output.value()->portId(), input.value()->portId());

    snd_seq_t* viewer = nullptr;
    ASSERT_GE(snd_seq_open(&viewer, "default", SND_SEQ_OPEN_DUPLEX, 0), 0);
    snd_seq_set_client_name(viewer, "wendlethorn-test-viewer");
    EXPECT_EQ(clientNameOf(viewer, id), "Wendlethorn");
    const PortSeen out = portOf(viewer, id, output.value()->portId());
    const PortSeen in = portOf(viewer, id, input.value()->portId());
    EXPECT_EQ(out.name, "MIDI Out");
    // The subscription bits matter here: SUBS_READ lets others subscribe to what the port sends,
    // SUBS_WRITE lets them subscribe it to a source. The route made below depends on both.
    EXPECT_NE(out.capabilities & SND_SEQ_PORT_CAP_SUBS_READ, 0U);
    EXPECT_EQ(in.name, "MIDI In");
    EXPECT_NE(in.capabilities & SND_SEQ_PORT_CAP_SUBS_WRITE, 0U);

    // "Wendlethorn:MIDI Out" to "Wendlethorn:MIDI In", as aconnect would connect them.
    snd_seq_port_subscribe_t* route = nullptr;
    snd_seq_port_subscribe_alloca(&route);
    snd_seq_addr_t from{};
    // ALSA's address fields are unsigned char, hence the narrowing casts.
    from.client = static_cast<unsigned char>(id);
    from.port = static_cast<unsigned char>(output.value()->portId());
    snd_seq_addr_t to{};
    to.client = static_cast<unsigned char>(id);
    to.port = static_cast<unsigned char>(input.value()->portId());
    snd_seq_port_subscribe_set_sender(route, &from);
    snd_seq_port_subscribe_set_dest(route, &to);
    // A third client may connect two ports that are not its own; this has to succeed before the
    // notes are sent, or they would have no destination.
    ASSERT_GE(snd_seq_subscribe_port(viewer, route), 0);

    const std::vector<std::array<std::uint8_t, 3>> sent{{0x90, 60, 100}, {0x80, 60, 0}};
    // Note i is timed at i * 256, so the note-on is for frame 0 and the note-off for frame 256.
    // Both are handed over while the clock still stands at 0.
    for (std::size_t i = 0; i < sent.size(); ++i) {
        ASSERT_TRUE(output.value()->send(static_cast<std::int64_t>(i) * kPeriod, sent[i].data(),
                                         sent[i].size()));
    }
    std::vector<std::array<std::uint8_t, 3>> received;
    host::MidiInputCycle cycle;
    const auto deadline = Clock::now() + 5s;
    while (received.size() < sent.size() && Clock::now() < deadline) {
        cycle.clear();
        input.value()->drainInto(cycle);
        for (const host::IncomingMidi& m : cycle.events()) {
            // Reading three bytes is meaningful just for messages of that length; others are
            // passed over.
            if (m.length == 3) {
                received.push_back({m.bytes[0], m.bytes[1], m.bytes[2]});
            }
        }
        // Without this the clock would stay at 0 and never reach the note-off's frame 256. One
        // period per 5 ms pass runs close to real time, where 256 frames last about 5.3 ms.
        clock.fetch_add(kPeriod);
        std::this_thread::sleep_for(5ms);
    }
    snd_seq_close(viewer);
    // Bytes and order must both survive the trip; a note lost before the deadline shows here as a
    // shorter list.
    EXPECT_EQ(received, sent);
}

} // namespace
