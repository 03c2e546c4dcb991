// The program itself, started by the test's session manager under each of its two names:
// what it announces, its answer to the open, a save that writes the file, and SIGTERM.
#include "NsmTestServer.h"
#include "ProgramProcess.h"

#include "host/app/NsmClient.h"
#include "presets/SessionFile.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <sys/wait.h>

namespace wendlethorn::test {
namespace {

// Runs the built program as a child process against a session manager living in the test, once per
// executable name, with a new temporary folder and server each time. The steps depend on one
// another: the announce lists the client, its answer to the open shows the project is ready, and
// only then is a save requested and the file read back. A failed ASSERT ends the whole test, so a
// later name is not tried.
constexpr int kAnswerMilliseconds = 30000;

TEST(ManagedProgram, AnnouncesItselfUnderTheNameItWasStartedAsOpensAndSaves) {
    for (const std::string name : {"WendlethornHostMac", "wendlethorn"}) {
        SCOPED_TRACE(name);
        QTemporaryDir temp;
        ASSERT_TRUE(temp.isValid());
        const std::filesystem::path session = temp.path().toStdString() + "/session";
        NsmTestServer server(session);
        ASSERT_TRUE(server.listening());
        ProgramProcess program(temp.path(),
                               {std::string(WENDLETHORN_HOST_PROGRAM_DIR) + "/" + name,
                                {std::string(host::kNsmUrlVariable) + "=" + server.url()}});
        ASSERT_TRUE(program.started());

        ASSERT_TRUE(server.waitFor([&] { return !server.clients().empty(); }, kAnswerMilliseconds))
            << "no announce\n"
            << program.standardError();
        const NsmTestClient& client = server.clients().front();
        EXPECT_EQ(client.executableName, name);
        EXPECT_EQ(client.applicationName, "Wendlethorn");
        EXPECT_NE(client.capabilities.find(":dirty:"), std::string::npos) << client.capabilities;
        EXPECT_EQ(client.apiMajor, 1);
        EXPECT_EQ(client.pid, program.pid());

        // The server sends the open while handling the announce, so the answer may already be
        // listed; searching from index 0 finds it either way.
        const auto opened = server.waitForAnswer(0, "/nsm/client/open", 0, kAnswerMilliseconds);
        ASSERT_TRUE(opened) << program.standardError();
        EXPECT_EQ(opened->code, 0) << opened->message;

        const std::filesystem::path file = client.projectPath / host::kNsmSessionFileName;
        EXPECT_FALSE(std::filesystem::exists(file)) << "written before the manager asked";
        server.save(0);
        // Index 0 works here too, because answers are matched by path and the open's answer is
        // passed over.
        const auto saved = server.waitForAnswer(0, "/nsm/client/save", 0, kAnswerMilliseconds);
        ASSERT_TRUE(saved);
        EXPECT_EQ(saved->code, 0) << saved->message;
        auto onDisk = presets::readSessionFile(file);
        ASSERT_TRUE(onDisk.ok()) << onDisk.error().message;
        EXPECT_EQ(onDisk.value().tempo, 120);

        program.signal(SIGTERM);
        const std::optional<int> status = program.waitForExit(15000);
        ASSERT_TRUE(status) << "still running after SIGTERM";
        // A process killed by SIGTERM's default action would fail WIFEXITED, so this holds only if
        // the program ended itself with status 0.
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "ended by the signal";
    }
}

} // namespace
} // namespace wendlethorn::test
