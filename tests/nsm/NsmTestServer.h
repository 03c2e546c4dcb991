// A small session manager for tests: the server side of the NSM protocol over OSC/UDP (liblo),
// as nsmd speaks it to its clients. Debian packages no NSM server.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace wendlethorn::test {

// One client's answer to a command: /reply (code 0) or /error (its code).
struct NsmAnswer {
    std::string path;
    int code = 0;
    std::string message;
};

// A client that announced itself, and everything it sent since.
struct NsmTestClient {
    std::string address; // where its messages come from, as an OSC URL
    std::string applicationName;
    std::string capabilities;
    std::string executableName;
    int apiMajor = 0;
    int apiMinor = 0;
    int pid = 0;
    std::string clientId;
    std::filesystem::path projectPath;
    std::vector<NsmAnswer> answers;
    // "is_dirty" and "is_clean", in the order they came.
    std::vector<std::string> dirtiness;
};

// Single-threaded: messages are read only inside waitFor(), which also runs the Qt event loop
// (so that a client in this process is served too).
class NsmTestServer {
public:
    // Clients' projects go below sessionFolder. A client that announces is answered and sent
    // its open at once, as nsmd does: the ID is the next of `clientIds` ("nAAAA" and so on
    // once they are used up), the client ID "<application name>.<ID>", the project path
    // "<sessionFolder>/<client ID>".
    explicit NsmTestServer(std::filesystem::path sessionFolder,
                           std::vector<std::string> clientIds = {});
    ~NsmTestServer();
    NsmTestServer(const NsmTestServer&) = delete;
    NsmTestServer& operator=(const NsmTestServer&) = delete;

    // Whether the socket could be made.
    [[nodiscard]] bool listening() const noexcept;
    // The value for NSM_URL.
    [[nodiscard]] std::string url() const;

    // Reads and answers messages until `done` holds or the time has passed. Returns `done()`.
    bool waitFor(const std::function<bool()>& done, int milliseconds);

    [[nodiscard]] const std::vector<NsmTestClient>& clients() const noexcept { return clients_; }
    // Waits for the client's answer to `path` after the answers already seen (`after`).
    [[nodiscard]] std::optional<NsmAnswer>
    waitForAnswer(std::size_t client, const std::string& path, std::size_t after, int milliseconds);
    // Sends /nsm/client/save to the client.
    void save(std::size_t client);
    // From now on an announce is refused (ERR_BLACKLISTED), as a manager refuses a program
    // it will not run; the client is still listed.
    void refuseAnnounces() noexcept { refusing_ = true; }

private:
    struct Osc;

    std::filesystem::path sessionFolder_;
    std::vector<std::string> clientIds_;
    std::size_t idsGiven_ = 0;
    bool refusing_ = false;
    std::vector<NsmTestClient> clients_;
    std::unique_ptr<Osc> osc_;
};

} // namespace wendlethorn::test
