// The desktop program's window on a real JACK server (dummy driver): following the transport of
// a timebase master in the top bar, a keyboard steering it through its MIDI input, and the
// server killed and started again under it.
#include "JackMidiClients.h"
#include "JackTestServer.h"
#include "ProgramOnJack.h"

#include "host/app/HostViewController.h"
#include "host/app/MidiInputMenu.h"
#include "host/app/StudioControls.h"
#include "host/app/UserDefaults.h"
#include "plugin/ComponentRegistry.h"
#include "presets/SessionFile.h"
#include "presets/WendlethornFactory.h"

#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <set>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace wendlethorn::test {
namespace {

const QString kPlay = QStringLiteral("\u25B6");
const QString kStop = QStringLiteral("\u25A0");

class StudioApp : public JackServerTest {
protected:
    void SetUp() override {
        JackServerTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        ASSERT_TRUE(temp.isValid());
        qputenv("XDG_DATA_HOME", (temp.path() + QStringLiteral("/data")).toUtf8());
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope,
                           temp.path() + QStringLiteral("/config"));
        host::userDefaults().setValue(QStringLiteral("WendlethornHasShownHelpMac"), true);
    }

    void TearDown() override {
        controller.reset();
        JackServerTest::TearDown();
    }

    // The window on the program's own engine options (JACK first), or on JACK alone, wired.
    void createController(bool onlyJack = false) {
        host::HostServices s;
        s.registry = &registry;
        if (onlyJack) {
            s.engineOptions.apis = {host::AudioApi::jack};
        }
        controller = std::make_unique<host::HostViewController>(std::move(s));
        ASSERT_TRUE(QTest::qWaitFor(
            [this] {
                return controller->wiringState() == host::HostViewController::WiringState::wired;
            },
            10000));
        if (!onlyJack) {
            ASSERT_EQ(controller->engine.apiName(), "JACK");
        }
    }

    void chooseFactoryPreset(const QString& name) {
        for (QAction* item : controller->presetMenu()->actions()) {
            if (item->text() == name) {
                controller->factoryPresetChosen(item);
                return;
            }
        }
        FAIL() << "no factory preset " << name.toStdString();
    }

    QTemporaryDir temp;
    plugin::ComponentRegistry registry;
    std::unique_ptr<host::HostViewController> controller;
};

TEST_F(StudioApp, FollowingATimebaseMasterAt97TheTopBarShows97AndDrivesTheTransport) {
    testing::internal::CaptureStdout();
    createController();
    host::StudioControls& studio = *controller->studioControls;
    ASSERT_TRUE(studio.followItem->isEnabled()) << "the engine runs on JACK";
    studio.followItem->trigger();
    ASSERT_TRUE(controller->hostTransport->following());
    chooseFactoryPreset(QStringLiteral("Clockwork"));
    JackMidiRecorder midi("midirec", 100000);
    ASSERT_TRUE(midi.open());
    ASSERT_TRUE(midi.connectFrom("Wendlethorn:midi_out"));
    JackTimebaseMaster master("master", 97.0);
    ASSERT_TRUE(master.open());

    master.start();
    EXPECT_TRUE(QTest::qWaitFor(
        [this] {
            return controller->tempoField->text() == QStringLiteral("97") &&
                   controller->playButton->text() == kStop;
        },
        3000))
        << controller->tempoField->text().toStdString();
    QTest::qWait(3000);
    EXPECT_GE(noteOnCount(midi), 4U) << "the pattern plays while the transport rolls";

    master.stop();
    EXPECT_TRUE(QTest::qWaitFor([this] { return controller->playButton->text() == kPlay; }, 3000));
    QTest::qWait(300);
    // A late cycle on a busy machine can lose a cycle's MIDI on its way to the recorder (the
    // engine's own events are checked to the frame in the studio tests).
    if (midi.xruns() == 0) {
        EXPECT_EQ(recordedNotesLeftSounding(midi), 0)
            << "every note ended when the transport stopped";
    } else {
        std::printf("[ measured ] %d late cycles: notes left sounding not compared\n",
                    midi.xruns());
    }
    const std::size_t heard = noteOnCount(midi);
    QTest::qWait(1000);
    EXPECT_EQ(noteOnCount(midi), heard) << "no note while the transport stands";

    // The play button now drives the transport: start, then stop and back to the start.
    QTest::mouseClick(controller->playButton, Qt::LeftButton);
    EXPECT_TRUE(QTest::qWaitFor([&master] { return master.rolling(); }, 2000));
    EXPECT_TRUE(QTest::qWaitFor([this] { return controller->playButton->text() == kStop; }, 2000));
    QTest::mouseClick(controller->playButton, Qt::LeftButton);
    EXPECT_TRUE(QTest::qWaitFor([&master] { return !master.rolling(); }, 2000));
    EXPECT_TRUE(QTest::qWaitFor([this] { return controller->playButton->text() == kPlay; }, 2000));
    host::TransportPosition position;
    QTest::qWait(200);
    ASSERT_TRUE(controller->engine.queryTransport(position));
    EXPECT_EQ(position.frame, 0) << "stopping locates the transport to its start";
    controller.reset();
    const std::string out = testing::internal::GetCapturedStdout();
    if (HasFailure()) {
        std::printf("%s", out.c_str()); // the failures above went to the captured output
    }
}

