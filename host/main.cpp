// The desktop program: plays the sequencer through the instrument on the system's audio output.
#include "host/AppDelegate.h"
#include "wendlethorn/Version.h"

#include <QApplication>

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Hollowmere"));
    QApplication::setApplicationName(QStringLiteral("Wendlethorn"));
    QApplication::setDesktopFileName(QString::fromLatin1(wendlethorn::kApplicationId));
    QApplication::setQuitOnLastWindowClosed(true);
    wendlethorn::host::AppDelegate::applyDarkAppearance();

    wendlethorn::host::AppDelegate delegate;
    delegate.applicationDidFinishLaunching();
    return QApplication::exec();
}
