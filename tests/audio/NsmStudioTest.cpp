// The program under the test's session manager on a real JACK server (dummy driver): two
// instances of one session under their own JACK client names, and SIGTERM while playing.
#include "JackMidiClients.h"
#include "JackTestServer.h"
#include "NsmTestServer.h"
#include "ProgramOnJack.h"

#include "host/app/NsmClient.h"
#include "presets/SessionFile.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace wendlethorn::test {
namespace {

#ifdef WENDLETHORN_HOST_PROGRAM
constexpr int kAnswerMilliseconds = 30000;

class StudioSession : public JackServerTest {
protected:
    void SetUp() override {
        JackServerTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        ASSERT_TRUE(temp.isValid());
        const std::string base = temp.path().toStdString();
        setenv("XDG_DATA_HOME", (base + "/data").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (base + "/config").c_str(), 1);
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        std::filesystem::create_directories(base + "/config/Hollowmere");
        std::ofstream(base + "/config/Hollowmere/Wendlethorn.conf")
            << "[General]\nWendlethornHasShownHelpMac=true\n";
    }

    void TearDown() override {
        for (const pid_t pid : programs) {
            terminateChild(pid);
        }
        unsetenv(host::kNsmUrlVariable);
        JackServerTest::TearDown();
    }

    [[nodiscard]] std::filesystem::path sessionFolder() const {
        return std::filesystem::path(temp.path().toStdString()) / "session";
    }

    // Starts the program under `manager`, which answers its announce with the next client ID,
    // and waits for its answer to the open. Returns the client's index.
    std::size_t startProgram(NsmTestServer& manager) {
        setenv(host::kNsmUrlVariable, manager.url().c_str(), 1);
        const std::size_t client = manager.clients().size();
        const std::string log =
            temp.path().toStdString() + "/program-" + std::to_string(client) + ".log";
        programs.push_back(spawnTiedChild({WENDLETHORN_HOST_PROGRAM}, log, log));
        const auto opened =
            manager.waitForAnswer(client, "/nsm/client/open", 0, kAnswerMilliseconds);
        EXPECT_TRUE(opened) << "no answer to the open\n" << logText(log);
        if (opened) {
            EXPECT_EQ(opened->code, 0) << opened->message;
        }
        return client;
    }

    [[nodiscard]] static std::string logText(const std::string& path) {
        std::ifstream in(path);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    QTemporaryDir temp;
    std::vector<pid_t> programs;
};

TEST_F(StudioSession, TwoInstancesOfOneSessionRegisterTheirOwnJackClients) {
    NsmTestServer manager(sessionFolder(), {"nAAAA", "nBBBB"});
    ASSERT_TRUE(manager.listening());
    startProgram(manager);
    startProgram(manager);
    ASSERT_EQ(manager.clients().size(), 2U);
    EXPECT_EQ(manager.clients()[0].clientId, "Wendlethorn.nAAAA");
    EXPECT_EQ(manager.clients()[1].clientId, "Wendlethorn.nBBBB");
    EXPECT_TRUE(waitForPort("Wendlethorn.nAAAA:midi_out", 15));
    EXPECT_TRUE(waitForPort("Wendlethorn.nBBBB:midi_out", 15));
    EXPECT_FALSE(portExists("Wendlethorn:midi_out")) << "a client under the name of no session";
}

// The pattern the manager's folder holds plays with the transport; SIGTERM then ends the
// program as Quit does, every note ended on its MIDI output, and the file stays as saved.
TEST_F(StudioSession, SigtermWhilePlayingEndsEveryNoteAndLeavesTheSavedSession) {
    const std::filesystem::path file =
        sessionFolder() / "Wendlethorn.nPLAY" / host::kNsmSessionFileName;
    ASSERT_TRUE(presets::writeSessionFile(clockworkFollowingTheTransport(), file).ok());
    const std::string saved = logText(file.string());

    NsmTestServer manager(sessionFolder(), {"nPLAY"});
    ASSERT_TRUE(manager.listening());
    startProgram(manager);
    expectSigtermWhilePlayingEndsEveryNote(programs.front(), "Wendlethorn.nPLAY");
    EXPECT_EQ(logText(file.string()), saved) << "written without the manager's save";
}
#endif

} // namespace
} // namespace wendlethorn::test
