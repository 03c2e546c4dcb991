// The private JACK server and the recorder.
#include "JackTestServer.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace wendlethorn::test {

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

void JackServerTest::SetUp() {
    if (!JackTestServer::available()) {
        GTEST_SKIP() << "jackd is not installed";
    }
    ASSERT_TRUE(startServer()) << "the JACK dummy server did not come up";
}

bool JackServerTest::startServer() {
    server.reset();
    server = std::make_unique<JackTestServer>();
    return server->running();
}

JackTestServer::JackTestServer(unsigned sampleRate, unsigned periodFrames)
    : name_("wendlethorn-test-" + std::to_string(getpid())) {
    setenv("JACK_DEFAULT_SERVER", name_.c_str(), 1);
    setenv("JACK_NO_START_SERVER", "1", 1);
    const std::string rate = std::to_string(sampleRate);
    const std::string period = std::to_string(periodFrames);
    std::vector<std::string> args{"jackd", "-n", name_, "--no-realtime", "-d", "dummy",
                                  "-r",    rate, "-p",  period};
    std::vector<char*> argv;
    for (auto& a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    const int spawned = posix_spawnp(&pid_, "jackd", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        pid_ = -1;
        return;
    }

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (std::chrono::steady_clock::now() < deadline) {
        jack_status_t status{};
        jack_client_t* probe = jack_client_open("probe", JackNoStartServer, &status);
        if (probe != nullptr) {
            jack_client_close(probe);
            running_ = true;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

void JackTestServer::kill(int signal) {
    if (pid_ > 0) {
        ::kill(pid_, signal);
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
    }
    running_ = false;
}

JackTestServer::~JackTestServer() {
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        int status = 0;
        for (int i = 0; i < 50 && waitpid(pid_, &status, WNOHANG) == 0; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        if (waitpid(pid_, &status, WNOHANG) == 0) {
            ::kill(pid_, SIGKILL);
            waitpid(pid_, &status, 0);
        }
    }
    unsetenv("JACK_DEFAULT_SERVER");
}

JackRecorder::JackRecorder(const char* clientName, std::size_t capacityFrames)
    : left_(capacityFrames, 0.0F), right_(capacityFrames, 0.0F) {
    jack_status_t status{};
    client_ = jack_client_open(clientName, JackNoStartServer, &status);
    if (client_ == nullptr) {
        return;
    }
    in1_ = jack_port_register(client_, "in_1", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    in2_ = jack_port_register(client_, "in_2", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    jack_set_process_callback(client_, &JackRecorder::process, this);
    jack_set_xrun_callback(client_, &JackRecorder::onXrun, this);
    if (in1_ == nullptr || in2_ == nullptr || jack_activate(client_) != 0) {
        jack_client_close(client_);
        client_ = nullptr;
    }
}

JackRecorder::~JackRecorder() {
    if (client_ != nullptr) {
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
    const std::size_t n = std::min<std::size_t>(frames, r.left_.size() - at);
    const auto* a = static_cast<const float*>(jack_port_get_buffer(r.in1_, frames));
    const auto* b = static_cast<const float*>(jack_port_get_buffer(r.in2_, frames));
    std::copy_n(a, n, r.left_.begin() + static_cast<std::ptrdiff_t>(at));
    std::copy_n(b, n, r.right_.begin() + static_cast<std::ptrdiff_t>(at));
    r.written_.store(at + n);
    return 0;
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
    const char** list = jack_port_get_all_connections(client_, p);
    for (const char** it = list; it != nullptr && *it != nullptr; ++it) {
        names.emplace_back(*it);
    }
    if (list != nullptr) {
        jack_free(list);
    }
    return names;
}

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
