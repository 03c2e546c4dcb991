// The factory list: "Default" first, then the preset files of a folder in code-point order,
// read by the lenient factory rules.
#include "presets/PropertyList.h"
#include "presets/WendlethornFactory.h"

#include "TempFolder.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <thread>
#include <vector>

using namespace wendlethorn::plugin;
using namespace wendlethorn::presets;
using wendlethorn::test::plistXml;
using wendlethorn::test::TempFolder;

namespace {

// The name goes into the XML unescaped, so callers must pass names without markup characters such
// as & or <. The tempo of 100 differs from the 120 of the built-in entry, so a preset read from a
// file can be told from it.
std::string namedPreset(const std::string& name) {
    return plistXml("<dict><key>name</key><string>" + name +
                    "</string><key>tempo</key><integer>100</integer></dict>");
}

std::vector<std::string> namesOf(const std::vector<Entry>& entries) {
    std::vector<std::string> names;
    for (const Entry& e : entries) {
        names.push_back(e.name);
    }
    return names;
}

// These checks do not stop the caller on failure. The tempo of 120 is also what a file without a
// usable tempo gets in FilesAreReadByTheFactoryRules.
void expectDefault(const Entry& entry) {
    EXPECT_EQ(entry.name, "Default");
    EXPECT_EQ(entry.tempo, 120.0);
    EXPECT_TRUE(entry.sequencerState.empty());
    EXPECT_TRUE(entry.instrumentState.empty());
}

} // namespace

TEST(FactoryPresets, MissingOrEmptyFolderGivesOnlyDefault) {
    // Every file here holds a valid preset, so only its file name can keep it out of the list. The
    // names cover another extension, an upper-case one, no dot at all, a further suffix after
    // .plist, and a bare ".plist", which std::filesystem treats as a stem with no extension.
    TempFolder folder;
    folder.write("notes.txt", namedPreset("Text"));
    folder.write("Upper.PLIST", namedPreset("Upper"));
    folder.write("plist", namedPreset("No extension"));
    folder.write("old.plist.bak", namedPreset("Backup"));
    folder.write(".plist", namedPreset("Hidden"));
    // The first path does not exist and the second exists without one matching file. Both must
    // give the same list and not an error.
    for (const auto& path : {folder.path() / "missing", folder.path()}) {
        SCOPED_TRACE(path.string());
        const auto entries = loadFactoryEntries(path);
        // The assertion ends the test before entries[0] could be read from an empty list.
        ASSERT_EQ(entries.size(), 1u);
        expectDefault(entries[0]);
    }
}

TEST(FactoryPresets, FilesSortByCodePoint) {
    TempFolder folder;
    // The names are written in mixed order, so the expected order cannot come from the order of
    // creation. By code point, digits come before capitals, then the underscore, then small
    // letters, then é. A locale-aware or case-blind sort would put "a" before "B" and fail here.
    for (const std::string name : {"a", "B", "01", "é", "Z", "10", "_"}) {
        folder.write(name + ".plist", namedPreset(name));
    }
    EXPECT_EQ(namesOf(loadFactoryEntries(folder.path())),
              (std::vector<std::string>{"Default", "01", "10", "B", "Z", "_", "a", "é"}));
}

TEST(FactoryPresets, EqualNamesAllStay) {
    // The file names fix the order, so the entries land at index 1, 2 and 3 after the built-in one
    // at 0. The third file takes the name "Default" too and must neither replace the built-in
    // entry nor be dropped.
    TempFolder folder;
    folder.write("1.plist", namedPreset("Twin"));
    folder.write("2.plist", namedPreset("Twin"));
    folder.write("3.plist", namedPreset("Default"));
    const std::vector<Entry> entries = loadFactoryEntries(folder.path());
    EXPECT_EQ(namesOf(entries), (std::vector<std::string>{"Default", "Twin", "Twin", "Default"}));
    // A name finds its first entry.
    EXPECT_EQ(findEntry(entries, "Twin"), 1U);
    // Both index 0 and index 3 carry this name. The lookup takes the lower index, so a file cannot
    // shadow the built-in entry.
    EXPECT_EQ(findEntry(entries, "Default"), 0U);
    // Lookup is case-sensitive, and a miss gives no index at all, so a caller cannot mistake it
    // for entry 0.
    EXPECT_EQ(findEntry(entries, "twin"), std::nullopt);
    EXPECT_EQ(findEntry(entries, ""), std::nullopt);
}

