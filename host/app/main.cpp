// The desktop program: plays the sequencer through the instrument on the system's audio output.
#include "host/app/AppDelegate.h"
#include "host/app/QuitSignals.h"
#include "wendlethorn/Version.h"

#include <QApplication>

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Hollowmere"));
    QApplication::setApplicationName(QStringLiteral("Wendlethorn"));
    QApplication::setDesktopFileName(QString::fromLatin1(wendlethorn::kApplicationId));
    QApplication::setQuitOnLastWindowClosed(true);
    wendlethorn::host::AppDelegate::applyDarkAppearance();
    // Ctrl-C, SIGTERM and SIGHUP end the main loop as Quit does; the delegate then goes away
    // below, which ends the notes and writes the session.
    const wendlethorn::host::QuitSignals quitSignals;

    wendlethorn::host::AppDelegate delegate;
    delegate.applicationDidFinishLaunching();
    return QApplication::exec();
}
