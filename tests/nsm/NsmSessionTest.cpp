// The program under a session manager, started in this process as main() starts it: the session
// opened from the manager's folder, saved there on request, dirty and clean reported, nothing
// written without a save, a damaged file answered as a bad project, and a manager that never
// answers.
#include "AppTestSupport.h"
#include "NsmTestServer.h"

#include "host/app/AppDelegate.h"
#include "host/app/NsmClient.h"
#include "host/app/SessionKeeper.h"
#include "presets/SessionFile.h"

#include <QApplication>
#include <QFile>
#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

#include <filesystem>
#include <lo/lo.h>

namespace wendlethorn::test {
namespace {

constexpr int kAnswerMilliseconds = 20000;
const std::string kOpen = "/nsm/client/open";
const std::string kSave = "/nsm/client/save";
// How long a test gives the program to act on a message it should ignore.
constexpr int kIgnoredMilliseconds = 1000;

class ManagedSession : public AppFixture {
protected:
    void TearDown() override {
        quit();
        qunsetenv(host::kNsmUrlVariable);
        AppFixture::TearDown();
    }

    [[nodiscard]] std::filesystem::path sessionFolder() const {
        return std::filesystem::path(temp.path().toStdString()) / "session";
    }
    [[nodiscard]] std::filesystem::path usersOwnSession() const {
        return std::filesystem::path(temp.path().toStdString()) / "data/Wendlethorn/Session.plist";
    }

    // Starts the program on `url` as main() does (the launch builds the delegate) and waits
    // until it has launched.
    void start(const std::string& url) {
        qputenv(host::kNsmUrlVariable, QByteArray::fromStdString(url));
        nsm = std::make_unique<host::NsmClient>("wendlethorn");
        const bool announced = nsm->start(
            [this](host::HostServices s) {
                delegate = std::make_unique<host::AppDelegate>(std::move(s));
                delegate->applicationDidFinishLaunching();
                return delegate->hostVC;
            },
            services());
        ASSERT_TRUE(announced);
    }

    // Starts the program under `server` and waits for its answer to the open.
    NsmAnswer open(NsmTestServer& server) {
        const std::size_t client = server.clients().size();
        start(server.url());
        const auto answer = server.waitForAnswer(client, kOpen, 0, kAnswerMilliseconds);
        EXPECT_TRUE(answer) << "no answer to the open";
        EXPECT_TRUE(delegate &&
                    host().wiringState() == host::HostViewController::WiringState::wired);
        if (delegate) {
            delegate->window->activateWindow();
            QApplication::setActiveWindow(delegate->window.get());
        }
        return answer.value_or(NsmAnswer{kOpen, 1, "none"});
    }

    // Asks for a save and returns the answer.
    NsmAnswer save(NsmTestServer& server, std::size_t client) {
        const std::size_t seen = server.clients().at(client).answers.size();
        server.save(client);
        return server.waitForAnswer(client, kSave, seen, kAnswerMilliseconds)
            .value_or(NsmAnswer{kSave, 1, "none"});
    }

    // The program quits: its window and everything in it go away, as when the main loop ends.
    void quit() {
        delegate.reset();
        nsm.reset();
    }

    host::HostViewController& host() const { return *delegate->hostVC; }

    void typeTempo(const QString& text) { test::typeTempo(host(), text); }

    // Waits until the client's dirtiness reports number `count` and returns the last.
    std::string dirtiness(NsmTestServer& server, std::size_t client, std::size_t count) {
        const auto& reports = server.clients().at(client).dirtiness;
        server.waitFor([&] { return reports.size() >= count; },
                       host::SessionKeeper::kCheckMilliseconds * 20);
        return reports.size() == count ? reports.back()
                                       : "reports: " + std::to_string(reports.size());
    }

