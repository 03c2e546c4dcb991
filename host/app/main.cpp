// The desktop program: plays the sequencer through the instrument on the system's audio output.
#include "host/app/AppDelegate.h"
#include "host/app/NsmClient.h"
#include "host/app/QuitSignals.h"
#include "host/app/X11Images.h"
#include "wendlethorn/Version.h"

#include <QApplication>

#include <memory>
#include <optional>

int main(int argc, char** argv) {
    std::optional<wendlethorn::host::X11Images> x11Images(std::in_place);
    QApplication application(argc, argv);
    x11Images.reset();
    QApplication::setOrganizationName(QStringLiteral("Hollowmere"));
    QApplication::setApplicationName(QStringLiteral("Wendlethorn"));
    QApplication::setDesktopFileName(QString::fromLatin1(wendlethorn::kApplicationId));
    QApplication::setQuitOnLastWindowClosed(true);
    wendlethorn::host::AppDelegate::applyDarkAppearance();
    // Ctrl-C, SIGTERM and SIGHUP end the main loop as Quit does; the delegate then goes away
    // below, which ends the notes and writes the session (outside a session manager, which
    // saves when it chooses).
    const wendlethorn::host::QuitSignals quitSignals;

    std::unique_ptr<wendlethorn::host::AppDelegate> delegate;
    const auto launch = [&delegate](wendlethorn::host::HostServices services) {
        delegate = std::make_unique<wendlethorn::host::AppDelegate>(std::move(services));
        delegate->applicationDidFinishLaunching();
        return delegate->hostVC;
    };
    // Started by a session manager, the program waits for the manager's open before it builds
    // its window and registers with JACK under the name the manager gives.
    wendlethorn::host::NsmClient sessionManager(
        wendlethorn::host::NsmClient::executableNameFrom(argc > 0 ? argv[0] : nullptr));
    if (!sessionManager.start(launch)) {
        launch({});
    }
    return QApplication::exec();
}