// A keyboard on Wendlethorn:midi_in steers the program: with "Program Change Selects Preset"
// on, program change 3 loads the fourth factory preset; with "Transpose From MIDI Input" on
// (chromatic, channel 1), a key of C5 then moves every note on midi_out an octave above a node's
// note.
TEST_F(StudioApp, AKeyboardOnMidiInSelectsAPresetAndTransposesThePattern) {
    testing::internal::CaptureStdout();
    createController();
    host::StudioControls& studio = *controller->studioControls;
    host::MidiInputMenu& input = *studio.midiInput;
    input.programChangeItem->trigger();
    input.transposeItem->trigger();
    ASSERT_TRUE(controller->midiInputRouter->programChangeSelectsPreset());
    const auto& factory = presets::WendlethornFactory::entries();
    JackMidiSender keyboard("keyboard", {{0, {0xC0, 3, 0}}, {4800, {0x90, 72, 100}}});
    ASSERT_TRUE(keyboard.open());
    ASSERT_TRUE(keyboard.connectTo("Wendlethorn:midi_in"));
    keyboard.start();
    // Generous waits: a loaded machine may take seconds to carry the keyboard's first cycle.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return controller->currentPresetName.value_or("") == factory.at(3).name; }, 10000))
        << controller->currentPresetName.value_or("(none)");
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return controller->audioUnit->kernel->transposer.key() == 72; }, 10000));

    std::set<int> gridNotes;
    for (std::int64_t row = 0; row < 8; ++row) {
        for (std::int64_t col = 0; col < 8; ++col) {
            const sequencer::NodeInfo node = controller->audioUnit->nodeInfo(row, col);
            if (node.enabled) {
                gridNotes.insert(node.note);
            }
        }
    }
    JackMidiRecorder midi("midirec", 100000);
    ASSERT_TRUE(midi.open());
    ASSERT_TRUE(midi.connectFrom("Wendlethorn:midi_out"));
    QTest::mouseClick(controller->playButton, Qt::LeftButton);
    QTest::qWait(3000);
    QTest::mouseClick(controller->playButton, Qt::LeftButton);
    QTest::qWait(200);
    std::size_t notes = 0;
    for (std::size_t i = 0; i < midi.count(); ++i) {
        const RecordedMidi& m = midi.events()[i];
        if ((m.bytes[0] & 0xF0) == 0x90 && m.bytes[2] > 0) {
            ++notes;
            EXPECT_TRUE(gridNotes.contains(m.bytes[1] - 12)) << "note " << int{m.bytes[1]};
        }
    }
    std::printf("[ measured ] %zu transposed notes on midi_out\n", notes);
    EXPECT_GE(notes, 4U);
    controller.reset();
    const std::string out = testing::internal::GetCapturedStdout();
    if (HasFailure()) {
        std::printf("%s", out.c_str());
    }
}