TEST(FactoryPresets, FilesAreReadByTheFactoryRules) {
    // These two dictionaries and the two XML fragments below describe the same state, so change
    // them together. The cursor limit is an integer in both forms and water is a real in both.
    const StateDictionary sequencer{{"wendlethornCursorLimit", StateValue(4)}};
    const StateDictionary instrument{
        {"wendlethornInstrumentParams", StateValue(StateDictionary{{"water", StateValue(1.0)}})}};
    const std::string sequencerXml =
        "<key>sequencer</key><dict><key>wendlethornCursorLimit</key><integer>4</integer></dict>";
    const std::string instrumentXml = "<key>instrument</key><dict>"
                                      "<key>wendlethornInstrumentParams</key><dict>"
                                      "<key>water</key><real>1</real></dict></dict>";
    struct Case {
        const char* label;
        std::string content;
        std::optional<Entry> expected; // none: the file is left out
    };
    // A file needs a dictionary as root and a string as name; without either it is left out. Other
    // faults cost only the part they touch: a missing, textual or NaN tempo becomes 120, and a
    // section of the wrong type becomes empty while its neighbour stays. The garbage case passes a
    // length because its first byte is NUL, which would otherwise end the string at once. The
    // truncated case relies on the cut at 150 characters falling before the document is complete,
    // so it depends on the header length from plistXml.
    const std::vector<Case> cases = {
        {"complete",
         plistXml("<dict><key>name</key><string>Full</string><key>tempo</key>"
                  "<real>87.5</real>" +
                  sequencerXml + instrumentXml + "<key>version</key><integer>1</integer></dict>"),
         Entry{"Full", 87.5, sequencer, instrument}},
        {"no tempo", plistXml("<dict><key>name</key><string>N</string></dict>"),
         Entry{"N", 120.0, {}, {}}},
        {"tempo as text",
         plistXml("<dict><key>name</key><string>N</string>"
                  "<key>tempo</key><string>90</string></dict>"),
         Entry{"N", 120.0, {}, {}}},
        {"tempo not a number",
         plistXml("<dict><key>name</key><string>N</string>"
                  "<key>tempo</key><real>nan</real></dict>"),
         Entry{"N", 120.0, {}, {}}},
        {"integer tempo",
         plistXml("<dict><key>name</key><string>N</string>"
                  "<key>tempo</key><integer>90</integer></dict>"),
         Entry{"N", 90.0, {}, {}}},
        {"instrument is an array",
         plistXml("<dict><key>name</key><string>N</string>" + sequencerXml +
                  "<key>instrument</key><array><real>1</real></array></dict>"),
         Entry{"N", 120.0, sequencer, {}}},
        {"sequencer is data",
         plistXml("<dict><key>name</key><string>N</string>"
                  "<key>sequencer</key><data>AAEC</data></dict>"),
         Entry{"N", 120.0, {}, {}}},
        {"other keys",
         plistXml("<dict><key>name</key><string>N</string>"
                  "<key>colour</key><string>teal</string></dict>"),
         Entry{"N", 120.0, {}, {}}},
        {"root is an array", plistXml("<array><string>name</string></array>"), std::nullopt},
        {"name is a number", plistXml("<dict><key>name</key><integer>5</integer></dict>"),
         std::nullopt},
        {"no name", plistXml("<dict><key>tempo</key><real>90</real></dict>"), std::nullopt},
        {"empty file", "", std::nullopt},
        {"garbage", std::string("\x00\xff\x13garbage\x80", 12), std::nullopt},
        {"truncated", plistXml("<dict><key>name</key><string>N</string></dict>").substr(0, 150),
         std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Each case gets its own folder, so the list can hold only the built-in entry and this one
        // file.
        TempFolder folder;
        folder.write("preset.plist", c.content);
        const auto entries = loadFactoryEntries(folder.path());
        // The size check must come first and must stop the test, because entries[1] is read below
        // whenever an entry is expected.
        ASSERT_EQ(entries.size(), c.expected ? 2u : 1u);
        expectDefault(entries[0]);
        if (c.expected) {
            EXPECT_EQ(entries[1], *c.expected);
        }
    }
}

TEST(FactoryPresets, BadFilesAreSkippedAmongGoodOnes) {
    // The number prefixes fix the reading order and put the bad files between the good ones, so a
    // loader that stopped at the first bad file would lose "Also Good". The bad ones fail in
    // different ways: broken XML, a valid list with the wrong root, and a directory whose name
    // ends in .plist.
    TempFolder folder;
    folder.write("01 Good.plist", namedPreset("Good"));
    folder.write("02 Broken.plist", "<?xml version=\"1.0\"?><plist><dict><key>name");
    folder.write("03 Array.plist", plistXml("<array/>"));
    std::filesystem::create_directory(folder.path() / "04 Folder.plist");
    folder.write("05 Also Good.plist", namedPreset("Also Good"));
    EXPECT_EQ(namesOf(loadFactoryEntries(folder.path())),
              (std::vector<std::string>{"Default", "Good", "Also Good"}));
}

TEST(FactoryPresets, BinaryFilesAreRead) {
    TempFolder folder;
    // A binary property list of {name: "Bin", tempo: 66} written by Python's plistlib.
    const unsigned char binary[] = {
        0x62, 0x70, 0x6c, 0x69, 0x73, 0x74, 0x30, 0x30, 0xd2, 0x01, 0x02, 0x03, 0x04, 0x54,
        0x6e, 0x61, 0x6d, 0x65, 0x55, 0x74, 0x65, 0x6d, 0x70, 0x6f, 0x53, 0x42, 0x69, 0x6e,
        0x10, 0x42, 0x08, 0x0d, 0x12, 0x18, 0x1c, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01,
        0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x05, 0x00, 0x00, 0x00, 0x00, 0x00,
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x1e};
    // The length is passed explicitly because the bytes contain zeros, and a plain C string would
    // end at the first one.
    folder.write("bin.plist", std::string(reinterpret_cast<const char*>(binary), sizeof binary));
    const auto entries = loadFactoryEntries(folder.path());
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[1], (Entry{"Bin", 66.0, {}, {}}));
}

