// The test process's own network: a fresh namespace holding just the loopback interface.
#include "PrivateNetwork.h"

#include <cerrno>
#include <cstring>
#include <fstream>

#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace wendlethorn::test {

namespace {

// Moves the process into a fresh network namespace and readies its loopback interface, each step
// yielding an empty string on success or a description of what failed. enterPrivateNetwork runs
// the steps in order and skips the rest after the first failure. The outcome stays in one
// function-local string that privateNetworkError reads; it starts as a failure text, so a process
// that never entered is not taken for a ready one.
std::string& error() {
    static std::string text = "the private network was not entered";
    return text;
}

std::string systemError(const std::string& what) {
    return what + ": " + std::strerror(errno);
}

bool writeFile(const char* path, const std::string& text) {
    std::ofstream file(path);
    file << text;
    // The text may sit in the stream's buffer until close, so a write the kernel refuses may show
    // only in the state checked afterwards.
    file.close();
    return !file.fail();
}

// Maps the caller's user and group to root inside the new user namespace.
std::string mapToRoot(uid_t uid, gid_t gid) {
    // An unprivileged process may write gid_map only once setgroups is denied, so this comes
    // first.
    if (!writeFile("/proc/self/setgroups", "deny")) {
        return "cannot write /proc/self/setgroups";
    }
    // For uid 1000 this writes "0 1000 1": ID 0 inside stands for 1000 outside, for a range of one
    // ID.
    if (!writeFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1")) {
        return "cannot write /proc/self/uid_map";
    }
    if (!writeFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1")) {
        return "cannot write /proc/self/gid_map";
    }
    return {};
}

std::string bringLoopbackUp() {
    const int socketFd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (socketFd < 0) {
        return systemError("socket");
    }
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    std::string failure;
    if (ioctl(socketFd, SIOCGIFFLAGS, &request) != 0) {
        failure = systemError("reading the loopback interface's flags");
    } else {
        request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
        if (ioctl(socketFd, SIOCSIFFLAGS, &request) != 0) {
            failure = systemError("bringing the loopback interface up");
        }
    }
    // Closed only after the failure text is built, since close may change errno.
    close(socketFd);
    return failure;
}

// The namespace holds the loopback interface and nothing else.
std::string checkOnlyLoopback() {
    struct if_nameindex* names = ::if_nameindex();
    if (names == nullptr) {
        return systemError("listing the network interfaces");
    }
    std::string failure;
    for (const struct if_nameindex* name = names; name->if_index != 0; ++name) {
        if (std::strcmp(name->if_name, "lo") != 0) {
            failure = std::string("the namespace has an interface besides lo: ") + name->if_name;
        }
    }
    if_freenameindex(names);
    return failure;
}

} // namespace

std::string enterPrivateNetwork() {
    // Read before unshare: in a new user namespace without a mapping, these calls would return the
    // overflow IDs.
    const uid_t uid = geteuid();
    const gid_t gid = getegid();
    std::string failure;
    if (unshare(CLONE_NEWUSER | CLONE_NEWNET) == 0) {
        failure = mapToRoot(uid, gid);
    } else if (uid == 0 && unshare(CLONE_NEWNET) == 0) {
        failure.clear();
    } else {
        failure = systemError("unshare(CLONE_NEWUSER | CLONE_NEWNET)");
    }
    if (failure.empty()) {
        failure = bringLoopbackUp();
    }
    if (failure.empty()) {
        failure = checkOnlyLoopback();
    }
    error() = failure;
    return failure;
}

const std::string& privateNetworkError() {
    return error();
}

} // namespace wendlethorn::test