TEST_F(StudioApp, AKilledServerIsReportedAndTheProgramPlaysOnWhenItIsBack) {
    testing::internal::CaptureStdout();
    createController();
    chooseFactoryPreset(QStringLiteral("Clockwork"));
    QTest::mouseClick(controller->playButton, Qt::LeftButton);
    ASSERT_EQ(controller->playButton->text(), kStop);
    QTest::qWait(1500);
    const auto pattern = controller->audioUnit->fullState();
    const auto knobs = controller->instrumentUnit->fullState();

    server->kill(SIGKILL);
    EXPECT_TRUE(QTest::qWaitFor(
        [this] {
            return !controller->audioStatusLabel->isHidden() &&
                   controller->audioStatusLabel->toolTip().startsWith(
                       QStringLiteral("Engine stopped: "));
        },
        5000));
    EXPECT_FALSE(controller->playButton->isEnabled());
    EXPECT_EQ(controller->playButton->text(), kPlay) << "the top bar shows the stopped state";
    QTest::qWait(1000);

    ASSERT_TRUE(startServer());
    const auto back = std::chrono::steady_clock::now();
    EXPECT_TRUE(QTest::qWaitFor(
        [this] {
            return controller->engine.isRunning() && controller->audioStatusLabel->isHidden();
        },
        5000));
    std::printf(
        "[ measured ] playing again %.0f ms after the server came back\n",
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - back).count());
    EXPECT_TRUE(controller->playButton->isEnabled());
    EXPECT_EQ(controller->playButton->text(), kStop) << "still playing, as before";
    EXPECT_EQ(controller->audioUnit->fullState(), pattern);
    EXPECT_EQ(controller->instrumentUnit->fullState(), knobs);

    JackRecorder audio("audiorec", kRate * 4);
    ASSERT_TRUE(audio.open());
    ASSERT_EQ(audio.followSystemPlayback(), 2);
    audio.arm(true);
    QTest::qWait(2500);
    audio.arm(false);
    float peak = 0;
    for (std::size_t i = 0; i < audio.frames(); ++i) {
        peak = std::max({peak, std::fabs(audio.left()[i]), std::fabs(audio.right()[i])});
    }
    EXPECT_GT(peak, 0.01F) << "the sound is back";
    controller.reset();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Engine stopped: "), std::string::npos) << out;
    if (HasFailure()) {
        std::printf("%s", out.c_str()); // the failures above went to the captured output
    }
}

// The times of the note-ons, in seconds of the server's clock at `rate`, from event `first` on.
[[nodiscard]] std::vector<double> onsetSeconds(const JackMidiRecorder& midi, std::size_t first,
                                               double rate) {
    std::vector<double> onsets;
    for (std::size_t i = first; i < midi.count(); ++i) {
        const RecordedMidi& m = midi.events()[i];
        if ((m.bytes[0] & 0xF0) == 0x90 && m.bytes[2] > 0) {
            const double t = static_cast<double>(m.cycleStart + m.offset) / rate;
            if (onsets.empty() || t > onsets.back() + 1e-3) {
                onsets.push_back(t);
            }
        }
    }
    return onsets;
}

// The median time between one onset and the next.
[[nodiscard]] double medianSpacing(const std::vector<double>& onsets) {
    std::vector<double> gaps;
    for (std::size_t i = 1; i < onsets.size(); ++i) {
        gaps.push_back(onsets[i] - onsets[i - 1]);
    }
    if (gaps.empty()) {
        return 0;
    }
    std::nth_element(gaps.begin(), gaps.begin() + static_cast<std::ptrdiff_t>(gaps.size() / 2),
                     gaps.end());
    return gaps[gaps.size() / 2];
}

