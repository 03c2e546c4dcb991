// A user preset folder holding files that cannot be read, or are very large: the program starts
// as usual, lists the others, and says once per file what it left out.
#include "AppTestSupport.h"
#include "ProgramProcess.h"

#include "support/HostilePropertyLists.h"

#include "presets/UserPresetStore.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QMenu>
#include <QStringList>

#include <gtest/gtest.h>

#include <string>

namespace wendlethorn::test {
namespace {

// Checks how the program copes with a preset folder that mixes good and bad files, once inside the
// test process and once in a process of its own. Both tests write the same four files first and
// start the program afterwards, so the files are there for its first look at the folder. The first
// test then reads the visible menu items and the captured standard error; the second watches the
// window, the process and its error file.
class PresetFolder : public AppFixture {
protected:
    // A readable preset, a nested and a large file, and a cut one, in `folder`.
    static void fill(const QString& folder) {
        ASSERT_TRUE(QDir().mkpath(folder));
        const auto write = [&folder](const char* name, const std::string& bytes) {
            QFile file(folder + QLatin1Char('/') + QLatin1String(name));
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(bytes.data(), static_cast<qint64>(bytes.size()));
        };
        // The tempo is added to the 100000 generated keys. Its 99 differs from the 90 in Kept, so
        // the tempo after a choice tells which of the two files was loaded.
        auto keys = manyKeys(100000);
        keys.emplace_back("tempo", 99);
        write("Kept.plist", hostilePropertyList(PlistEncoding::xml, {"Kept", {{"tempo", 90}}, 0}));
        write("Deep.plist", hostilePropertyList(PlistEncoding::xml, {"Deep", {}, 90000}));
        write("Large.plist", hostilePropertyList(PlistEncoding::binary, {"Large", keys, 0}));
        // Only the first 60 bytes are kept, so the XML stops before its closing tags.
        write("Cut.plist", hostilePropertyList(PlistEncoding::xml, {"Cut", {}, 3}).substr(0, 60));
    }

    [[nodiscard]] QStringList menuItems() const {
        QStringList items;
        for (QAction* a : delegate->hostVC->presetMenu()->actions()) {
            // A hidden item does not count as listed, so a name must be visible to the user to
            // pass.
            if (a->isVisible() && !a->isSeparator()) {
                items << a->text();
            }
        }
        return items;
    }
};

TEST_F(PresetFolder, UnreadableFilesAreLeftOutOfTheMenuWithOneLineEachAndTheRestIsListed) {
    fill(presetsFolder());
    // Capturing starts before the launch because the first report comes with it, and goes on
    // through the later choices so that a repeat would be caught too.
    testing::internal::CaptureStderr();
    launchWired();
    EXPECT_TRUE(menuItems().contains(QStringLiteral("Kept")));
    EXPECT_TRUE(menuItems().contains(QStringLiteral("Large")));
    EXPECT_FALSE(menuItems().contains(QStringLiteral("Deep")));
    EXPECT_FALSE(menuItems().contains(QStringLiteral("Cut")));

    // Choosing presets rebuilds the menu: nothing is reported again.
    ASSERT_TRUE(chooseWithTheMouse(delegate->hostVC->presetButton, QStringLiteral("Large")));
    EXPECT_EQ(delegate->hostVC->tempoBPM, 99);
    ASSERT_TRUE(chooseWithTheMouse(delegate->hostVC->presetButton, QStringLiteral("Kept")));
    ASSERT_TRUE(chooseWithTheMouse(delegate->hostVC->presetButton, QStringLiteral("Large")));
    const QStringList lines =
        QString::fromStdString(testing::internal::GetCapturedStderr()).split(QLatin1Char('\n'));
    const QStringList reported = lines.filter(QStringLiteral("Left out of the preset menu"));
    // The total of 2 rules out repeats; the two counts below rule out one file reported twice and
    // the other not at all.
    EXPECT_EQ(reported.size(), 2) << reported.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(reported.filter(QStringLiteral("Deep.plist")).size(), 1);
    EXPECT_EQ(reported.filter(QStringLiteral("Cut.plist")).size(), 1);
}

TEST_F(PresetFolder, TheProgramStartsAndRunsWithThemInItsFolder) {
    const QString home = temp.path() + QStringLiteral("/program");
    // The path has to match the XDG_DATA_HOME that ProgramProcess derives from the same folder,
    // which is home/data.
    fill(home + QStringLiteral("/data/Wendlethorn/Presets"));
    ProgramProcess program(home);
    ASSERT_TRUE(program.started());
    EXPECT_TRUE(program.waitUntilShown(20000)) << "no window";
    // Any exit status, even 0, is a value and fails here; only an empty result, still running
    // after one second, passes.
    EXPECT_FALSE(program.waitForExit(1000)) << "the program ended";
    const std::string err = program.standardError();
    EXPECT_NE(err.find("Deep.plist"), std::string::npos) << err;
}

} // namespace
} // namespace wendlethorn::test
