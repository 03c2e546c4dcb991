// The program as a client of a New Session Manager, on liblo.
#include "host/app/NsmClient.h"

#include "host/app/SessionKeeper.h"

#include <QSocketNotifier>

#include <lo/lo.h>
#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <type_traits>
#include <unistd.h>
#include <vector>

namespace wendlethorn::host {

namespace {

// Holds the exchange with a session manager over one UDP socket: an announce goes out, and what
// comes back decides how the program is launched. An open, a refusal and the timeout all end in
// launchOnce(), whose launched_ flag lets the first of them win. After an open, checkWiring()
// polls the controller until its plug-ins have settled and only then answers; saves are turned
// down until that point. The handlers run on osc_, launch_ and services_, so start() fills these
// before the socket is read.
constexpr const char* kAnnouncePath = "/nsm/server/announce";
constexpr const char* kOpenPath = "/nsm/client/open";
constexpr const char* kSavePath = "/nsm/client/save";

struct AddressFree {
    void operator()(lo_address address) const noexcept { lo_address_free(address); }
};
struct ServerFree {
    void operator()(lo_server server) const noexcept { lo_server_free(server); }
};
struct MessageFree {
    void operator()(lo_message message) const noexcept { lo_message_free(message); }
};
using MessagePointer = std::unique_ptr<std::remove_pointer_t<lo_message>, MessageFree>;

// liblo reports socket errors here; a manager that has gone away shows as silence, and the
// program goes on as it is.
void ignoreSocketError(int /*number*/, const char* /*message*/, const char* /*where*/) {}

// The string argument at `index` of a message whose type string is `types`; empty when the
// argument is missing or not a string. OSC aligns arguments to 4 bytes only, so they are read
// as bytes, never through lo_arg's members (8-byte aligned).
std::string stringArgument(const char* types, lo_arg** argv, int argc, int index) {
    // The type string holds one character per argument, so index must stay below argc before
    // types[index] is read. With types "sis", index 0 and 2 pass and index 1 gives an empty
    // string.
    if (types == nullptr || index >= argc || types[index] != LO_STRING) {
        return {};
    }
    return std::string(reinterpret_cast<const char*>(argv[index]));
}

// The 32-bit integer argument at `index`; 0 when it is missing or not one.
std::int32_t intArgument(const char* types, lo_arg** argv, int argc, int index) {
    std::int32_t value = 0;
    if (types != nullptr && index < argc && types[index] == LO_INT32) {
        std::memcpy(&value, argv[index], sizeof value);
    }
    return value;
}

// The numeric addresses a host name stands for (an IPv4 one also as IPv6 maps it).
std::vector<std::string> numericAddressesOf(const char* host) {
    std::vector<std::string> out;
    addrinfo hints{};
    // Both address families are asked for, because the source of a message may be reported as
    // either one.
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;
    if (host == nullptr || ::getaddrinfo(host, nullptr, &hints, &found) != 0) {
        // A name that does not resolve gives an empty list, and fromManager() then matches no
        // message at all.
        return out;
    }
    for (const addrinfo* a = found; a != nullptr; a = a->ai_next) {
        char numeric[NI_MAXHOST];
        if (::getnameinfo(a->ai_addr, a->ai_addrlen, numeric, sizeof numeric, nullptr, 0,
                          NI_NUMERICHOST) == 0) {
            out.emplace_back(numeric);
            if (a->ai_family == AF_INET) {
                out.push_back(std::string("::ffff:") + numeric);
            }
        }
    }
    ::freeaddrinfo(found);
    return out;
}

} // namespace

// The socket and the manager's address: the port and the numeric addresses of its host, which
// every command must come from.
struct NsmClient::Osc {
    std::unique_ptr<std::remove_pointer_t<lo_server>, ServerFree> server;
    std::unique_ptr<std::remove_pointer_t<lo_address>, AddressFree> manager;
    std::string managerPort;
    std::vector<std::string> managerHosts;