TEST_F(StudioApp, StartedBeforeTheServerItConnectsWithinThreeSecondsOfTheServersStart) {
    server->kill(SIGTERM);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    createController(true);
    controller->show(); // the grid follows the engine while it is on screen
    EXPECT_FALSE(controller->engine.isRunning());
    EXPECT_EQ(controller->audioStatusLabel->toolTip(), host::kNoAudioDeviceText);
    QTest::mouseClick(controller->playButton, Qt::LeftButton);
    controller->togglePlay();
    EXPECT_EQ(controller->playButton->text(), kPlay) << "nothing can play";
    EXPECT_FALSE(controller->audioUnit->isPlaying());
    QTest::qWait(3000); // three retries with no server
    const std::string quietErr = testing::internal::GetCapturedStderr();

    ASSERT_TRUE(startServer());
    const auto started = std::chrono::steady_clock::now();
    EXPECT_TRUE(QTest::qWaitFor(
        [this] { return controller->engine.isRunning() && controller->playButton->isEnabled(); },
        3000))
        << "not connected within 3 s of the server's start";
    std::printf(
        "[ measured ] connected %.0f ms after the server came up\n",
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started)
            .count());
    EXPECT_EQ(controller->engine.apiName(), "JACK");
    EXPECT_TRUE(controller->audioStatusLabel->isHidden());
    QTest::mouseClick(controller->playButton, Qt::LeftButton);
    EXPECT_EQ(controller->playButton->text(), kStop);
    EXPECT_TRUE(QTest::qWaitFor(
        [this] { return controller->auViewController->patternView()->playing(); }, 2000));

    // The server goes away: the grid shows no sweeps, and once JACK has said what it says of a
    // lost server, three seconds of retries add no line.
    server->kill(SIGKILL);
    EXPECT_TRUE(QTest::qWaitFor(
        [this] { return !controller->auViewController->patternView()->playing(); }, 3000))
        << "sweeps frozen on the grid";
    QTest::qWait(1500);
    testing::internal::CaptureStderr();
    QTest::qWait(3500);
    const std::string retryErr = testing::internal::GetCapturedStderr();
    controller.reset();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(quietErr.find("Cannot connect"), std::string::npos) << quietErr;
    EXPECT_EQ(quietErr.find("ALSA lib"), std::string::npos) << quietErr;
    EXPECT_EQ(retryErr, "") << "the retries print nothing";
    std::size_t stopped = 0;
    for (std::size_t at = out.find("Engine stopped: "); at != std::string::npos;
         at = out.find("Engine stopped: ", at + 1)) {
        ++stopped;
    }
    EXPECT_EQ(stopped, 1U) << out;
    if (HasFailure()) {
        std::printf("%s", out.c_str()); // the failures above went to the captured output
    }
}

TEST_F(StudioApp, AServerRestartedAt44100PlaysAtTheSameTempo) {
    testing::internal::CaptureStdout();
    createController();
    for (std::int64_t col = 0; col < 8; ++col) {
        controller->audioUnit->toggleNode(0, col);
    }
    controller->setTempo(150);
    QTest::mouseClick(controller->playButton, Qt::LeftButton);
    double spacing48 = 0;
    int late48 = 0;
    {
        // Closed while its server runs: a client of a dead server cannot be closed.
        JackMidiRecorder before("midirec", 100000);
        ASSERT_TRUE(before.open());
        ASSERT_TRUE(before.connectFrom("Wendlethorn:midi_out"));
        QTest::qWait(3000);
        spacing48 = medianSpacing(onsetSeconds(before, 0, kRate));
        late48 = before.xruns();
    }

    server->kill(SIGTERM);
    ASSERT_TRUE(QTest::qWaitFor([this] { return !controller->engine.isRunning(); }, 5000));
    server.reset();
    server = std::make_unique<JackTestServer>(44100);
    ASSERT_TRUE(server->running());
    ASSERT_TRUE(QTest::qWaitFor([this] { return controller->engine.isRunning(); }, 5000));
    EXPECT_EQ(controller->engine.sampleRate(), 44100);
    // The sequencer renders at the new rate.
    EXPECT_EQ((*controller->audioUnit->outputBusses())[0]->format().sampleRate, 44100.0);
    JackMidiRecorder after("midirec2", 100000);
    ASSERT_TRUE(after.open());
    ASSERT_TRUE(after.connectFrom("Wendlethorn:midi_out"));
    QTest::qWait(3000);
    const double spacing44 = medianSpacing(onsetSeconds(after, 0, 44100));
    const int late44 = after.xruns();
    controller.reset();
    const std::string out = testing::internal::GetCapturedStdout();

    // An eighth note at 150 BPM is 0.2 s. Late cycles on a busy machine shift the recorder's
    // clock against the program's, so the spacing is compared only without them.
    if (late48 == 0 && late44 == 0) {
        EXPECT_NEAR(spacing48, 0.2, 0.002) << out;
        EXPECT_NEAR(spacing44, 0.2, 0.002) << "the sequencer kept the old rate";
    } else {
        std::printf("[ measured ] %d and %d late cycles: onset spacing not compared (%.4f s, "
                    "%.4f s)\n",
                    late48, late44, spacing48, spacing44);
    }
    EXPECT_GT(spacing44, 0.0) << "no notes after the restart";
    if (HasFailure()) {
        std::printf("%s", out.c_str()); // the failures above went to the captured output
    }
}

