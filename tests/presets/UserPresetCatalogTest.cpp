// The user preset folder's listing: hostile and damaged files are left out and reported once,
// whatever their depth or size, and files that did not change are not read again.
#include "TempFolder.h"
#include "support/HostilePropertyLists.h"

#include "presets/UserPresetCatalog.h"
#include "presets/UserPresetFiles.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace wendlethorn::test {
namespace {

using presets::UserPresetCatalog;
namespace fs = std::filesystem;

// Every report, by file name.
struct Reports {
    std::map<std::string, std::vector<std::string>> byFile;
    UserPresetCatalog::Report sink() {
        return [this](const fs::path& file, const std::string& reason) {
            byFile[file.filename().string()].push_back(reason);
        };
    }
};

void savePreset(const fs::path& folder, const std::string& name) {
    presets::Entry entry;
    entry.name = name;
    entry.tempo = 101;
    ASSERT_TRUE(presets::saveUserPreset(entry, folder).ok());
}

TEST(UserPresetCatalog, DeepLargeAndDamagedFilesAreLeftOutAndReportedOnceEach) {
    TempFolder folder;
    savePreset(folder.path(), "Kept");
    // 90,000 arrays in one another (about 800 KB), in both encodings.
    folder.write("Deep.plist", hostilePropertyList(PlistEncoding::xml, {"Deep", {}, 90000}));
    folder.write("Deep binary.plist",
                 hostilePropertyList(PlistEncoding::binary, {"Deep binary", {}, 90000}));
    // 100,000 keys (a few megabytes) and a tempo: a preset like any other, only large.
    auto keys = manyKeys(100000);
    keys.emplace_back("tempo", 99);
    folder.write("Large.plist", hostilePropertyList(PlistEncoding::xml, {"Large", keys, 0}));
    folder.write("Cut.plist", plistXml("<dict><key>name</key><string>Cu"));
    folder.write("Garbage.plist", std::string("\0\1\2bplist", 9));
    fs::create_symlink(folder.path() / "nowhere", folder.path() / "Dangling.plist");

    Reports reports;
    UserPresetCatalog catalog(reports.sink());
    for (int look = 0; look < 3; ++look) {
        SCOPED_TRACE(look);
        EXPECT_EQ(catalog.names(folder.path()), (std::vector<std::string>{"Kept", "Large"}));
    }
    for (const char* bad :
         {"Deep.plist", "Deep binary.plist", "Cut.plist", "Garbage.plist", "Dangling.plist"}) {
        SCOPED_TRACE(bad);
        ASSERT_EQ(reports.byFile[bad].size(), 1U) << "one report per file, however often listed";
        EXPECT_FALSE(reports.byFile[bad].front().empty()) << "with the reason";
    }
    EXPECT_EQ(reports.byFile.count("Kept.plist"), 0U);
    EXPECT_EQ(reports.byFile.count("Large.plist"), 0U);
    EXPECT_EQ(catalog.filesRead(), 7U) << "each file read once";
}

TEST(UserPresetCatalog, AChangedAddedOrRemovedFileIsReadAgainAndNothingElse) {
    TempFolder folder;
    savePreset(folder.path(), "One");
    savePreset(folder.path(), "Two");
    folder.write("Bad.plist", "not a property list");
    Reports reports;
    UserPresetCatalog catalog(reports.sink());
    EXPECT_EQ(catalog.names(folder.path()), (std::vector<std::string>{"One", "Two"}));
    EXPECT_EQ(catalog.filesRead(), 3U);

    // Saved again under another name in the same file: a rename of a new file, however soon.
    presets::Entry renamed;
    renamed.name = "Two";
    renamed.tempo = 80;
    ASSERT_TRUE(presets::saveUserPreset(renamed, folder.path()).ok());
    savePreset(folder.path(), "Three");
    EXPECT_EQ(catalog.names(folder.path()), (std::vector<std::string>{"One", "Three", "Two"}));
    EXPECT_EQ(catalog.filesRead(), 5U) << "the rewritten and the new file";

    // The bad file mended, then broken again: read each time, reported once per breakage.
    folder.write("Bad.plist", plistXml("<dict><key>name</key><string>Mended</string>"
                                       "<key>tempo</key><real>90</real></dict>"));
    EXPECT_EQ(catalog.names(folder.path()),
              (std::vector<std::string>{"Mended", "One", "Three", "Two"}));
    fs::remove(folder.path() / "Bad.plist");
    folder.write("Bad.plist", "broken again, and longer than before");
    EXPECT_EQ(catalog.names(folder.path()), (std::vector<std::string>{"One", "Three", "Two"}));
    EXPECT_EQ(reports.byFile["Bad.plist"].size(), 2U);
    EXPECT_EQ(catalog.filesRead(), 7U);

    fs::remove(folder.path() / "One.plist");
    EXPECT_EQ(catalog.names(folder.path()), (std::vector<std::string>{"Three", "Two"}));
    EXPECT_EQ(catalog.filesRead(), 7U) << "a removed file needs no reading";
}

} // namespace
} // namespace wendlethorn::test
