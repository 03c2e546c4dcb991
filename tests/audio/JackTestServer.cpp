// The private JACK server and the recorder.
#include "JackTestServer.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace wendlethorn::test {

// Splits PATH at the colons and stops at the first folder holding an executable jackd. Empty
// entries are skipped, so "/usr/local/bin::/usr/bin" gives two checks, and an unset PATH gives
// false.
bool JackTestServer::available() {
    const char* path = std::getenv("PATH");
    std::stringstream folders(path != nullptr ? path : "");
    std::string folder;
    while (std::getline(folders, folder, ':')) {
        if (!folder.empty() && access((folder + "/jackd").c_str(), X_OK) == 0) {
            return true;
        }
    }
    return false;
}

namespace {

using namespace std::chrono_literals;

// Names in the pool, and how long a process waits for one while other test runs hold them all.
constexpr int kNamePool = 4;
constexpr auto kLeaseWait = 180s;
constexpr auto kStartTime = 30s;
constexpr auto kStopTime = 20s;

// The server name this process holds, leased on first use and kept until the process ends: the
// lock on its file goes with the process however it ends, and the file lives beside JACK's
// registry, so every process that shares the registry sees it. Empty when no name came free.
const std::string& leasedName() {
    // The static runs the lambda once per process, so later servers get the same name at once. An
    // empty result is kept too: a lease that failed is not tried again.
    static const std::string name = [] {
        const std::filesystem::path folder = std::filesystem::is_directory("/dev/shm")
                                                 ? std::filesystem::path("/dev/shm")
                                                 : std::filesystem::temp_directory_path();
        const std::string stem = "wendlethorn-test-jack-" + std::to_string(getuid()) + "-";
        const auto deadline = std::chrono::steady_clock::now() + kLeaseWait;
        while (true) {
            for (int k = 0; k < kNamePool; ++k) {
                const std::string path = (folder / (stem + std::to_string(k) + ".lock")).string();
                // flock belongs to the open file description, which a forked child shares.
                // O_CLOEXEC drops the child's copy at exec, so a jackd that outlives this process
                // cannot keep the name leased.
                const int fd = open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0644);
                if (fd < 0) {
                    continue;
                }
                // LOCK_NB makes a held name fail at once, so the loop moves on to the next k; only
                // after a sweep over all four names does it sleep 200 ms.
                if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
                    return "wendlethorn-test-" + std::to_string(k); // fd stays open: the lease
                }
                close(fd);
            }
            if (std::chrono::steady_clock::now() > deadline) {
                return std::string();
            }
            std::this_thread::sleep_for(200ms);
        }
    }();
    return name;
}

} // namespace

