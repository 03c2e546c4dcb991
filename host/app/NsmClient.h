// Taking part in a session of the New Session Manager (NSM, also behind RaySession and
// Agordejo): announcing the program, opening and saving its session where the manager says,
// reporting unsaved changes, over OSC on the socket the announce went out from.
#pragma once

#include "host/app/HostViewController.h"

#include <QObject>
#include <QPointer>
#include <QTimer>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class QSocketNotifier;

namespace wendlethorn::host {

class SessionKeeper;

// The environment variable a session manager starts its clients with: its OSC address.
inline constexpr const char* kNsmUrlVariable = "NSM_URL";
// The protocol version this client speaks, and what it can do beyond open and save: it knows
// when it has unsaved changes.
inline constexpr int kNsmApiMajor = 1;
inline constexpr int kNsmApiMinor = 1;
inline constexpr const char* kNsmCapabilities = ":dirty:";
// The session file's name inside the folder the manager's open names.
inline constexpr const char* kNsmSessionFileName = "Session.plist";
// How long the program waits for the manager's open before it starts outside a session.
inline constexpr int kNsmOpenWaitMilliseconds = 10000;
// How often the program looks whether its plug-ins are up, to answer the open.
inline constexpr int kNsmWiringCheckMilliseconds = 50;

// The protocol's error codes that this client sends.
enum class NsmError : int {
    general = -1,
    notNow = -8,
    badProject = -9,
};

// What the manager's /nsm/client/open gave.
struct NsmOpen {
    // The client's own place in the session folder: "<session>/<name>.<id>".
    std::filesystem::path projectPath;
    std::string displayName;
    // Unique within the session; the program's JACK client name.
    std::string clientId;
};

// Main thread only: the socket is read by a socket notifier in the main loop, never on the
// audio thread, and every message is answered there.
class NsmClient : public QObject {
    Q_OBJECT

public:
    // Builds the program's window from the services and returns its controller.
    using Launch = std::function<HostViewController*(HostServices services)>;

    // executableName: the name the program was started as (announced, so that the manager
    // starts it again under that name).
    explicit NsmClient(std::string executableName);
    ~NsmClient() override;
    NsmClient(const NsmClient&) = delete;
    NsmClient& operator=(const NsmClient&) = delete;

    // With NSM_URL set to a usable OSC address: announces the program and returns true. `launch`
    // then runs once, from the main loop: when the manager's open arrives, with `services` given
    // the client ID as the JACK client name and the session file in the manager's folder; or,
    // when the manager refuses the program or sends no open within kNsmOpenWaitMilliseconds,
    // with `services` as they are (outside a session, one line on standard error). Without
    // NSM_URL, or with an address that cannot be used (one line on standard error), returns
    // false and launches nothing.
    [[nodiscard]] bool start(Launch launch, HostServices services = {});

    // Whether the manager answered the announce and sent the open.
    [[nodiscard]] bool inSession() const noexcept { return opened_.has_value(); }
    [[nodiscard]] const std::optional<NsmOpen>& opened() const noexcept { return opened_; }

    // The session file for a project path: kNsmSessionFileName inside it, a folder of its own.
    [[nodiscard]] static std::filesystem::path
    sessionFileFor(const std::filesystem::path& projectPath);
    // The last part of the program's argv[0] ("wendlethorn" for "/usr/bin/wendlethorn").
    [[nodiscard]] static std::string executableNameFrom(const char* argv0);

private:
    struct Osc;

    // Message handlers (called while reading the socket).
    void announceRefused(int code, const std::string& message);
    void openRequested(NsmOpen open);
    void saveRequested();

    void readSocket();
    // Launches the program once; `services` as start() says.
    void launchOnce(HostServices services);
    // Answers the open once the plug-ins are up (or have failed).
    void checkWiring();
    void dirtyChanged(bool dirty);

    void reply(const char* path, const std::string& message);
    void error(const char* path, NsmError code, const std::string& message);
    void send(const char* path);

    std::string executableName_;
    std::string url_;
    std::unique_ptr<Osc> osc_;
    QSocketNotifier* notifier_ = nullptr;
    Launch launch_;
    HostServices services_;
    bool launched_ = false;
    bool openAnswered_ = false;
    std::optional<NsmOpen> opened_;
    QPointer<HostViewController> host_;
    QTimer openWait_;
    QTimer wiringCheck_;
};

} // namespace wendlethorn::host
