// The one resource folder search order: a table of the places a program or plug-in runs from,
// and this test binary's own places.
#include "common/ResourceFolders.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

using namespace wendlethorn::common;
namespace fs = std::filesystem;

// Each row fixes the whole result, so a change to the search order or to the handling of
// duplicates shows up here. The source resources are expected only when the executable or the
// module lies in the build tree.
TEST(ResourceFolders, OneOrderForProgramsTestsAndPlugInsWhereverTheyRun) {
    const fs::path build = "/src/wt/build";
    const fs::path source = "/src/wt/resources";
    const fs::path prefix = "/usr/local/share/wendlethorn";
    const struct {
        const char* what;
        // The initialisers below give, in order: executable, loaded module, build tree, source
        // resources, install prefix and added folders. Program rows repeat the executable as the
        // module; in plug-in rows the two differ, and the module's own folder is expected once,
        // after the prefix.
        ResourceSearchPlaces places;
        std::vector<fs::path> expected;
    } cases[] = {
        {"program run from the build tree",
         {"/src/wt/build/host/app", "/src/wt/build/host/app", build, source, prefix, {}},
         {"/src/wt/build/host/resources", source, "/src/wt/build/share/wendlethorn", prefix}},
        {"installed program",
         {"/usr/local/bin/app", "/usr/local/bin/app", build, source, prefix, {}},
         {"/usr/local/bin/resources", prefix}},
        {"moved installation",
         {"/opt/w/bin/app", "/opt/w/bin/app", build, source, prefix, {}},
         {"/opt/w/bin/resources", "/opt/w/share/wendlethorn", prefix}},
        {"installed LV2 bundle in a host, which adds the bundle folder",
         {"/usr/bin/jalv",
          "/home/u/.lv2/w.lv2/w.so",
          build,
          source,
          prefix,
          {"/home/u/.lv2/w.lv2", "/extra"}},
         {"/usr/bin/resources", "/usr/share/wendlethorn", prefix, "/home/u/.lv2/w.lv2", "/extra"}},
        {"LV2 bundle in the build tree, loaded by a host from elsewhere",
         {"/usr/bin/jalv", "/src/wt/build/lv2/w.lv2/w.so", build, source, prefix, {}},
         {"/usr/bin/resources", source, "/usr/share/wendlethorn", prefix,
          "/src/wt/build/lv2/w.lv2"}},
        {"a build folder named like the build tree's prefix is not inside it",
         {"/src/wt/build2/host/app", "/src/wt/build2/host/app", build, source, prefix, {}},
         {"/src/wt/build2/host/resources", "/src/wt/build2/share/wendlethorn", prefix}},
        {"unknown executable and module",
         {{}, {}, build, source, prefix, {"/added"}},
         {prefix, "/added"}},
    };
    for (const auto& c : cases) {
        // Vector equality checks order, count and repeats together. For /usr/local/bin/app, the
        // share folder beside bin is the prefix itself, so it must be listed once.
        EXPECT_EQ(resourceFolders(c.places), c.expected) << c.what;
    }
}

TEST(ResourceFolders, ThisTestFindsTheSourceTreeBeforeInstalledCopiesAndAddedFoldersLast) {
    const fs::path exe = fs::canonical("/proc/self/exe");
    // The folder need not exist: the list is expected to hold it all the same.
    const fs::path added = "/nonexistent/plugin.lv2";
    addResourceFolder(added);
    addResourceFolder(added);
    const auto folders = resourceFolders();
    // Stops the test before front() and back() could be called on an empty list.
    ASSERT_GE(folders.size(), 4u);
    EXPECT_EQ(folders.front(), exe.parent_path() / "resources");
    EXPECT_EQ(folders.back(), added);
    EXPECT_EQ(std::count(folders.begin(), folders.end(), added), 1);

    const auto source = std::find(folders.begin(), folders.end(),
                                  fs::path(WENDLETHORN_TEST_PRESETS_DIR).parent_path());
    // Matched by its last two components, share/wendlethorn, so the test needs no fixed install
    // prefix.
    const auto installed = std::find_if(folders.begin(), folders.end(), [](const fs::path& p) {
        return p.filename() == "wendlethorn" && p.parent_path().filename() == "share";
    });
    ASSERT_NE(source, folders.end());
    // Without this check, a missing installed folder would leave end() here, and the order
    // comparison below would pass without proving anything.
    ASSERT_NE(installed, folders.end());
    EXPECT_LT(source, installed);

    const auto presets = findResourceSubfolder("presets");
    ASSERT_TRUE(presets);
    // Compares the file system entries, not the spelling of the paths.
    EXPECT_TRUE(fs::equivalent(*presets, WENDLETHORN_TEST_PRESETS_DIR));
    EXPECT_FALSE(findResourceSubfolder("no such subfolder"));

    const auto icon = findResourceFile("icons/app/wendlethorn.svg");
    ASSERT_TRUE(icon);
    EXPECT_TRUE(fs::equivalent(*icon, fs::path(WENDLETHORN_TEST_PRESETS_DIR).parent_path() /
                                          "icons/app/wendlethorn.svg"));
    // A folder is not accepted as a file.
    EXPECT_FALSE(findResourceFile("icons"));
    // Joining an absolute path to a folder with the / operator discards the folder, so an existing
    // file outside the search folders must still be refused.
    EXPECT_FALSE(findResourceFile("/etc/passwd"));
    EXPECT_FALSE(findResourceFile(""));
}
