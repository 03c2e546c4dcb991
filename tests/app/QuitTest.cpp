// Ways the program ends besides Quit: SIGINT, SIGTERM and SIGHUP, and closing the main window
// while the help window is open.
#include "AppTestSupport.h"
#include "ProgramProcess.h"

#include "presets/SessionFile.h"

#include <QApplication>
#include <QFile>
#include <QTest>
#include <QTimer>

#include <csignal>
#include <sys/wait.h>

namespace wendlethorn::test {
namespace {

class Quitting : public AppFixture {};

TEST_F(Quitting, SigintSigtermAndSighupEndTheProgramAsQuitDoes) {
    const struct {
        const char* name;
        int number;
    } quitSignals[] = {{"SIGINT", SIGINT}, {"SIGTERM", SIGTERM}, {"SIGHUP", SIGHUP}};
    for (const auto& s : quitSignals) {
        SCOPED_TRACE(s.name);
        const QString folder = temp.path() + QLatin1Char('/') + QLatin1String(s.name);
        const QString session = folder + QStringLiteral("/data/Wendlethorn/Session.plist");
        ProgramProcess program(folder);
        ASSERT_TRUE(program.started());
        ASSERT_TRUE(program.waitUntilShown(20000)) << program.standardError();
        // The plug-ins are wired, and the session kept from then on, only some time after the
        // window shows on a busy machine: a fresh program writes its first session once they are.
        ASSERT_TRUE(QTest::qWaitFor([&] { return QFile::exists(session); }, 20000))
            << "no session was kept";
        program.signal(s.number);
        const std::optional<int> status = program.waitForExit(15000);
        ASSERT_TRUE(status) << "still running";
        EXPECT_TRUE(WIFEXITED(*status)) << "ended by the signal itself";
        EXPECT_EQ(WIFEXITED(*status) ? WEXITSTATUS(*status) : -1, 0);
        EXPECT_TRUE(presets::readSessionFile(session.toStdString()).ok())
            << "the session is whole after the signal";
    }
}

TEST_F(Quitting, ClosingTheMainWindowQuitsAlsoWhileTheHelpWindowIsOpen) {
    launchWired();
    delegate->hostVC->showHelp(0);
    ASSERT_TRUE(delegate->hostVC->helpWindowController->window()->isVisible());
    QTimer::singleShot(0, delegate->window.get(), [this] { delegate->window->close(); });
    // Should the main loop not end by itself, it is ended with another code.
    constexpr int kStillRunning = 7;
    QTimer::singleShot(5000, qApp, [] { QCoreApplication::exit(kStillRunning); });
    EXPECT_EQ(QApplication::exec(), 0) << "the program went on with the help window alone";
}

} // namespace
} // namespace wendlethorn::test