    std::unique_ptr<host::NsmClient> nsm;
};

TEST_F(ManagedSession, OpenWithAPathRestoresTheSessionSavedThereAndLeavesTheUsersOwnAlone) {
    NsmTestServer server(sessionFolder(), {"nWEND", "nWEND"});
    ASSERT_TRUE(server.listening());
    const NsmAnswer opened = open(server);
    EXPECT_EQ(opened.code, 0) << opened.message;
    const std::filesystem::path project = server.clients().at(0).projectPath;
    EXPECT_EQ(project, sessionFolder() / "Wendlethorn.nWEND");
    EXPECT_EQ(host().sessionKeeper->file(), project / "Session.plist");

    clickGridNode(host(), 4, 4);
    typeTempo(QStringLiteral("130"));
    const auto pattern = host().audioUnit->fullState();
    const NsmAnswer saved = save(server, 0);
    EXPECT_EQ(saved.code, 0) << saved.message;
    auto onDisk = presets::readSessionFile(project / "Session.plist");
    ASSERT_TRUE(onDisk.ok()) << onDisk.error().message;
    EXPECT_EQ(onDisk.value().tempo, 130);
    EXPECT_EQ(onDisk.value().sequencerState, pattern);
    quit();
    EXPECT_FALSE(std::filesystem::exists(usersOwnSession()))
        << "the user's own session is not the manager's";

    // The same client opened again, by a new program.
    EXPECT_EQ(open(server).code, 0);
    EXPECT_EQ(host().tempoField->text(), QStringLiteral("130"));
    EXPECT_EQ(host().audioUnit->kernel->internalTempo.load(), 130);
    EXPECT_TRUE(host().audioUnit->nodeInfo(4, 4).enabled);
    EXPECT_EQ(host().audioUnit->fullState(), pattern);
}

TEST_F(ManagedSession, AnEditIsDirtyASaveOrTheEditUndoneIsClean) {
    NsmTestServer server(sessionFolder());
    ASSERT_EQ(open(server).code, 0);
    EXPECT_TRUE(server.clients().at(0).dirtiness.empty()) << "a new session starts clean";

    clickGridNode(host(), 2, 5);
    EXPECT_EQ(dirtiness(server, 0, 1), "is_dirty");
    EXPECT_EQ(save(server, 0).code, 0);
    EXPECT_EQ(dirtiness(server, 0, 2), "is_clean");

    typeTempo(QStringLiteral("97"));
    EXPECT_EQ(dirtiness(server, 0, 3), "is_dirty");
    typeTempo(QStringLiteral("120"));
    EXPECT_EQ(dirtiness(server, 0, 4), "is_clean") << "the tempo as saved again";

    clickGridNode(host(), 6, 1);
    EXPECT_EQ(dirtiness(server, 0, 5), "is_dirty");
    host().undoTapped();
    EXPECT_EQ(dirtiness(server, 0, 6), "is_clean") << "the edit undone";
}

// Anyone on the machine can send to the program's socket: a save and an open from another
// socket than the manager's change nothing and are not answered, and the manager's own save
// after them (read after them from the same socket) is obeyed.
TEST_F(ManagedSession, CommandsFromAnotherSocketThanTheManagersAreIgnored) {
    NsmTestServer server(sessionFolder());
    ASSERT_EQ(open(server).code, 0);
    const NsmTestClient& client = server.clients().at(0);
    const std::filesystem::path file = client.projectPath / "Session.plist";
    typeTempo(QStringLiteral("130"));
    ASSERT_EQ(save(server, 0).code, 0);
    typeTempo(QStringLiteral("140"));
    const std::size_t answered = client.answers.size();

    lo_server stranger = lo_server_new_with_proto(nullptr, LO_UDP, nullptr);
    ASSERT_NE(stranger, nullptr);
    lo_address program = lo_address_new_from_url(client.address.c_str());
    ASSERT_NE(program, nullptr);
    const std::filesystem::path elsewhere = sessionFolder() / "Elsewhere.nSTRG";
    EXPECT_GE(lo_send_from(program, stranger, LO_TT_IMMEDIATE, kSave.c_str(), ""), 0);
    EXPECT_GE(lo_send_from(program, stranger, LO_TT_IMMEDIATE, kOpen.c_str(), "sss",
                           elsewhere.c_str(), "Elsewhere", "Wendlethorn.nSTRG"),
              0);
    server.waitFor([] { return false; }, kIgnoredMilliseconds);
    const int strangerHeard = lo_server_recv_noblock(stranger, 0);
    lo_address_free(program);
    lo_server_free(stranger);
    EXPECT_EQ(strangerHeard, 0) << "an answer went to the stranger";
    EXPECT_EQ(client.answers.size(), answered) << "a stranger's command was answered";
    auto onDisk = presets::readSessionFile(file);
    ASSERT_TRUE(onDisk.ok()) << onDisk.error().message;
    EXPECT_EQ(onDisk.value().tempo, 130) << "saved on a stranger's word";
    EXPECT_EQ(host().sessionKeeper->file(), file);
    EXPECT_FALSE(std::filesystem::exists(elsewhere));

    const NsmAnswer saved = save(server, 0);
    EXPECT_EQ(saved.code, 0) << saved.message;
    server.waitFor([&] { return client.answers.size() > answered + 1; }, kIgnoredMilliseconds);
    EXPECT_EQ(client.answers.size(), answered + 1) << "only the manager's save is answered";
    onDisk = presets::readSessionFile(file);
    ASSERT_TRUE(onDisk.ok()) << onDisk.error().message;
    EXPECT_EQ(onDisk.value().tempo, 140);
    EXPECT_EQ(host().sessionKeeper->file(), file);
    EXPECT_FALSE(std::filesystem::exists(elsewhere));
}

// A manager closes a session by asking for a save and then sending SIGTERM, and aborts one
// with SIGTERM alone: quitting never writes the session by itself.
TEST_F(ManagedSession, QuittingWithoutTheManagersSaveLeavesTheSavedSessionAsItWas) {
    NsmTestServer server(sessionFolder());
    ASSERT_EQ(open(server).code, 0);
    const std::filesystem::path file = server.clients().at(0).projectPath / "Session.plist";
    QTest::qWait(host::SessionKeeper::kWriteDelayMilliseconds * 2);
    EXPECT_FALSE(std::filesystem::exists(file)) << "written before any save";
    typeTempo(QStringLiteral("130"));
    ASSERT_EQ(save(server, 0).code, 0);
    typeTempo(QStringLiteral("140"));
    QTest::qWait(host::SessionKeeper::kWriteDelayMilliseconds * 2);
    quit();
    auto onDisk = presets::readSessionFile(file);
    ASSERT_TRUE(onDisk.ok()) << onDisk.error().message;
    EXPECT_EQ(onDisk.value().tempo, 130);
    EXPECT_FALSE(std::filesystem::exists(usersOwnSession()));
}

TEST_F(ManagedSession, ADamagedSessionFileIsABadProjectAndTheProgramStartsOnDefault) {
    NsmTestServer server(sessionFolder(), {"nDAMG"});
    const std::filesystem::path project = sessionFolder() / "Wendlethorn.nDAMG";
    std::filesystem::create_directories(project);
    QFile damaged(QString::fromStdString((project / "Session.plist").string()));
    ASSERT_TRUE(damaged.open(QIODevice::WriteOnly));
    damaged.write("<plist version=\"1.0\"><dict><key>tempo</key>");
    damaged.close();

    testing::internal::CaptureStderr();
    const NsmAnswer opened = open(server);
    (void)testing::internal::GetCapturedStderr();
    EXPECT_EQ(opened.code, static_cast<int>(host::NsmError::badProject)) << opened.message;
    EXPECT_NE(opened.message.find("Default"), std::string::npos) << opened.message;
    EXPECT_EQ(host().tempoField->text(), QStringLiteral("120"));
    EXPECT_TRUE(std::filesystem::exists(project / "Session.plist.damaged")) << "kept aside";
    EXPECT_EQ(save(server, 0).code, 0) << "a save writes a whole file again";
    EXPECT_TRUE(presets::readSessionFile(project / "Session.plist").ok());
}

TEST_F(ManagedSession, ARefusedProgramStartsOutsideASessionAtOnce) {
    NsmTestServer server(sessionFolder());
    server.refuseAnnounces();
    testing::internal::CaptureStderr();
    start(server.url());
    const bool launched = server.waitFor(
        [this] {
            return delegate && host().wiringState() == host::HostViewController::WiringState::wired;
        },
        host::kNsmOpenWaitMilliseconds / 2);
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(launched) << "still waiting for an open that will not come";
    EXPECT_EQ(server.clients().size(), 1U);
    EXPECT_FALSE(nsm->inSession());
    EXPECT_NE(err.find("refused the program (-3: Not in this session.)"), std::string::npos) << err;
    EXPECT_EQ(host().sessionKeeper->file(), usersOwnSession());
}

// NSM_URL naming a port where nothing answers: the program starts outside a session, on the
// user's own session, once the wait is over.
TEST_F(ManagedSession, WithNoAnswerTheProgramStartsOutsideASession) {
    lo_server silent = lo_server_new_with_proto(nullptr, LO_UDP, nullptr);
    ASSERT_NE(silent, nullptr);
    const std::string url =
        "osc.udp://127.0.0.1:" + std::to_string(lo_server_get_port(silent)) + "/";
    testing::internal::CaptureStderr();
    start(url);
    const bool launched = QTest::qWaitFor(
        [this] {
            return delegate && host().wiringState() == host::HostViewController::WiringState::wired;
        },
        host::kNsmOpenWaitMilliseconds * 2);
    const std::string err = testing::internal::GetCapturedStderr();
    lo_server_free(silent);
    ASSERT_TRUE(launched);
    EXPECT_FALSE(nsm->inSession());
    EXPECT_NE(err.find("starts outside a session"), std::string::npos) << err;
    EXPECT_EQ(host().sessionKeeper->file(), usersOwnSession());
    EXPECT_FALSE(host().sessionKeeper->managed());
}

} // namespace
} // namespace wendlethorn::test