    // Whether a message came from the manager. Anyone on the network can send to the socket;
    // only the manager may open, save or refuse.
    [[nodiscard]] bool fromManager(lo_message message) const {
        // The source belongs to the message, so it is only borrowed here and must not be freed.
        const lo_address source = message == nullptr ? nullptr : lo_message_get_source(message);
        if (source == nullptr) {
            return false;
        }
        const char* port = lo_address_get_port(source);
        const char* host = lo_address_get_hostname(source);
        // Port and host are compared as text, and both must match: another program on the
        // manager's own machine has the right host but a different port. The host list holds
        // numeric forms only, so a source given as a name does not match.
        return port != nullptr && host != nullptr && managerPort == port &&
               std::find(managerHosts.begin(), managerHosts.end(), host) != managerHosts.end();
    }
};

// Only sets up the two timers; neither runs yet. openWait_ fires once and launches with the
// services as start() received them, while wiringCheck_ repeats until checkWiring() stops it.
NsmClient::NsmClient(std::string executableName) : executableName_(std::move(executableName)) {
    openWait_.setSingleShot(true);
    openWait_.setInterval(kNsmOpenWaitMilliseconds);
    connect(&openWait_, &QTimer::timeout, this, [this] {
        std::cerr << "No session manager answered at " << url_ << " within "
                  << kNsmOpenWaitMilliseconds / 1000 << " s; the program starts outside a session."
                  << std::endl;
        launchOnce(services_);
    });
    wiringCheck_.setInterval(kNsmWiringCheckMilliseconds);
    connect(&wiringCheck_, &QTimer::timeout, this, &NsmClient::checkWiring);
}

NsmClient::~NsmClient() = default;

std::filesystem::path NsmClient::sessionFileFor(const std::filesystem::path& projectPath) {
    return projectPath / kNsmSessionFileName;
}

// A null argv0, or a path without a last part such as "/usr/bin/", falls back to the fixed name,
// so the announce never carries an empty executable name.
std::string NsmClient::executableNameFrom(const char* argv0) {
    const std::string name =
        argv0 == nullptr ? std::string() : std::filesystem::path(argv0).filename().string();
    return name.empty() ? std::string("WendlethornHostMac") : name;
}

// The checks run from cheap to costly, and each one that fails returns false before osc_ is set.
// The handlers are registered before the announce goes out, so that whatever the manager sends
// back finds them in place.
bool NsmClient::start(Launch launch, HostServices services) {
    const char* url = std::getenv(kNsmUrlVariable);
    if (url == nullptr || *url == '\0') {
        return false;
    }
    url_ = url;
    // The manager tells its clients apart by the address their messages come from, so every
    // message goes out from the one socket that receives its commands; that socket speaks the
    // manager's own protocol, which for NSM is UDP.
    if (lo_url_get_protocol_id(url) != LO_UDP) {
        std::cerr << kNsmUrlVariable << " is not an osc.udp:// address (" << url_
                  << "); the program starts outside a session." << std::endl;
        return false;
    }
    auto osc = std::make_unique<Osc>();
    osc->manager.reset(lo_address_new_from_url(url));
    // Without a port given, liblo picks a free one; the manager learns it from the announce's
    // source address.
    osc->server.reset(lo_server_new_with_proto(nullptr, LO_UDP, &ignoreSocketError));
    if (!osc->manager || !osc->server) {
        std::cerr << "The session manager's address " << url_
                  << " cannot be used; the program starts outside a session." << std::endl;
        return false;
    }
    if (const char* port = lo_address_get_port(osc->manager.get())) {
        osc->managerPort = port;
    }
    osc->managerHosts = numericAddressesOf(lo_address_get_hostname(osc->manager.get()));
    osc_ = std::move(osc);
    launch_ = std::move(launch);
    services_ = std::move(services);

    lo_server server = osc_->server.get();
    // No type string is given, so the handler is called whatever the arguments are; the two
    // argument helpers check each type themselves. Returning 0 tells liblo the message is dealt
    // with, so one from a stranger ends here and is not passed on to a later method.
    lo_server_add_method(
        server, "/error", nullptr,
        [](const char*, const char* types, lo_arg** argv, int argc, lo_message message,
           void* self) {
            auto* client = static_cast<NsmClient*>(self);
            if (!client->osc_->fromManager(message)) {
                return 0;
            }
            // The first argument of an error names the message it answers; only an error about the
            // announce counts as a refusal.
            if (stringArgument(types, argv, argc, 0) == kAnnouncePath) {
                static_cast<NsmClient*>(self)->announceRefused(
                    intArgument(types, argv, argc, 1), stringArgument(types, argv, argc, 2));
            }
            return 0;
        },
        this);
    lo_server_add_method(
        server, kOpenPath, "sss",
        [](const char*, const char* types, lo_arg** argv, int argc, lo_message message,
           void* self) {
            auto* client = static_cast<NsmClient*>(self);
            if (!client->osc_->fromManager(message)) {
                return 0;
            }
            client->openRequested(NsmOpen{stringArgument(types, argv, argc, 0),
                                          stringArgument(types, argv, argc, 1),
                                          stringArgument(types, argv, argc, 2)});
            return 0;
        },
        this);
    lo_server_add_method(
        server, kSavePath, "",
        [](const char*, const char*, lo_arg**, int, lo_message message, void* self) {
            auto* client = static_cast<NsmClient*>(self);
            if (!client->osc_->fromManager(message)) {
                return 0;
            }
            client->saveRequested();
            return 0;
        },
        this);
    // Everything else (the announce's answer, session_is_loaded) needs no answer: the open
    // follows the answer at once.
    lo_server_add_method(
        server, nullptr, nullptr,
        [](const char*, const char*, lo_arg**, int, lo_message, void*) { return 0; }, nullptr);

    // The socket wakes the main loop through this notifier, so the handlers run on the main thread
    // without a polling timer.
    notifier_ = new QSocketNotifier(lo_server_get_socket_fd(server), QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &NsmClient::readSocket);

    // The order of the arguments is fixed by the protocol: name, capabilities, executable, major
    // and minor version, process ID. The name is the engine's default client name, not one set in
    // the services passed in.
    MessagePointer announce(lo_message_new());
    lo_message_add_string(announce.get(), AudioEngineOptions{}.clientName.c_str());
    lo_message_add_string(announce.get(), kNsmCapabilities);
    lo_message_add_string(announce.get(), executableName_.c_str());
    lo_message_add_int32(announce.get(), kNsmApiMajor);
    lo_message_add_int32(announce.get(), kNsmApiMinor);
    lo_message_add_int32(announce.get(), static_cast<std::int32_t>(::getpid()));
    // Over UDP a successful send only means that the datagram left; a manager that is not
    // listening is caught by openWait_.
    if (lo_send_message_from(osc_->manager.get(), server, kAnnouncePath, announce.get()) < 0) {
        std::cerr << "The session manager at " << url_ << " cannot be reached ("
                  << lo_address_errstr(osc_->manager.get())
                  << "); the program starts outside a session." << std::endl;
        // False means that nothing will be launched, but launch_ and the handlers are already in
        // place. With the notifier off, a late open cannot reach launchOnce().
        notifier_->setEnabled(false);
        return false;
    }
    openWait_.start();
    return true;
}

void NsmClient::readSocket() {
    // Reads until nothing is waiting, as one wake-up may stand for several messages. The zero
    // timeout keeps the main loop from blocking.
    while (osc_ && lo_server_recv_noblock(osc_->server.get(), 0) > 0) {
    }
}

void NsmClient::announceRefused(int code, const std::string& message) {
    // A refusal that comes after the timeout or an open has nothing left to decide.
    if (launched_) {
        return;
    }
    std::cerr << "The session manager refused the program (" << code << ": " << message
              << "); the program starts outside a session." << std::endl;
    launchOnce(services_);
}

void NsmClient::openRequested(NsmOpen open) {
    if (opened_ || launched_) {
        // The program holds one session for the life of its process (no :switch:).
        error(kOpenPath, NsmError::notNow,
              opened_ ? "Wendlethorn opens one session per start; restart it to switch"
                      : "Wendlethorn started outside a session before the open arrived");
        return;
    }
    // Works on a copy, so services_ keeps the values meant for a start outside a session.
    HostServices services = services_;
    // An empty client ID leaves the client name as it was.
    if (!open.clientId.empty()) {
        services.engineOptions.clientName = open.clientId;
    }
    // For a project path "/s/Name.nABC" this gives "/s/Name.nABC/Session.plist". It is read before
    // the open is moved into opened_ below.
    services.managedSessionFile = sessionFileFor(open.projectPath);
    opened_ = std::move(open);
    launchOnce(std::move(services));
}

// The flag is set at once although the window is built later, so a second trigger arriving before
// the queued call runs is already turned away. Stopping openWait_ keeps the timeout message from
// appearing after an open. As this object is the call's context, destroying it first drops the
// launch.
void NsmClient::launchOnce(HostServices services) {
    if (launched_) {
        return;
    }
    launched_ = true;
    openWait_.stop();
    // Not inside the socket's handler: the window is built from the main loop itself.
    QMetaObject::invokeMethod(
        this,
        [this, services = std::move(services)]() mutable {
            host_ = launch_(std::move(services));
            // Only a program launched by an open owes the manager an answer and reports on unsaved
            // changes; after a refusal or timeout opened_ is empty and neither is set up.
            if (opened_ && host_ && host_->sessionKeeper != nullptr) {
                connect(host_->sessionKeeper, &SessionKeeper::dirtyChanged, this,
                        &NsmClient::dirtyChanged);
                wiringCheck_.start();
            }
        },
        Qt::QueuedConnection);
}

void NsmClient::checkWiring() {
    // host_ is a QPointer and turns null when the controller is destroyed, which ends the polling.
    if (!host_) {
        wiringCheck_.stop();
        return;
    }
    const auto state = host_->wiringState();
    // Any state but these two means wiring is still under way, so the next tick, 50 ms later,
    // looks again.
    if (state != HostViewController::WiringState::wired &&
        state != HostViewController::WiringState::failed) {
        return;
    }
    wiringCheck_.stop();
    // Set on failure too, since an error is also an answer. saveRequested() therefore checks
    // restored() as well.
    openAnswered_ = true;
    const SessionKeeper* keeper = host_->sessionKeeper;
    if (state == HostViewController::WiringState::failed || !keeper->restored()) {
        error(kOpenPath, NsmError::general, "Wendlethorn's plug-ins could not be started");
    } else if (keeper->restoreProblem()) {
        error(kOpenPath, NsmError::badProject,
              "The session file could not be read (" + *keeper->restoreProblem() +
                  "); it was set aside and Wendlethorn starts on Default");
    } else {
        reply(kOpenPath, "Opened " + keeper->file()->string());
    }
}

void NsmClient::saveRequested() {
    // Until the queued launch has run, host_ is null and a save is answered with notNow (-8). The
    // same goes for the time before the open is answered, when a save could write a state that was
    // never restored.
    SessionKeeper* keeper = host_ ? host_->sessionKeeper : nullptr;
    if (keeper == nullptr || !openAnswered_ || !keeper->restored()) {
        error(kSavePath, NsmError::notNow, "Wendlethorn is still opening its session");
        return;
    }
    const auto saved = keeper->save();
    if (saved) {
        reply(kSavePath, "Saved " + saved.value().string());
    } else {
        std::cerr << "The session could not be saved: " << saved.error().message << std::endl;
        error(kSavePath, NsmError::general,
              "The session could not be saved: " + saved.error().message);
    }
}

// These two messages carry no arguments; the path alone tells the state.
void NsmClient::dirtyChanged(bool dirty) {
    send(dirty ? "/nsm/client/is_dirty" : "/nsm/client/is_clean");
}

// The first argument repeats the path being answered, which is how the manager matches the reply
// to its request.
void NsmClient::reply(const char* path, const std::string& message) {
    MessagePointer m(lo_message_new());
    lo_message_add_string(m.get(), path);
    lo_message_add_string(m.get(), message.c_str());
    lo_send_message_from(osc_->manager.get(), osc_->server.get(), "/reply", m.get());
}

// Like reply(), but with the code between path and text, for example "/nsm/client/save", -8,
// "…still opening its session".
void NsmClient::error(const char* path, NsmError code, const std::string& message) {
    MessagePointer m(lo_message_new());
    lo_message_add_string(m.get(), path);
    lo_message_add_int32(m.get(), static_cast<std::int32_t>(code));
    lo_message_add_string(m.get(), message.c_str());
    lo_send_message_from(osc_->manager.get(), osc_->server.get(), "/error", m.get());
}

void NsmClient::send(const char* path) {
    MessagePointer m(lo_message_new());
    lo_send_message_from(osc_->manager.get(), osc_->server.get(), path, m.get());
}

} // namespace wendlethorn::host
