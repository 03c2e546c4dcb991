// The user's preset files: folder and file names, saving and loading, listing, deleting, and
// saves that fail without harming the file already there.
#include "presets/UserPresetFiles.h"
#include "presets/PropertyList.h"

#include "ResultText.h"
#include "TempFolder.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <string>
#include <vector>

using namespace wendlethorn::plugin;
using namespace wendlethorn::presets;
using wendlethorn::test::errorText;
using wendlethorn::test::plistXml;
using wendlethorn::test::readFile;
using wendlethorn::test::TempFolder;
namespace fs = std::filesystem;

namespace {

// Mixes the value kinds a saved state has to carry: raw data, an integer, a boolean and a real
// inside a nested dictionary. One grid byte is nonzero, so a grid that came back blank would not
// compare equal.
Entry sampleEntry(std::string name) {
    StateData grid(512, 0);
    grid[4] = 0x21;
    return Entry{std::move(name), 133.0,
                 StateDictionary{{"wendlethornGrid", StateValue(grid)},
                                 {"wendlethornCursorLimit", StateValue(5)},
                                 {"wendlethornSpawnSteal", StateValue(true)}},
                 StateDictionary{{"wendlethornInstrumentParams",
                                  StateValue(StateDictionary{{"water", StateValue(0.75)}})}}};
}

// Lists subfolders and stray files as well as presets, so a leftover temporary file shows up in
// the comparisons. Directory order is unspecified, hence the sort, which goes by byte value. A
// missing folder throws.
std::vector<std::string> fileNamesIn(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& item : fs::directory_iterator(folder)) {
        names.push_back(item.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace

TEST(UserPresetFiles, FolderFollowsXdgDataHome) {
    struct Case {
        const char* xdgDataHome;
        const char* home;
        const char* expected;
    };
    // A data folder that is unset, empty or relative is ignored in favour of .local/share below
    // the home folder; an absolute one wins even though a home folder is given.
    const Case cases[] = {
        {"/data/me", "/home/me", "/data/me/Wendlethorn/Presets"},
        {nullptr, "/home/me", "/home/me/.local/share/Wendlethorn/Presets"},
        {"", "/home/me", "/home/me/.local/share/Wendlethorn/Presets"},
        {"relative/data", "/home/me", "/home/me/.local/share/Wendlethorn/Presets"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.xdgDataHome ? c.xdgDataHome : "(unset)");
        const auto folder = presetsDirectoryFor(c.xdgDataHome, c.home);
        ASSERT_TRUE(folder);
        EXPECT_EQ(*folder, fs::path(c.expected));
    }
    // Without $HOME the password database still knows the home folder.
    const auto fallback = presetsDirectoryFor(nullptr, nullptr);
    // The home folder differs between machines, so the checks cover the shape of the path and not
    // its full text.
    ASSERT_TRUE(fallback);
    EXPECT_TRUE(fallback->is_absolute());
    EXPECT_EQ(fallback->filename(), "Presets");
}

TEST(UserPresetFiles, FileNamesReplaceSeparatorsWithHyphens) {
    // Slash, backslash, colon and NUL each become one hyphen, so "x:y/z\w" turns into "x-y-z-w",
    // and an empty name becomes "Preset". Two dots may stay, because the added extension makes
    // them an ordinary file name. The NUL case passes its length of 3, since a plain literal would
    // end after the "a".
    const std::pair<std::string, std::string> cases[] = {
        {"My set", "My set"},
        {"a/b", "a-b"},
        {"a\\b", "a-b"},
        {"x:y/z\\w", "x-y-z-w"},
        {":", "-"},
        {"/", "-"},
        {"", "Preset"},
        {"..", ".."},
        {"Ünïcødé ♪", "Ünïcødé ♪"},
        {std::string("a\0b", 3), "a-b"},
    };
    for (const auto& [name, fileName] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(presetFileName(name), fileName);
        EXPECT_EQ(userPresetFile("/p", name), fs::path("/p") / (fileName + ".plist"));
    }
}

// Spaces and tabs inside a name survive, a name of nothing but spaces becomes empty, and newlines
// are kept even at the ends.
TEST(UserPresetFiles, TypedNamesLoseSpacesAndTabsAtTheEnds) {
    EXPECT_EQ(trimPresetName("  My set  "), "My set");
    EXPECT_EQ(trimPresetName("\t x y \t"), "x y");
    EXPECT_EQ(trimPresetName("   "), "");
    EXPECT_EQ(trimPresetName("\nx\n"), "\nx\n");
}

TEST(UserPresetFiles, OnlyWendlethornKeysAreKept) {
    const StateDictionary state{{"wendlethornGrid", StateValue(1)},
                                {"wendlethorn", StateValue(2)},
                                {"WendlethornGrid", StateValue(3)},
                                {"data", StateValue(4)},
                                {"xwendlethorn", StateValue(5)}};
    // The match is a case-sensitive prefix: the bare word "wendlethorn" stays, while a capital W
    // or a letter in front of the word drops the key.
    EXPECT_EQ(keepWendlethornKeys(state), (StateDictionary{{"wendlethornGrid", StateValue(1)},
                                                           {"wendlethorn", StateValue(2)}}));
}

TEST(UserPresetFiles, SavedPresetIsVersionedXmlAndLoadsBack) {
    TempFolder temp;
    // None of these three folders exists yet, so the save has to create the whole chain.
    const fs::path folder = temp.path() / "share" / "Wendlethorn" / "Presets";
    Entry entry = sampleEntry("My set");
    // A key without the wendlethorn prefix, put in so that the comparison with a fresh sample at
    // the end proves that saving dropped it.
    entry.sequencerState.set("manufacturer", StateValue("hm*r"));

    const auto saved = saveUserPreset(entry, folder);
    ASSERT_TRUE(saved.ok()) << errorText(saved);
    EXPECT_EQ(*saved, folder / "My set.plist");
    EXPECT_EQ(fileNamesIn(folder), std::vector<std::string>{"My set.plist"});

    const std::string xml = readFile(*saved);
    // Searching backwards from position 0 can match at the very start alone, so this reads as
    // "starts with".
    EXPECT_EQ(xml.rfind("<?xml", 0), 0u);
    const auto root = parsePropertyList(xml);
    ASSERT_TRUE(root.ok()) << errorText(root);
    const StateDictionary& file = *root->dictionary();
    // Counts the keys at the top level of the file; adding one to the format means changing this
    // number.
    EXPECT_EQ(file.size(), 5u);
    ASSERT_TRUE(file.find("version"));
    EXPECT_EQ(*file.find("version"), StateValue(1));
    ASSERT_TRUE(file.find("tempo"));
    EXPECT_EQ(*file.find("tempo"), StateValue(133.0)); // a real, not an integer

    const auto loaded = loadUserPreset(*saved);
    ASSERT_TRUE(loaded.ok()) << errorText(loaded);
    EXPECT_EQ(*loaded, sampleEntry("My set")); // without the foreign "manufacturer" key
}

// Both "a/b" and "a-b" map to a-b.plist, so the second save overwrites the first and no clash is
// reported. The stored name and the tempo of 61 both come from the later entry.
TEST(UserPresetFiles, NamesSharingAFileReplaceEachOther) {
    TempFolder folder;
    ASSERT_TRUE(saveUserPreset(sampleEntry("a/b"), folder.path()).ok());
    Entry later = sampleEntry("a-b");
    later.tempo = 61.0;
    ASSERT_TRUE(saveUserPreset(later, folder.path()).ok());
    EXPECT_EQ(fileNamesIn(folder.path()), std::vector<std::string>{"a-b.plist"});
    const auto loaded = loadUserPreset(folder.path() / "a-b.plist");
    ASSERT_TRUE(loaded.ok());
    EXPECT_EQ(*loaded, later);

    ASSERT_TRUE(saveUserPreset(sampleEntry(":"), folder.path()).ok());
    ASSERT_TRUE(saveUserPreset(sampleEntry("/"), folder.path()).ok());
    // The names ":" and "/" also share one file. It is listed first because a hyphen sorts before
    // letters.
    EXPECT_EQ(fileNamesIn(folder.path()), (std::vector<std::string>{"-.plist", "a-b.plist"}));
}

TEST(UserPresetFiles, LoadingNeedsANameAndATempo) {
    const std::string sequencerXml =
        "<key>sequencer</key><dict><key>wendlethornSpawnLimit</key><integer>2</integer></dict>";
    struct Case {
        const char* label;
        std::string content;
        // No value means that loading must fail.
        std::optional<Entry> expected;
    };
    // A name and a finite numeric tempo are required, and anything else at the top level is
    // optional. An integer tempo is accepted, and 300 comes back as it is, without being clamped.
    // A sequencer of the wrong type, like a missing one, yields an empty state and does not fail
    // the load.
    const std::vector<Case> cases = {
        {"name and tempo",
         plistXml("<dict><key>name</key><string>N</string>"
                  "<key>tempo</key><integer>300</integer></dict>"),
         Entry{"N", 300.0, {}, {}}},
        {"no instrument",
         plistXml("<dict><key>name</key><string>N</string><key>tempo</key>"
                  "<real>90</real>" +
                  sequencerXml + "</dict>"),
         Entry{"N", 90.0, StateDictionary{{"wendlethornSpawnLimit", StateValue(2)}}, {}}},
        {"sequencer is an array",
         plistXml("<dict><key>name</key><string>N</string><key>tempo</key><real>90</real>"
                  "<key>sequencer</key><array/></dict>"),
         Entry{"N", 90.0, {}, {}}},
        {"no tempo", plistXml("<dict><key>name</key><string>N</string></dict>"), std::nullopt},
        {"tempo as text",
         plistXml("<dict><key>name</key><string>N</string>"
                  "<key>tempo</key><string>90</string></dict>"),
         std::nullopt},
        {"infinite tempo",
         plistXml("<dict><key>name</key><string>N</string>"
                  "<key>tempo</key><real>+infinity</real></dict>"),
         std::nullopt},
        {"no name", plistXml("<dict><key>tempo</key><real>90</real></dict>"), std::nullopt},
        {"root is an array", plistXml("<array/>"), std::nullopt},
        {"garbage", "\x01\x02garbage", std::nullopt},
        {"empty", "", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        TempFolder folder;
        const auto loaded = loadUserPreset(folder.write("p.plist", c.content));
        // Stops the test when the outcome is not the expected one, so the comparison below
        // dereferences a result that is known to hold an entry.
        ASSERT_EQ(loaded.ok(), c.expected.has_value()) << errorText(loaded);
        if (c.expected) {
            EXPECT_EQ(*loaded, *c.expected);
        }
    }
}

TEST(UserPresetFiles, ListingShowsStoredNamesSortedIgnoringCase) {
    TempFolder folder;
    // A folder that does not exist gives an empty list, as it may before the first save.
    EXPECT_TRUE(userPresetNames(folder.path() / "not yet created").empty());
    for (const char* name : {"beta", "Alpha", "gamma"}) {
        ASSERT_TRUE(saveUserPreset(sampleEntry(name), folder.path()).ok());
    }
    // Renamed on disk: listed under its stored name.
    folder.write("renamed.plist", plistXml("<dict><key>name</key><string>Zed</string>"
                                           "<key>tempo</key><real>90</real></dict>"));
    // This file and the next two must stay out of the list: one lacks a tempo, one is cut off, and
    // the last holds a complete preset under the wrong extension.
    folder.write("no tempo.plist", plistXml("<dict><key>name</key><string>X</string></dict>"));
    folder.write("broken.plist", "<?xml");
    folder.write("notes.txt", plistXml("<dict><key>name</key><string>Txt</string>"
                                       "<key>tempo</key><real>90</real></dict>"));
    // A plain byte-wise sort would put "Zed" ahead of "beta", since capitals come before small
    // letters.
    EXPECT_EQ(userPresetNames(folder.path()),
              (std::vector<std::string>{"Alpha", "beta", "gamma", "Zed"}));
}

TEST(UserPresetFiles, DeleteRemovesTheFileForAName) {
    TempFolder folder;
    ASSERT_TRUE(saveUserPreset(sampleEntry("a/b"), folder.path()).ok());
    ASSERT_TRUE(saveUserPreset(sampleEntry("keep"), folder.path()).ok());
    // The name goes through the same mapping as saving, so "a:b" finds the a-b.plist that was
    // saved as "a/b". The second call returns false because the file is gone by then.
    EXPECT_TRUE(deleteUserPreset("a:b", folder.path()));
    EXPECT_FALSE(deleteUserPreset("a:b", folder.path()));
    EXPECT_FALSE(deleteUserPreset("anything", folder.path() / "missing"));
    // A folder with a preset's file name is not a preset: the call returns false and the folder
    // stays, as the listing below confirms.
    fs::create_directory(folder.path() / "dir.plist");
    EXPECT_FALSE(deleteUserPreset("dir", folder.path()));
    EXPECT_EQ(fileNamesIn(folder.path()), (std::vector<std::string>{"dir.plist", "keep.plist"}));
}

// Every failed save reports an error, leaves the earlier file byte for byte as it was, and
// leaves no temporary file behind.
TEST(UserPresetFiles, FailedSaveLeavesTheOldFileIntact) {
    TempFolder temp;
    const fs::path folder = temp.path() / "Presets";
    ASSERT_TRUE(saveUserPreset(sampleEntry("Kept"), folder).ok());
    const fs::path file = folder / "Kept.plist";
    const std::string before = readFile(file);
    // Same name, so each attempt aims at the existing file; the different tempo would show in the
    // bytes if any of it got through.
    Entry replacement = sampleEntry("Kept");
    replacement.tempo = 77.0;

    // The listing must hold Kept.plist and nothing else, so a step that puts something of its own
    // into the folder has to remove it before calling this. A failed ASSERT in here leaves the
    // lambda but not the test.
    auto expectUnharmed = [&](const Result<fs::path>& result) {
        ASSERT_FALSE(result.ok());
        EXPECT_FALSE(result.error().message.empty());
        EXPECT_EQ(readFile(file), before);
        EXPECT_EQ(fileNamesIn(folder), std::vector<std::string>{"Kept.plist"});
    };

    {
        SCOPED_TRACE("the disk refuses the data halfway (file size limit)");
        rlimit old{};
        ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
        rlimit tiny = old;
        // Far less than a preset needs, as the 512-byte grid alone is larger. Lowering just the
        // soft limit lets the old value be set again without privileges.
        tiny.rlim_cur = 64;
        // By default SIGXFSZ ends the process; with the signal ignored, the write past the limit
        // fails with an error that the save can report.
        const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &tiny), 0);
        const auto result = saveUserPreset(replacement, folder);
        ::setrlimit(RLIMIT_FSIZE, &old);
        // Limit and handler are back in place before the checks run, because both apply to the
        // whole process and would affect whatever else it writes.
        std::signal(SIGXFSZ, oldHandler);
        expectUnharmed(result);
    }
    // Root may write whatever the permission bits say, so the save would succeed and the step
    // would prove nothing.
    if (::geteuid() != 0) {
        SCOPED_TRACE("read-only folder");
        fs::permissions(folder,
                        fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                        fs::perm_options::remove);
        const auto result = saveUserPreset(replacement, folder);
        // Write permission returns before the checks, since the steps below create files and
        // folders here.
        fs::permissions(folder, fs::perms::owner_write, fs::perm_options::add);
        expectUnharmed(result);
    }
    {
        SCOPED_TRACE("a folder stands where the file would go");
        fs::create_directory(folder / "Busy.plist");
        // The path is relative to the temporary folder, so this lands inside the Busy.plist folder
        // just made. With a file in it, that folder cannot be replaced or removed as an empty one
        // could.
        fs::path inside = temp.write("Presets/Busy.plist/inside", "x");
        const auto result = saveUserPreset(sampleEntry("Busy"), folder);
        EXPECT_FALSE(result.ok());
        EXPECT_EQ(readFile(inside), "x");
        fs::remove_all(folder / "Busy.plist");
        expectUnharmed(result);
    }
    {
        SCOPED_TRACE("the preset folder's parent is a file");
        // Lies beside the preset folder, not in it, so the listing check is not disturbed.
        const fs::path blocker = temp.write("blocker", "not a folder");
        const auto result = saveUserPreset(sampleEntry("Kept"), blocker / "Presets");
        EXPECT_FALSE(result.ok());
        EXPECT_EQ(readFile(blocker), "not a folder");
        expectUnharmed(result);
    }
    {
        SCOPED_TRACE("a name no file system takes");
        // With the extension the file name comes to 306 bytes, above the usual limit of 255.
        const auto result = saveUserPreset(sampleEntry(std::string(300, 'n')), folder);
        expectUnharmed(result);
    }
    {
        SCOPED_TRACE("a state the format cannot hold");
        Entry bad = sampleEntry("Kept");
        // XML cannot represent a NUL character. The key carries the wendlethorn prefix so that it
        // is not filtered out as foreign, and the string is given its length of 1 because a bare
        // literal would be empty.
        bad.instrumentState.set("wendlethornBad", StateValue(std::string("\0", 1)));
        expectUnharmed(saveUserPreset(bad, folder));
    }
    // After all the failed attempts the file still loads with the first save's tempo, not the
    // replacement's 77.
    const auto reread = loadUserPreset(file);
    ASSERT_TRUE(reread.ok());
    EXPECT_EQ(reread->tempo, 133.0);
}
