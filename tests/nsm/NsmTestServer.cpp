// The test session manager on liblo.
#include "NsmTestServer.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <lo/lo.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace wendlethorn::test {

namespace {

// Plays the manager's side of the NSM conversation over one UDP socket. The constructor registers
// liblo handlers that list announcing clients, send them the welcome and the open, and file later
// replies, errors and dirtiness reports under the client whose address sent them. Handlers run
// only while waitFor reads the socket, on the caller's thread, so the client list needs no lock.
// waitFor alternates between the socket and Qt's event loop, which lets a client in the same
// process make progress, and waitForAnswer builds on it.
struct ServerFree {
    void operator()(lo_server s) const noexcept { lo_server_free(s); }
};
struct AddressFree {
    void operator()(lo_address a) const noexcept { lo_address_free(a); }
};
struct MessageFree {
    void operator()(lo_message m) const noexcept { lo_message_free(m); }
};
using Address = std::unique_ptr<std::remove_pointer_t<lo_address>, AddressFree>;
using Message = std::unique_ptr<std::remove_pointer_t<lo_message>, MessageFree>;

// Arguments are read as bytes: OSC aligns them to 4 bytes, lo_arg's members want 8.
std::string text(const char* types, lo_arg** argv, int argc, int index) {
    // An absent argument or one of another type gives an empty string, so handlers need no checks
    // of their own.
    return index < argc && types[index] == LO_STRING
               ? std::string(reinterpret_cast<const char*>(argv[index]))
               : std::string();
}

int integer(const char* types, lo_arg** argv, int argc, int index) {
    std::int32_t value = 0;
    if (index < argc && types[index] == LO_INT32) {
        std::memcpy(&value, argv[index], sizeof value);
    }
    return value;
}

// The source address belongs to the message and is not freed here; the URL string is allocated by
// liblo and is the caller's to free.
std::string sourceUrl(lo_message message) {
    char* url = lo_address_get_url(lo_message_get_source(message));
    std::string result = url == nullptr ? std::string() : std::string(url);
    std::free(url);
    return result;
}

} // namespace

struct NsmTestServer::Osc {
    std::unique_ptr<std::remove_pointer_t<lo_server>, ServerFree> server;
    // The client each message is being read for, found by its source address.
    NsmTestServer* owner = nullptr;

    // Compares the source URL with the one stored at the announce. An unknown sender gives null,
    // and the handlers then drop its message. The pointer is into clients_, so it must not be kept
    // past the next announce, which may move the elements.
    NsmTestClient* clientAt(lo_message message) {
        const std::string url = sourceUrl(message);
        for (NsmTestClient& c : owner->clients_) {
            if (c.address == url) {
                return &c;
            }
        }
        return nullptr;
    }

    // Sending from the server's own socket makes its port the message's source, so a client that
    // answers the sender reaches the handlers here. An address that cannot be parsed sends
    // nothing.
    void send(const std::string& to, const char* path, lo_message message) const {
        Address address(lo_address_new_from_url(to.c_str()));
        if (address) {
            lo_send_message_from(address.get(), server.get(), path, message);
        }
    }
};

