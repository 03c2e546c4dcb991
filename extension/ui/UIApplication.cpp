// The LV2 UI libraries' own Qt application.
#include "extension/ui/UIApplication.h"

#include <QApplication>

#include <memory>

namespace wendlethorn::extension {

namespace {

// argc and argv outlive the application, as Qt requires.
int applicationArgc = 1;
char applicationName[] = "wendlethorn-lv2-ui";
char* applicationArgv[] = {applicationName, nullptr};
std::unique_ptr<QApplication> ownApplication;
int ownApplicationUsers = 0;

} // namespace

bool acquireUIApplication() {
    if (QApplication::instance() == nullptr) {
        qputenv("QT_NO_GLIB", "1");
        ownApplication = std::make_unique<QApplication>(applicationArgc, applicationArgv);
    }
    if (ownApplication && QApplication::instance() == ownApplication.get()) {
        ++ownApplicationUsers;
        return true;
    }
    return false;
}

void releaseUIApplication() {
    if (ownApplicationUsers > 0 && --ownApplicationUsers == 0) {
        ownApplication.reset();
    }
}

} // namespace wendlethorn::extension