pid_t spawnTiedChild(std::vector<std::string> args, const std::string& outPath,
                     const std::string& errPath) {
    // Built before the fork, because allocating memory in the child is not safe when the parent
    // has other threads. The pointers lead into args, a by-value copy that is writable and lives
    // until the return.
    std::vector<char*> argv;
    for (auto& a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid == 0) {
        // Only async-signal-safe calls between fork and exec.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        // The parent may have died between fork and prctl, in which case the death signal would
        // never come. A changed parent id shows this, and the child gives up.
        if (getppid() != parent) {
            _exit(127);
        }
        const int in = open("/dev/null", O_RDONLY);
        const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        const int err =
            errPath == outPath ? out : open(errPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        if (in < 0 || out < 0 || err < 0 || dup2(in, STDIN_FILENO) < 0 ||
            dup2(out, STDOUT_FILENO) < 0 || dup2(err, STDERR_FILENO) < 0) {
            _exit(127);
        }
        execvp(argv[0], argv.data());
        // Reached only when exec failed. The caller has a valid process id by then, so a missing
        // program shows up as a child that exits with 127, not as -1. _exit skips the exit
        // handlers and stdio buffers copied from the parent.
        _exit(127);
    }
    return pid;
}

bool terminateChild(pid_t pid) {
    // kill() takes 0 and negative ids as process groups or every process it may signal, so "no
    // child" must return before it.
    if (pid <= 0) {
        return true;
    }
    ::kill(pid, SIGTERM);
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + kStopTime;
    while (std::chrono::steady_clock::now() < deadline) {
        // WNOHANG turns this into a poll every 20 ms, which allows a deadline. It also reaps the
        // child, so its id must not be used afterwards.
        if (waitpid(pid, &status, WNOHANG) == pid) {
            return true;
        }
        std::this_thread::sleep_for(20ms);
    }
    ::kill(pid, SIGKILL);
    // SIGKILL cannot be caught or ignored, so this wait needs no deadline; it keeps the child from
    // staying a zombie.
    waitpid(pid, &status, 0);
    return false;
}

namespace {

// Starts jackd with the dummy driver under a name, its output going to a log file.
pid_t spawnServer(const std::string& name, unsigned sampleRate, unsigned periodFrames,
                  const std::string& logPath) {
    // A client timeout of 5 s instead of half a second: on a machine with every core busy a
    // client can take that long to answer the server, and should not be dropped for it.
    return spawnTiedChild({"jackd", "-n", name, "--no-realtime", "-t", "5000", "-d", "dummy", "-r",
                           std::to_string(sampleRate), "-p", std::to_string(periodFrames)},
                          logPath, logPath);
}

// Waits until a client can connect to the default server; false when the server process ended
// (pid is then -1) or did not answer in time.
bool waitUntilUp(pid_t& pid) {
    // The probe names no server and so goes to JACK_DEFAULT_SERVER, which must be set before this
    // is called. On a timeout the process still runs and pid keeps its value, so the caller has to
    // end it.
    const auto deadline = std::chrono::steady_clock::now() + kStartTime;
    while (std::chrono::steady_clock::now() < deadline) {
        jack_status_t status{};
        jack_client_t* probe = jack_client_open("probe", JackNoStartServer, &status);
        if (probe != nullptr) {
            jack_client_close(probe);
            return true;
        }
        int exitStatus = 0;
        if (waitpid(pid, &exitStatus, WNOHANG) == pid) {
            pid = -1;
            return false;
        }
        std::this_thread::sleep_for(100ms);
    }
    return false;
}

} // namespace

void JackServerTest::SetUp() {
    if (!JackTestServer::available()) {
        GTEST_SKIP() << "jackd is not installed";
    }
    ASSERT_TRUE(startServer());
}

testing::AssertionResult JackServerTest::startServer() {
    if (server) {
        // The server started below takes over the slot, so the destructor need not start one just
        // to reclaim it. If the destructor itself has to use SIGKILL, stop() sets the flag again
        // and the slot is still reclaimed.
        server->handOverSlot();
        server.reset();
    }
    // The old server must be gone before this line: its destructor unsets JACK_DEFAULT_SERVER,
    // which would wipe out the value the new constructor sets.
    server = std::make_unique<JackTestServer>();
    if (server->running()) {
        return testing::AssertionSuccess();
    }
    return testing::AssertionFailure()
           << "the JACK dummy server " << server->name() << " did not come up; jackd said:\n"
           << server->log();
}

JackTestServer::JackTestServer(unsigned sampleRate, unsigned periodFrames) : name_(leasedName()) {
    if (name_.empty()) {
        startError_ = "no test server name came free: other test runs hold all of them";
        return;
    }
    // Set before the server is spawned, since the probe in waitUntilUp() and the clients opened
    // later in this process find the server through it.
    setenv("JACK_DEFAULT_SERVER", name_.c_str(), 1);
    setenv("JACK_NO_START_SERVER", "1", 1);
    std::string logTemplate = (std::filesystem::temp_directory_path() / "jackd-XXXXXX").string();
    // mkstemp creates the file and writes its unique name over the X's in place. The descriptor is
    // not needed, as the child opens the log by path; logPath_ is set only after success, so the
    // destructor removes only a file made here.
    const int logFd = mkstemp(logTemplate.data());
    if (logFd < 0) {
        startError_ = std::string("no log file: ") + std::strerror(errno);
        return;
    }
    close(logFd);
    logPath_ = logTemplate;

    pid_ = spawnServer(name_, sampleRate, periodFrames, logPath_);
    if (pid_ < 0) {
        startError_ = "jackd could not be started";
        return;
    }
    running_ = waitUntilUp(pid_);
    if (!running_) {
        // Ends a server that is up but did not answer in time. If it exited by itself,
        // waitUntilUp() has set pid_ to -1 and no signal is sent. The log stays for the failure
        // message.
        stop();
    }
}

std::string JackTestServer::log() const {
    std::ifstream in(logPath_);
    std::stringstream text;
    text << in.rdbuf();
    return startError_.empty() ? text.str() : startError_ + "\n" + text.str();
}

// Waits without a time limit, so the signal must be one that ends jackd. Any signal but SIGTERM
// counts as leaving the slot taken, and an earlier mark is kept.
void JackTestServer::kill(int signal) {
    if (pid_ > 0) {
        ::kill(pid_, signal);
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
        slotLeft_ = slotLeft_ || signal != SIGTERM;
    }
    running_ = false;
}

void JackTestServer::stop() {
    if (pid_ > 0) {
        // terminateChild() has to stand first: with slotLeft_ on the left, a flag already true
        // would short-circuit the || and the server would never be stopped.
        slotLeft_ = !terminateChild(pid_) || slotLeft_;
        pid_ = -1;
    }
    running_ = false;
}

void JackTestServer::reclaimSlot() {
    // Uses a local id, because pid_ is already -1 here. Rate and period do not matter for the
    // slot, only the name does.
    pid_t pid = spawnServer(name_, kRate, kPeriod, logPath_);
    if (pid > 0 && waitUntilUp(pid) && terminateChild(pid)) {
        slotLeft_ = false;
        return;
    }
    if (pid > 0) {
        terminateChild(pid);
    }
    std::fprintf(stderr, "[ warning  ] the JACK slot of %s may stay registered\n", name_.c_str());
}

JackTestServer::~JackTestServer() {
    stop();
    // Reclaiming comes before the clean-up below, because the short-lived server writes to the log
    // file and its probe needs JACK_DEFAULT_SERVER.
    if (slotLeft_) {
        reclaimSlot();
    }
    if (!logPath_.empty()) {
        std::remove(logPath_.c_str());
    }
    unsetenv("JACK_DEFAULT_SERVER");
}

// All buffers get their full size here, so the process callback never allocates. The call table
// suffices for periods of 16 frames or more: 48000 frames give 3001 entries, while a period of 256
// fills 188.
JackRecorder::JackRecorder(const char* clientName, std::size_t capacityFrames)
    : left_(capacityFrames, 0.0F), right_(capacityFrames, 0.0F), calls_(capacityFrames / 16 + 1) {
    jack_status_t status{};
    client_ = jack_client_open(clientName, JackNoStartServer, &status);
    if (client_ == nullptr) {
        return;
    }
    in1_ = jack_port_register(client_, "in_1", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    in2_ = jack_port_register(client_, "in_2", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    jack_set_process_callback(client_, &JackRecorder::process, this);
    jack_set_xrun_callback(client_, &JackRecorder::onXrun, this);
    // Activation comes last because process() may run from then on and uses both ports. Any
    // failure closes the client, and open() then returns false.
    if (in1_ == nullptr || in2_ == nullptr || jack_activate(client_) != 0) {
        jack_client_close(client_);
        client_ = nullptr;
    }
}

JackRecorder::~JackRecorder() {
    if (client_ != nullptr) {
        // Stops the callbacks before the buffers they write to are destroyed.
        jack_deactivate(client_);
        jack_client_close(client_);
    }
}

int JackRecorder::process(jack_nframes_t frames, void* self) noexcept {
    auto& r = *static_cast<JackRecorder*>(self);
    if (!r.armed_.load()) {
        return 0;
    }
    const std::size_t at = r.written_.load();
    // Cuts the last cycle to the space left: with a capacity of 48000 and 47872 written, a cycle
    // of 256 records 128 frames. Once full, n is 0 and nothing more is stored.
    const std::size_t n = std::min<std::size_t>(frames, r.left_.size() - at);
    const std::size_t call = r.callCount_.load();
    if (n > 0 && call < r.calls_.size()) {
        r.calls_[call] = {jack_last_frame_time(r.client_), at, n};
        // Stored after the entry is filled, so indexOfFrame() on another thread reads only
        // complete entries.
        r.callCount_.store(call + 1);
    }
    const auto* a = static_cast<const float*>(jack_port_get_buffer(r.in1_, frames));
    const auto* b = static_cast<const float*>(jack_port_get_buffer(r.in2_, frames));
    std::copy_n(a, n, r.left_.begin() + static_cast<std::ptrdiff_t>(at));
    std::copy_n(b, n, r.right_.begin() + static_cast<std::ptrdiff_t>(at));
    // Raised only after both copies, so samples below frames() are already in place for a reader
    // on another thread.
    r.written_.store(at + n);
    return 0;
}

std::int64_t JackRecorder::indexOfFrame(std::int64_t frame) const noexcept {
    // Searches from the newest call back, so a repeated cycle yields its last recording. With
    // calls {1000, 0, 256} and {1512, 256, 256}, frame 1600 gives 256 + 88 = 344, and frame 1300
    // falls in the gap and gives -1.
    for (std::size_t i = callCount_.load(); i-- > 0;) {
        const Call& c = calls_[i];
        if (frame >= c.cycleStart && frame < c.cycleStart + static_cast<std::int64_t>(c.frames)) {
            return static_cast<std::int64_t>(c.index) + (frame - c.cycleStart);
        }
    }
    return -1;
}

int JackRecorder::onXrun(void* self) noexcept {
    auto& r = *static_cast<JackRecorder*>(self);
    if (r.armed_.load()) {
        ++r.xruns_;
    }
    return 0;
}

std::vector<std::string> JackRecorder::connectionsOf(const char* port) const {
    std::vector<std::string> names;
    jack_port_t* p = jack_port_by_name(client_, port);
    if (p == nullptr) {
        return names;
    }
    // This variant also works for ports of other clients, such as the system ones. It returns null
    // when nothing is connected, and the caller must free the list with jack_free.
    const char** list = jack_port_get_all_connections(client_, p);
    for (const char** it = list; it != nullptr && *it != nullptr; ++it) {
        names.emplace_back(*it);
    }
    if (list != nullptr) {
        jack_free(list);
    }
    return names;
}

// Takes a snapshot of the present connections, so the client to be recorded must be connected to
// the playback ports first. A source that is already linked to the recorder makes jack_connect
// fail and is not counted.
int JackRecorder::followSystemPlayback() {
    int made = 0;
    const char* own[] = {jack_port_name(in1_), jack_port_name(in2_)};
    const char* system[] = {"system:playback_1", "system:playback_2"};
    for (int i = 0; i < 2; ++i) {
        for (const std::string& source : connectionsOf(system[i])) {
            if (jack_connect(client_, source.c_str(), own[i]) == 0) {
                ++made;
            }
        }
    }
    return made;
}

} // namespace wendlethorn::test
