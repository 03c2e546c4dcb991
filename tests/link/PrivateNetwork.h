// A user and network namespace of the test process's own, with only the loopback interface, up:
// Link peers in a test find each other there and nothing else, and no packet leaves the machine.
#pragma once

#include <string>

namespace wendlethorn::test {

// Moves the process into a new user and network namespace (as `unshare -rn` does; as root, a
// network namespace alone when user namespaces are refused) and brings the loopback interface
// up. Must run before the process starts a thread. Returns an empty string, or what failed.
std::string enterPrivateNetwork();

// Any thread, after enterPrivateNetwork: what failed ("" when the namespace is ready).
const std::string& privateNetworkError();

} // namespace wendlethorn::test
