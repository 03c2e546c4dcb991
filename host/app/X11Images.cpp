// How the program's window sends its pixels to an X server.
#include "host/app/X11Images.h"

#include <QByteArray>
#include <QtGlobal>

namespace wendlethorn::host {

namespace {

constexpr const char* kNoSharedMemoryVariable = "QT_XCB_NO_MITSHM";

} // namespace

X11Images::X11Images() {
    if (!qEnvironmentVariableIsSet(kNoSharedMemoryVariable)) {
        set_ = qputenv(kNoSharedMemoryVariable, QByteArrayLiteral("1"));
    }
}

X11Images::~X11Images() {
    if (set_) {
        qunsetenv(kNoSharedMemoryVariable);
    }
}

} // namespace wendlethorn::host
