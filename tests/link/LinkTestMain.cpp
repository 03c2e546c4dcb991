// The Link tests' main: the process enters its own network before GoogleTest or Link start a
// thread, so that the peers of one test see only each other.
#include "PrivateNetwork.h"

#include <gtest/gtest.h>

#include <cstdio>

int main(int argc, char** argv) {
    const std::string failure = wendlethorn::test::enterPrivateNetwork();
    if (!failure.empty()) {
        std::fprintf(stderr, "No private network for the Link peers: %s\n", failure.c_str());
    }
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
