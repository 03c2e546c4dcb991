// The program playing on the test's JACK server, and ended with SIGTERM.
#include "ProgramOnJack.h"

#include "JackMidiClients.h"

#include "presets/WendlethornFactory.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <sys/wait.h>
#include <thread>

namespace wendlethorn::test {

// Prepares a session and checks how a program playing it shuts down. The factory states are copied
// by name into a session that follows the JACK transport, so the check has to run a timebase
// master before notes appear. Callers save the session before they start the program.
presets::Session clockworkFollowingTheTransport() {
    presets::Session session;
    for (const presets::Entry& entry : presets::WendlethornFactory::entries()) {
        if (entry.name == "Clockwork") {
            session.sequencerState = entry.sequencerState;
            session.instrumentState = entry.instrumentState;
        }
    }
    // An ASSERT cannot be used in a function that returns a value, so a missing preset is reported
    // and the session is still returned.
    EXPECT_FALSE(session.sequencerState.empty()) << "no factory preset Clockwork";
    session.followJackTransport = true;
    return session;
}

void expectSigtermWhilePlayingEndsEveryNote(pid_t& pid, const std::string& client) {
    const std::string output = client + ":midi_out";
    ASSERT_TRUE(waitForPort(output.c_str(), 15)) << "the program's client did not appear";
    JackMidiRecorder midi("midirec", 100000);
    ASSERT_TRUE(midi.open());
    ASSERT_TRUE(midi.connectFrom(output.c_str()));
    JackTimebaseMaster master("master", 120.0);
    ASSERT_TRUE(master.open());
    // Rolls only after the recorder is connected, so the first note-ons are recorded too.
    master.start();
    for (int i = 0; i < 100 && noteOnCount(midi) < 4; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // Failing here leaves pid set, so the caller's cleanup still ends the program.
    ASSERT_GE(noteOnCount(midi), 4U) << "the restored pattern plays with the transport";

    kill(pid, SIGTERM);
    int status = 0;
    for (int i = 0; i < 100 && waitpid(pid, &status, WNOHANG) == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (!WIFEXITED(status) && !WIFSIGNALED(status)) {
        FAIL() << "still running 10 s after SIGTERM";
    }
    // A reaped process's number can be reused, and callers pass this variable to terminateChild
    // later.
    pid = -1;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "ended by the signal itself";
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const bool allNotesOff = recordedAllNotesOff(midi);
    // A late cycle on a busy machine can lose the last cycle's MIDI on its way to the recorder.
    if (midi.xruns() == 0) {
        EXPECT_TRUE(allNotesOff || recordedNotesLeftSounding(midi) == 0)
            << recordedNotesLeftSounding(midi) << " notes left sounding";
        // Stricter than the check above: with no notes left sounding but no All Notes Off, only
        // this one fails.
        EXPECT_TRUE(allNotesOff) << "All Notes Off on the way out";
    } else {
        std::printf("[ measured ] %d late cycles: All Notes Off %s\n", midi.xruns(),
                    allNotesOff ? "recorded" : "lost on the way");
    }
}

} // namespace wendlethorn::test