#ifdef WENDLETHORN_HOST_PROGRAM
// The program itself, started on this process's environment (the test server as its default
// server) with its standard output into a log. It ends with this process however the test ends,
// and is stopped before the server when the test ends early: a client left on a server that
// stops keeps it waiting.
struct RunningProgram {
    explicit RunningProgram(const std::string& log)
        : pid(spawnTiedChild({WENDLETHORN_HOST_PROGRAM}, log, "/dev/null")) {}
    ~RunningProgram() { terminateChild(pid); }
    RunningProgram(const RunningProgram&) = delete;
    RunningProgram& operator=(const RunningProgram&) = delete;

    pid_t pid;
};

// The program itself: the server killed under it, it is still running five seconds later and
// has said why the engine stopped; a server started again gets its client back by itself.
TEST_F(StudioApp, TheProgramSurvivesTheServersDeathAndReturnsWithIt) {
    const std::string log = temp.path().toStdString() + "/program.out";
    qputenv("XDG_CONFIG_HOME", (temp.path() + QStringLiteral("/config")).toUtf8());
    RunningProgram program(log);
    const pid_t pid = program.pid;
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(waitForPort("Wendlethorn:midi_out", 15)) << "the program's client did not appear";

    server->kill(SIGKILL);
    std::this_thread::sleep_for(std::chrono::seconds(5));
    int status = 0;
    EXPECT_EQ(waitpid(pid, &status, WNOHANG), 0) << "the program ended with the server";

    ASSERT_TRUE(startServer());
    EXPECT_TRUE(waitForPort("Wendlethorn:midi_out", 5))
        << "the program did not come back within 5 s";
    EXPECT_EQ(waitpid(pid, &status, WNOHANG), 0);

    EXPECT_TRUE(terminateChild(pid)) << "the program did not quit on SIGTERM";
    program.pid = -1;
    std::ifstream in(log);
    std::stringstream out;
    out << in.rdbuf();
    EXPECT_NE(out.str().find("Engine stopped: "), std::string::npos) << out.str();
}

// SIGTERM while the program plays a pattern (its last session, following the transport of a
// timebase master): the program ends as Quit ends it, and the MIDI output ends every note.
TEST_F(StudioApp, SigtermWhilePlayingEndsEveryNoteOnTheMidiOutput) {
    const std::string data = temp.path().toStdString() + "/data/Wendlethorn/Session.plist";
    ASSERT_TRUE(presets::writeSessionFile(clockworkFollowingTheTransport(), data).ok());
    qputenv("XDG_CONFIG_HOME", (temp.path() + QStringLiteral("/config")).toUtf8());

    RunningProgram program(temp.path().toStdString() + "/program.out");
    ASSERT_GT(program.pid, 0);
    expectSigtermWhilePlayingEndsEveryNote(program.pid, "Wendlethorn");
}
#endif

} // namespace
} // namespace wendlethorn::test
