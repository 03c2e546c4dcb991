// A private JACK server with the dummy driver for one test run, and a client that records what
// another client sends to the system playback ports.
#pragma once

#include <gtest/gtest.h>
#include <jack/jack.h>

#include <atomic>
#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

namespace wendlethorn::test {

// The rate and period of every test server.
inline constexpr unsigned kRate = 48000;
inline constexpr unsigned kPeriod = 256;
// The factory preset the engine tests play on a test server.
inline constexpr const char* kPresetName = "Clockwork";

// Starts a program (args[0], looked up on PATH) with its standard output and error going to files
// (one path for both is fine). The child gets SIGTERM when this process ends, however it ends.
// Returns its process id, or -1.
pid_t spawnTiedChild(std::vector<std::string> args, const std::string& outPath,
                     const std::string& errPath);
// Sends SIGTERM and waits for the child; kills it when it has not ended within 20 s. Returns
// whether it ended by itself.
bool terminateChild(pid_t pid);

// Starts `jackd --no-realtime -d dummy` and makes it the default server of this process
// (JACK_DEFAULT_SERVER). Stops it when destroyed.
//
// JACK2 keeps 8 server slots per machine in a shared-memory registry and gives a dead server's
// slot back only to a server of the same name. So the name comes from a small pool shared by all
// test processes on the machine (each process holds one name for its lifetime, through a lock
// file beside the registry), a server is stopped with SIGTERM and waited for, and a server that
// had to be killed has its slot reclaimed by a short-lived server of the same name: however the
// tests end, they hold at most the pool's slots.
class JackTestServer {
public:
    // Whether a jackd program is on PATH.
    [[nodiscard]] static bool available();

    explicit JackTestServer(unsigned sampleRate = kRate, unsigned periodFrames = kPeriod);
    ~JackTestServer();
    JackTestServer(const JackTestServer&) = delete;
    JackTestServer& operator=(const JackTestServer&) = delete;

    // Whether a client could connect within the start-up time.
    [[nodiscard]] bool running() const noexcept { return running_; }
    [[nodiscard]] const std::string& name() const noexcept { return name_; }
    // What jackd printed (its standard output and error), or why it could not be started.
    [[nodiscard]] std::string log() const;
    // Ends the server with a signal (SIGKILL: as if it crashed) and waits for it to go.
    void kill(int signal);
    // The next server is started under the same name and takes over a killed server's slot, so
    // this one need not reclaim it.
    void handOverSlot() noexcept { slotLeft_ = false; }

private:
    // Sends SIGTERM and waits for the exit; kills the server when it does not go in time.
    void stop();
    // Starts and stops a server of this name, which frees the slot a killed one left.
    void reclaimSlot();

    std::string name_;
    std::string logPath_;
    std::string startError_;
    pid_t pid_ = -1;
    bool running_ = false;
    bool slotLeft_ = false;
};

// A test on a server of its own at kRate and kPeriod: skipped where jackd is not installed,
// failed (with jackd's own message) when the server does not come up. A test may kill the
// server and start a new one.
class JackServerTest : public testing::Test {
protected:
    void SetUp() override;
    void TearDown() override { server.reset(); }

    // Ends the server (if any) and starts a new one; fails with jackd's message when it did not
    // come up.
    [[nodiscard]] testing::AssertionResult startServer();

    std::unique_ptr<JackTestServer> server;
};

// A JACK client with two inputs that records, while armed, into buffers allocated up front.
class JackRecorder {
public:
    JackRecorder(const char* clientName, std::size_t capacityFrames);
    ~JackRecorder();
    JackRecorder(const JackRecorder&) = delete;
    JackRecorder& operator=(const JackRecorder&) = delete;

    [[nodiscard]] bool open() const noexcept { return client_ != nullptr; }

    // Connects every port that feeds system:playback_1 and _2 to the recorder's inputs.
    // Returns how many connections were made.
    int followSystemPlayback();
    // Names of the ports connected to a port, e.g. "system:playback_1".
    [[nodiscard]] std::vector<std::string> connectionsOf(const char* port) const;

    void arm(bool on) noexcept { armed_.store(on); }
    [[nodiscard]] std::size_t frames() const noexcept { return written_.load(); }
    // Where the server's frame `frame` lies in the recording: the index of the sample recorded
    // for it in the last call whose cycle covered it, or -1 when no call recorded it. Late
    // cycles may leave gaps or repeat a cycle, so the recording's index alone does not say it.
    [[nodiscard]] std::int64_t indexOfFrame(std::int64_t frame) const noexcept;
    // Cycles the server reported late while recording: the recording then has gaps, and its
    // frame positions no longer map onto the played timeline.
    [[nodiscard]] int xruns() const noexcept { return xruns_.load(); }
    [[nodiscard]] const std::vector<float>& left() const noexcept { return left_; }
    [[nodiscard]] const std::vector<float>& right() const noexcept { return right_; }

private:
    static int process(jack_nframes_t frames, void* self) noexcept;
    static int onXrun(void* self) noexcept;

    jack_client_t* client_ = nullptr;
    jack_port_t* in1_ = nullptr;
    jack_port_t* in2_ = nullptr;
    std::vector<float> left_;
    std::vector<float> right_;
    std::atomic<bool> armed_{false};
    std::atomic<std::size_t> written_{0};
    // Per recording call: the cycle's first frame on the server's clock, where it was written.
    struct Call {
        std::int64_t cycleStart = 0;
        std::size_t index = 0;
        std::size_t frames = 0;
    };
    std::vector<Call> calls_;
    std::atomic<std::size_t> callCount_{0};
    std::atomic<int> xruns_{0};
};

} // namespace wendlethorn::test
