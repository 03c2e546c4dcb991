// The LV2 UI in a host without Qt: it brings its own application, runs it from the idle
// interface and ends it with its last instance.
#include "LV2UILibrary.h"

#include <gtest/gtest.h>

namespace wendlethorn::test {
namespace {

TEST(InstrumentLV2UIApplication, AHostWithoutQtGetsTheUIsOwnApplicationForAsLongAsItRuns) {
#ifndef WENDLETHORN_LV2_UI_LIBRARY
    GTEST_SKIP() << "built without the Qt UI";
#else
    LV2UILibrary library;
    ASSERT_NE(library.descriptor, nullptr) << dlerror();
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        LV2UIInstance first(library);
        ASSERT_TRUE(first.ok());
        {
            LV2UIInstance second(library);
            ASSERT_TRUE(second.ok());
            second.portEvent(2, 0.75F);
            EXPECT_EQ(second.idle(), 0);
        }
        first.portEvent(0, 0.5F);
        for (int i = 0; i < 5; ++i) {
            EXPECT_EQ(first.idle(), 0);
        }
        EXPECT_TRUE(first.writes.empty());
    }
#endif
}

} // namespace
} // namespace wendlethorn::test
