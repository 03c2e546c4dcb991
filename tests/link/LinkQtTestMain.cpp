// The main of the Link tests of the program's window: the process enters its own network before
// Qt, GoogleTest or Link start a thread, then runs one QApplication for the whole run.
#include "PrivateNetwork.h"

#include <QApplication>

#include <gtest/gtest.h>

#include <cstdio>

int main(int argc, char** argv) {
    const std::string failure = wendlethorn::test::enterPrivateNetwork();
    if (!failure.empty()) {
        std::fprintf(stderr, "No private network for the Link peers: %s\n", failure.c_str());
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
