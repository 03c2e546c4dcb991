// Where resources are looked for: beside the executable, the source tree for programs run from
// the build tree, the installed share folder, then folders added by a plug-in host.
#include "presets/ResourceFolders.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

using namespace wendlethorn::presets;
namespace fs = std::filesystem;

TEST(ResourceFolders, BuildTreeProgramsFindTheSourceTreeBeforeInstalledCopies) {
    const fs::path exe = fs::canonical("/proc/self/exe");
    const fs::path added = "/nonexistent/plugin.lv2";
    addResourceFolder(added);
    const auto folders = resourceFolders();
    ASSERT_GE(folders.size(), 4u);
    EXPECT_EQ(folders.front(), exe.parent_path() / "resources");
    EXPECT_EQ(folders.back(), added);

    const auto source = std::find(folders.begin(), folders.end(),
                                  fs::path(WENDLETHORN_TEST_PRESETS_DIR).parent_path());
    const auto installed = std::find_if(folders.begin(), folders.end(), [](const fs::path& p) {
        return p.filename() == "wendlethorn" && p.parent_path().filename() == "share";
    });
    ASSERT_NE(source, folders.end());
    ASSERT_NE(installed, folders.end());
    EXPECT_LT(source, installed);

    const auto presets = findResourceSubfolder("presets");
    ASSERT_TRUE(presets);
    EXPECT_TRUE(fs::equivalent(*presets, WENDLETHORN_TEST_PRESETS_DIR));
    EXPECT_FALSE(findResourceSubfolder("no such subfolder"));
}
