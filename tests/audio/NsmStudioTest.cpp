// The program under the test's session manager on a real JACK server (dummy driver): two
// instances of one session under their own JACK client names, and SIGTERM while playing.
#include "JackMidiClients.h"
#include "JackTestServer.h"
#include "NsmTestServer.h"

#include "host/NsmClient.h"
#include "presets/SessionFile.h"
#include "presets/WendlethornFactory.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <sys/wait.h>
#include <thread>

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
    const presets::Entry* clockwork = nullptr;
    for (const presets::Entry& entry : presets::WendlethornFactory::entries()) {
        clockwork = entry.name == "Clockwork" ? &entry : clockwork;
    }
    ASSERT_NE(clockwork, nullptr);
    presets::Session session;
    session.sequencerState = clockwork->sequencerState;
    session.instrumentState = clockwork->instrumentState;
    session.followJackTransport = true;
    const std::filesystem::path file =
        sessionFolder() / "Wendlethorn.nPLAY" / host::kNsmSessionFileName;
    ASSERT_TRUE(presets::writeSessionFile(session, file).ok());
    const std::string saved = logText(file.string());

    NsmTestServer manager(sessionFolder(), {"nPLAY"});
    ASSERT_TRUE(manager.listening());
    startProgram(manager);
    ASSERT_TRUE(waitForPort("Wendlethorn.nPLAY:midi_out", 15));
    JackMidiRecorder midi("midirec", 100000);
    ASSERT_TRUE(midi.open());
    ASSERT_TRUE(midi.connectFrom("Wendlethorn.nPLAY:midi_out"));
    JackTimebaseMaster master("master", 120.0);
    ASSERT_TRUE(master.open());
    master.start();
    for (int i = 0; i < 100 && noteOnCount(midi) < 4; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_GE(noteOnCount(midi), 4U) << "the pattern in the manager's folder plays";

    const pid_t pid = programs.front();
    kill(pid, SIGTERM);
    int status = 0;
    for (int i = 0; i < 100 && waitpid(pid, &status, WNOHANG) == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_TRUE(WIFEXITED(status) || WIFSIGNALED(status)) << "still running 10 s after SIGTERM";
    programs.clear();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "ended by the signal itself";
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const bool allNotesOff = recordedAllNotesOff(midi);
    // A late cycle on a busy machine can lose the last cycle's MIDI on its way to the recorder.
    if (midi.xruns() == 0) {
        EXPECT_TRUE(allNotesOff) << recordedNotesLeftSounding(midi) << " notes left sounding";
    } else {
        std::printf("[ measured ] %d late cycles: All Notes Off %s\n", midi.xruns(),
                    allNotesOff ? "recorded" : "lost on the way");
    }
    EXPECT_EQ(logText(file.string()), saved) << "written without the manager's save";
}
#endif

} // namespace
} // namespace wendlethorn::test
