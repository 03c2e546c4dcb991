// The last session: quitting and starting again, a process killed after an edit, a damaged
// session file, and File ▸ New.
#include "AppTestSupport.h"

#include "editors/instrument/AURotaryControl.h"
#include "host/app/AppDelegate.h"
#include "host/app/SessionKeeper.h"
#include "presets/SessionFile.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QSettings>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// Runs the program's delegate inside the test process, edits through mouse and keyboard, and
// checks that the session file brings the result back. Launching wires the program and puts its
// window in front, quitting destroys the delegate, and another launch in the same folders reads
// what the one before left on disk. One test starts this test executable again as a child in its
// own folders and kills it, so that no orderly end can do the writing. Expected defaults are taken
// from newly made plug-ins and not from stored numbers.
extern char** environ;

namespace wendlethorn::test {
namespace {

// Set in the environment of a child test process: the folder whose "data" and "config" it uses.
constexpr const char* kChildFoldersVariable = "WENDLETHORN_TEST_CHILD_FOLDERS";

class Session : public AppFixture {
protected:
    void SetUp() override {
        AppFixture::SetUp();
        // Set only in the child process. This comes after the base set-up so that the parent's
        // folders replace the child's own.
        if (qEnvironmentVariableIsSet(kChildFoldersVariable)) {
            const QString folder = qEnvironmentVariable(kChildFoldersVariable);
            qputenv("XDG_DATA_HOME", (folder + QStringLiteral("/data")).toUtf8());
            QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope,
                               folder + QStringLiteral("/config"));
            // Stored after the path change, so the flag lands in the settings the child is going
            // to read.
            setHasShownHelpFlag(true);
        }
    }

    void launch() {
        // The lines below use the delegate, so a launch that failed has to end here.
        ASSERT_NO_FATAL_FAILURE(launchWired());
        // The help window would otherwise stay open beside the main window, which has to be the
        // active one for the simulated keys.
        if (auto& help = host().helpWindowController; help && help->window()) {
            help->window()->hide();
        }
        delegate->window->activateWindow();
        // Tells Qt at once which window is active, without waiting for the window system to answer
        // the request above.
        QApplication::setActiveWindow(delegate->window.get());
    }

    // The program quits: its window and everything in it go away, as when the main loop ends.
    void quit() { delegate.reset(); }

    host::HostViewController& host() const { return *delegate->hostVC; }

    [[nodiscard]] QString sessionPath() const {
        return temp.path() + QStringLiteral("/data/Wendlethorn/Session.plist");
    }

    void clickNode(std::int64_t row, std::int64_t col) { clickGridNode(host(), row, col); }

    // Drags knob `index` upwards with the mouse and lets go.
    void turnKnob(std::size_t index) {
        QWidget& knob = *host().instrumentVC->allKnobs.at(index);
        const QPoint home(knob.width() / 2, knob.height() / 2);
        QTest::mousePress(&knob, Qt::LeftButton, Qt::NoModifier, home);
        // Four moves of 10 pixels each, upwards because y grows downwards. The release comes at
        // the last position, 40 above the start, so it adds no movement of its own.
        for (int i = 1; i <= 4; ++i) {
            QTest::mouseMove(&knob, home - QPoint(0, 10 * i));
        }
        QTest::mouseRelease(&knob, Qt::LeftButton, Qt::NoModifier, home - QPoint(0, 40));
    }

    void typeTempo(const QString& text) { test::typeTempo(host(), text); }

    // The grid and knobs of plug-ins just made: Default.
    [[nodiscard]] static plugin::StateDictionary defaultSequencerState() {
        auto unit = sequencer::WendlethornSequencerAudioUnit::create(
            sequencer::kSequencerComponentDescription, {});
        return unit.value()->fullState();
    }
    [[nodiscard]] static plugin::StateDictionary defaultInstrumentState() {
        auto unit = instrument::WendlethornInstrumentAudioUnit::create(
            instrument::kInstrumentComponentDescription, {});
        return unit.value()->fullState();
    }

