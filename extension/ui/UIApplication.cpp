// The LV2 UI libraries' shared Qt application.
#include "extension/ui/UIApplication.h"

#include <QApplication>
#include <QVariant>

#include <memory>

namespace wendlethorn::extension {

namespace {

// Dynamic properties of the application object, the same in every library's copy of this file:
// the number of our editors using it, and (only when one of our libraries created it) the
// address of the function in that library that deletes it. The libraries are linked with
// -z nodelete, so that function stays loaded while the process runs.
constexpr const char* kUsersProperty = "wendlethornLV2UIUsers";
constexpr const char* kDestroyProperty = "wendlethornLV2UIDestroy";

using DestroyFunction = void (*)();

// argc and argv outlive the application, as Qt requires.
int applicationArgc = 1;
char applicationName[] = "wendlethorn-lv2-ui";
char* applicationArgv[] = {applicationName, nullptr};
// The application this library created, if it did.
std::unique_ptr<QApplication> ownApplication;

void destroyOwnApplication() {
    ownApplication.reset();
}

} // namespace

bool acquireUIApplication() {
    if (QCoreApplication::instance() == nullptr) {
        qputenv("QT_NO_GLIB", "1");
        ownApplication = std::make_unique<QApplication>(applicationArgc, applicationArgv);
        // Closing a window of its own must not end anything: the host decides.
        ownApplication->setQuitOnLastWindowClosed(false);
        ownApplication->setProperty(
            kDestroyProperty,
            QVariant::fromValue(reinterpret_cast<quintptr>(&destroyOwnApplication)));
    }
    QCoreApplication* application = QCoreApplication::instance();
    application->setProperty(kUsersProperty, application->property(kUsersProperty).toInt() + 1);
    return application->property(kDestroyProperty).isValid();
}

void releaseUIApplication() {
    QCoreApplication* application = QCoreApplication::instance();
    if (application == nullptr) {
        return;
    }
    const int users = application->property(kUsersProperty).toInt() - 1;
    application->setProperty(kUsersProperty, users > 0 ? QVariant(users) : QVariant());
    if (users > 0) {
        return;
    }
    const QVariant destroy = application->property(kDestroyProperty);
    if (destroy.isValid()) {
        reinterpret_cast<DestroyFunction>(destroy.value<quintptr>())();
    }
}

} // namespace wendlethorn::extension
