// The window's pixels go to the X server through the connection unless the user chose: the
// choice is in the environment while the application object is made, and only then.
#include "host/app/X11Images.h"

#include <QByteArray>
#include <QtGlobal>

#include <gtest/gtest.h>

#include <optional>

namespace wendlethorn::test {
namespace {

constexpr const char* kVariable = "QT_XCB_NO_MITSHM";

struct Case {
    const char* name;
    std::optional<QByteArray> before; // the user's setting, none when unset
    QByteArray during;                // what Qt reads while the application object is made
};

TEST(X11Images, SharedMemoryIsOffWhileTheApplicationIsMadeUnlessTheUserChose) {
    const std::optional<QByteArray> outside =
        qEnvironmentVariableIsSet(kVariable) ? std::optional(qgetenv(kVariable)) : std::nullopt;
    const Case cases[] = {
        {"unset", std::nullopt, "1"},
        {"set by the user, kept as it is", QByteArray("0"), "0"},
        {"set empty by the user", QByteArray(""), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.before) {
            qputenv(kVariable, *c.before);
        } else {
            qunsetenv(kVariable);
        }
        {
            const host::X11Images images;
            EXPECT_TRUE(qEnvironmentVariableIsSet(kVariable));
            EXPECT_EQ(qgetenv(kVariable), c.during);
        }
        EXPECT_EQ(qEnvironmentVariableIsSet(kVariable), c.before.has_value());
        if (c.before) {
            EXPECT_EQ(qgetenv(kVariable), *c.before);
        }
    }
    if (outside) {
        qputenv(kVariable, *outside);
    } else {
        qunsetenv(kVariable);
    }
}

} // namespace
} // namespace wendlethorn::test