    // Covers the grid, the knobs, the tempo and the preset title together, so something left over
    // in just one of them is enough to fail.
    void expectDefault() {
        EXPECT_EQ(host().audioUnit->fullState(), defaultSequencerState());
        EXPECT_EQ(host().instrumentUnit->fullState(), defaultInstrumentState());
        EXPECT_EQ(host().tempoField->text(), QStringLiteral("120"));
        EXPECT_EQ(host().presetButton->text(), QStringLiteral("Presets"));
    }
};

TEST_F(Session, QuittingAndStartingAgainBringsBackTheGridTheKnobsTheTempoAndThePreset) {
    launch();
    // The preset comes first because loading it sets the grid, the knobs and the tempo; chosen
    // later it would wipe out the edits.
    ASSERT_TRUE(chooseWithTheMouse(host().presetButton, QStringLiteral("Clockwork")));
    clickNode(4, 4);
    clickNode(7, 0);
    turnKnob(2);
    typeTempo(QStringLiteral("130"));
    host().studioControls->playThroughItem->trigger();
    // Both states are taken before quitting, since the plug-ins go away with the delegate.
    const auto pattern = host().audioUnit->fullState();
    const auto knobs = host().instrumentUnit->fullState();
    // If the edits had left everything at its default, the comparison after the second launch
    // would pass without anything having been restored.
    ASSERT_NE(pattern, defaultSequencerState());
    ASSERT_NE(knobs, defaultInstrumentState());
    quit();

    launch();
    EXPECT_EQ(host().audioUnit->fullState(), pattern);
    EXPECT_EQ(host().instrumentUnit->fullState(), knobs);
    EXPECT_EQ(host().tempoBPM, 130);
    EXPECT_EQ(host().tempoField->text(), QStringLiteral("130"));
    EXPECT_EQ(host().audioUnit->kernel->internalTempo.load(), 130);
    // The name comes back although the grid and a knob were edited after the preset was chosen.
    EXPECT_EQ(host().presetButton->text(), QStringLiteral("Clockwork"));
    EXPECT_FALSE(host().studioControls->playThroughItem->isChecked());
    EXPECT_FALSE(host().driver->playThrough());
    EXPECT_FALSE(host().canUndo()) << "a restored session is where the history starts";
}

TEST_F(Session, AChangeIsOnDiskWithinAFewSecondsWithoutQuitting) {
    launch();
    clickNode(3, 3);
    typeTempo(QStringLiteral("97"));
    const auto pattern = host().audioUnit->fullState();
    // Both conditions are needed: the file may already exist from the click while the tempo is
    // still waiting to be written. The limit is three times the write delay.
    ASSERT_TRUE(QTest::qWaitFor(
        [this] { return QFile::exists(sessionPath()) && !host().sessionKeeper->writePending(); },
        host::SessionKeeper::kWriteDelayMilliseconds * 3));
    auto onDisk = presets::readSessionFile(sessionPath().toStdString());
    ASSERT_TRUE(onDisk.ok()) << onDisk.error().message;
    EXPECT_EQ(onDisk.value().tempo, 97);
    EXPECT_EQ(onDisk.value().sequencerState, pattern);
}

// Not run by itself: the child process of the test below, which kills it.
TEST_F(Session, DISABLED_ChildEditsThenWaitsToBeKilled) {
    launch();
    clickNode(4, 4);
    clickNode(1, 6);
    typeTempo(QStringLiteral("133"));
    std::printf("edited\n");
    // Standard output is a pipe here and so is buffered in blocks; without the flush the line
    // would stay in the child and the parent would wait for it.
    std::fflush(stdout);
    // Waiting this way keeps the event loop turning, so the delayed session write can happen. The
    // parent kills the process long before the minute is over.
    QTest::qWait(60000);
}

TEST_F(Session, AProcessKilledFiveSecondsAfterAnEditKeepsTheEdit) {
    // The child is this test program running the test above in the same folders.
    int out[2] = {-1, -1};
    ASSERT_EQ(pipe(out), 0);
    std::string self =
        QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath().toStdString();
    // Google Test skips a test whose name starts with DISABLED_ unless this flag is given, even
    // when the filter names it.
    std::string alsoDisabled = "--gtest_also_run_disabled_tests";
    std::string filter = "--gtest_filter=Session.DISABLED_ChildEditsThenWaitsToBeKilled";
    char* argv[] = {self.data(), alsoDisabled.data(), filter.data(), nullptr};
    // Set only around the spawn: the child gets a copy of the environment, and the variable is
    // removed again so that later tests in this process keep their own folders.
    qputenv(kChildFoldersVariable, temp.path().toUtf8());
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t child = -1;
    const int spawned = posix_spawn(&child, self.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    qunsetenv(kChildFoldersVariable);
    // The parent has to give up its copy of the write end. While it held one, reading would never
    // reach the end of the file if the child died early.
    close(out[1]);
    ASSERT_EQ(spawned, 0);

    std::string seen;
    char buffer[256];
    FILE* stream = fdopen(out[0], "r");
    // Google Test's own lines arrive on the same pipe, so reading goes on until the child's word
    // is found or the pipe ends.
    while (seen.find("edited\n") == std::string::npos &&
           std::fgets(buffer, sizeof buffer, stream) != nullptr) {
        seen += buffer;
    }
    const bool edited = seen.find("edited\n") != std::string::npos;
    if (edited) {
        QTest::qWait(5000);
    }
    // The kill, the wait and the close all come before the assertions, so the child is gone and
    // collected even when one of them fails.
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    std::fclose(stream);
    ASSERT_TRUE(edited) << seen;
    // Shows that the child was still alive when the signal came, so the edits cannot have been
    // saved by a normal exit.
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "killed, not ended";

    launch();
    EXPECT_TRUE(host().audioUnit->nodeInfo(4, 4).enabled);
    EXPECT_TRUE(host().audioUnit->nodeInfo(1, 6).enabled);
    EXPECT_EQ(host().tempoField->text(), QStringLiteral("133"));
}

TEST_F(Session, ADamagedSessionFileIsSetAsideWithOneLineAndTheProgramStartsOnDefault) {
    launch();
    ASSERT_TRUE(chooseWithTheMouse(host().presetButton, QStringLiteral("Clockwork")));
    quit();
    QFile saved(sessionPath());
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    const QByteArray whole = saved.readAll();
    saved.close();
    ASSERT_GT(whole.size(), 100);

    // The damage goes from a file that cannot be parsed to a well-formed list that lacks just the
    // tempo key. The garbage case states its length because its first byte is zero, which would
    // otherwise end the string at once. The last case edits a copy, so `whole` stays intact.
    const struct {
        const char* what;
        QByteArray bytes;
    } cases[] = {
        {"cut in half", whole.left(whole.size() / 2)},
        {"empty", QByteArray()},
        {"not a property list", QByteArray("\x00\x01garbage\xff", 11)},
        {"a list, not a dictionary", QByteArray("<plist version=\"1.0\"><array/></plist>")},
        {"no tempo", QByteArray(whole).replace("<key>tempo</key>", "<key>tempi</key>")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The file set aside by the previous case is removed, so the one found below must come
        // from this launch.
        QFile::remove(sessionPath() + QStringLiteral(".damaged"));
        QFile damaged(sessionPath());
        ASSERT_TRUE(damaged.open(QIODevice::WriteOnly | QIODevice::Truncate));
        damaged.write(c.bytes);
        damaged.close();

        testing::internal::CaptureStderr();
        launch();
        const std::string err = testing::internal::GetCapturedStderr();
        expectDefault();
        // The platform plug-in may add lines of its own; one line is the program's.
        const QStringList lines = QString::fromStdString(err).split(QLatin1Char('\n'));
        // The filter respects case, so the word has to stand in the message itself; the file name
        // Session.plist does not match it.
        EXPECT_EQ(lines.filter(QStringLiteral("session")).size(), 1) << err;
        EXPECT_EQ(lines.filter(QStringLiteral("Session.plist.damaged")).size(), 1) << err;
        QFile aside(sessionPath() + QStringLiteral(".damaged"));
        ASSERT_TRUE(aside.open(QIODevice::ReadOnly)) << "the damaged file is kept";
        EXPECT_EQ(aside.readAll(), c.bytes);
        EXPECT_FALSE(QFile::exists(sessionPath())) << "nothing written before a change";
        quit();
    }
}

TEST_F(Session, FileNewStartsOnDefaultAndUndoBringsThePresetBack) {
    launch();
    ASSERT_TRUE(chooseWithTheMouse(host().presetButton, QStringLiteral("Clockwork")));
    const auto pattern = host().audioUnit->fullState();
    QMainWindow* window = delegate->window.get();
    // Menu shortcuts work for the active window, so the window is made active again before each
    // key press.
    QApplication::setActiveWindow(window);
    QTest::keyClick(window, Qt::Key_N, Qt::ControlModifier);
    expectDefault();

    QApplication::setActiveWindow(window);
    // A single undo has to bring back the grid and the preset name together, so File ▸ New counts
    // as one step.
    QTest::keyClick(window, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(host().audioUnit->fullState(), pattern);
    EXPECT_EQ(host().presetButton->text(), QStringLiteral("Clockwork"));
    QApplication::setActiveWindow(window);
    // Shift makes it a redo, which leads to the default state once more.
    QTest::keyClick(window, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(host().audioUnit->fullState(), defaultSequencerState());
    EXPECT_EQ(host().presetButton->text(), QStringLiteral("Presets"));
}

} // namespace
} // namespace wendlethorn::test