TEST(FactoryPresets, ProcessListIsDefaultThenTheShippedFiles) {
    // Concurrent first uses all get the one list.
    std::vector<const std::vector<Entry>*> seen(4, nullptr);
    // Each thread writes only its own slot, so no lock is needed. The vector already has its full
    // size of four and must not grow while threads hold references into it. No other test in this
    // file calls entries(), which leaves the first use to these threads.
    std::vector<std::thread> threads;
    for (auto& slot : seen) {
        threads.emplace_back([&slot] { slot = &WendlethornFactory::entries(); });
    }
    // Joining makes the slots written by the threads visible here, so they may be read only after
    // this loop.
    for (auto& t : threads) {
        t.join();
    }
    // Addresses are compared, not contents, because two equal copies would also mean that the list
    // was built twice.
    for (const auto* list : seen) {
        EXPECT_EQ(list, &WendlethornFactory::entries());
    }

    // Run from the build tree, the program finds the source tree's presets.
    const auto& entries = WendlethornFactory::entries();
    ASSERT_FALSE(entries.empty());
    expectDefault(entries[0]);
    EXPECT_EQ(entries, loadFactoryEntries(WENDLETHORN_TEST_PRESETS_DIR));
    // Without this check a missing or empty folder would pass, since both sides of the comparison
    // above would then hold just the built-in entry.
    EXPECT_GT(entries.size(), 1u);
}