NsmTestServer::NsmTestServer(std::filesystem::path sessionFolder,
                             std::vector<std::string> clientIds)
    : sessionFolder_(std::move(sessionFolder)), clientIds_(std::move(clientIds)),
      osc_(std::make_unique<Osc>()) {
    osc_->owner = this;
    // A null port lets liblo pick a free one, so several servers can run side by side.
    osc_->server.reset(lo_server_new_with_proto(nullptr, LO_UDP, nullptr));
    if (!osc_->server) {
        return;
    }
    lo_server server = osc_->server.get();
    lo_server_add_method(
        server, "/nsm/server/announce", "sssiii",
        [](const char*, const char* types, lo_arg** argv, int argc, lo_message m, void* data) {
            auto& self = *static_cast<NsmTestServer*>(data);
            NsmTestClient c;
            c.address = sourceUrl(m);
            c.applicationName = text(types, argv, argc, 0);
            c.capabilities = text(types, argv, argc, 1);
            c.executableName = text(types, argv, argc, 2);
            c.apiMajor = integer(types, argv, argc, 3);
            c.apiMinor = integer(types, argv, argc, 4);
            c.pid = integer(types, argv, argc, 5);
            std::string id;
            if (self.idsGiven_ < self.clientIds_.size()) {
                id = self.clientIds_[self.idsGiven_];
            } else {
                id = "nAAAA";
                // idsGiven_ also counts the IDs taken from the list: after one of those, the first
                // generated ID is "nAAAB". At 27 both letters become 'B', giving "nAABB"; the
                // sequence repeats after 676.
                id[4] = static_cast<char>('A' + self.idsGiven_ % 26);
                id[3] = static_cast<char>('A' + self.idsGiven_ / 26 % 26);
            }
            ++self.idsGiven_;
            c.clientId = c.applicationName + "." + id;
            c.projectPath = self.sessionFolder_ / c.clientId;

            if (self.refusing_) {
                constexpr int kBlacklisted = -3;
                Message refusal(lo_message_new());
                lo_message_add_string(refusal.get(), "/nsm/server/announce");
                lo_message_add_int32(refusal.get(), kBlacklisted);
                lo_message_add_string(refusal.get(), "Not in this session.");
                self.osc_->send(c.address, "/error", refusal.get());
                // Moved into the list last, because the send above still needs the address.
                self.clients_.push_back(std::move(c));
                return 0;
            }
            Message welcome(lo_message_new());
            lo_message_add_string(welcome.get(), "/nsm/server/announce");
            lo_message_add_string(welcome.get(), "Welcome to the test session.");
            lo_message_add_string(welcome.get(), "Wendlethorn test session manager");
            lo_message_add_string(welcome.get(), ":server-control:");
            self.osc_->send(c.address, "/reply", welcome.get());
            Message open(lo_message_new());
            lo_message_add_string(open.get(), c.projectPath.c_str());
            lo_message_add_string(open.get(), self.sessionFolder_.filename().c_str());
            lo_message_add_string(open.get(), c.clientId.c_str());
            self.osc_->send(c.address, "/nsm/client/open", open.get());
            // Listing the client after sending the open loses no answer: nothing more is read
            // until this handler returns.
            self.clients_.push_back(std::move(c));
            return 0;
        },
        this);
    lo_server_add_method(
        server, "/reply", "ss",
        [](const char*, const char* types, lo_arg** argv, int argc, lo_message m, void* data) {
            auto& self = *static_cast<NsmTestServer*>(data);
            if (NsmTestClient* c = self.osc_->clientAt(m)) {
                // A reply carries no code, so 0 is filed to mark success.
                c->answers.push_back({text(types, argv, argc, 0), 0, text(types, argv, argc, 1)});
            }
            return 0;
        },
        this);
    lo_server_add_method(
        server, "/error", "sis",
        [](const char*, const char* types, lo_arg** argv, int argc, lo_message m, void* data) {
            auto& self = *static_cast<NsmTestServer*>(data);
            if (NsmTestClient* c = self.osc_->clientAt(m)) {
                c->answers.push_back({text(types, argv, argc, 0), integer(types, argv, argc, 1),
                                      text(types, argv, argc, 2)});
            }
            return 0;
        },
        this);
    for (const char* path : {"/nsm/client/is_dirty", "/nsm/client/is_clean"}) {
        lo_server_add_method(
            server, path, "",
            [](const char* p, const char*, lo_arg**, int, lo_message m, void* data) {
                auto& self = *static_cast<NsmTestServer*>(data);
                if (NsmTestClient* c = self.osc_->clientAt(m)) {
                    // sizeof counts the terminating null, hence the minus 1: dropping 12
                    // characters from "/nsm/client/is_dirty" leaves "is_dirty".
                    c->dirtiness.emplace_back(std::string(p).substr(sizeof("/nsm/client/") - 1));
                }
                return 0;
            },
            this);
    }
}

// Defined here, where Osc is complete, as the unique_ptr's deleter requires.
NsmTestServer::~NsmTestServer() = default;

bool NsmTestServer::listening() const noexcept {
    return osc_->server != nullptr;
}

std::string NsmTestServer::url() const {
    // The loopback address rather than the host name liblo would give, which a test machine
    // may not resolve.
    return "osc.udp://127.0.0.1:" + std::to_string(lo_server_get_port(osc_->server.get())) + "/";
}

bool NsmTestServer::waitFor(const std::function<bool()>& done, int milliseconds) {
    QElapsedTimer clock;
    clock.start();
    constexpr int kSliceMilliseconds = 10;
    // The condition is tested first, so one that already holds returns without reading a message.
    while (!done() && clock.elapsed() < milliseconds) {
        if (listening()) {
            // Waiting up to a slice for a message also keeps the loop from spinning.
            lo_server_recv_noblock(osc_->server.get(), kSliceMilliseconds);
        }
        if (QCoreApplication::instance() != nullptr) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, kSliceMilliseconds);
        }
    }
    // Tested again so that a message read in the last slice still counts; `done` must therefore
    // bear repeated calls.
    return done();
}

std::optional<NsmAnswer> NsmTestServer::waitForAnswer(std::size_t client, const std::string& path,
                                                      std::size_t after, int milliseconds) {
    std::optional<NsmAnswer> found;
    waitFor(
        [&] {
            if (client < clients_.size()) {
                const auto& answers = clients_[client].answers;
                // `after` counts answers to any path, not just this one. With an open answered at
                // index 0 and a save at 1, passing 1 skips the open's answer. The search stops at
                // the first match, so a later answer does not replace it.
                for (std::size_t i = after; i < answers.size() && !found; ++i) {
                    if (answers[i].path == path) {
                        found = answers[i];
                    }
                }
            }
            return found.has_value();
        },
        milliseconds);
    return found;
}

// Only sends; the answer is read by a later waitFor. An index beyond the list does nothing.
void NsmTestServer::save(std::size_t client) {
    if (client < clients_.size()) {
        Message m(lo_message_new());
        osc_->send(clients_[client].address, "/nsm/client/save", m.get());
    }
}

} // namespace wendlethorn::test
