// Preset files when the disk fails us: saves into a folder that cannot exist, a read-only
// folder or a full disk report failure and leave the old file whole; damaged files in a preset
// folder are skipped while the rest of the list still loads.
#include "presets/TempFolder.h"

#include "presets/PresetFile.h"
#include "presets/PropertyList.h"
#include "presets/UserPresetFiles.h"
#include "presets/WendlethornFactory.h"

#include <gtest/gtest.h>

#include <grp.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <vector>

using namespace wendlethorn;
using namespace wendlethorn::presets;
using test::readFile;
using test::TempFolder;
namespace fs = std::filesystem;

namespace {

Entry presetNamed(const std::string& name, double tempo = 100.0) {
    return Entry{
        name, tempo, plugin::StateDictionary{{"wendlethornCursorLimit", plugin::StateValue(4)}},
        plugin::StateDictionary{
            {"wendlethornInstrumentParams",
             plugin::StateValue(plugin::StateDictionary{{"water", plugin::StateValue(0.25)}})}}};
}

// Runs fn under an ordinary user's permissions and returns its result (0 to 3). Root writes into
// any folder whatever its mode, so as root fn runs in a child process that owns the tree as
// "nobody"; 4 or more when that child could not run.
int asOrdinaryUser(const fs::path& tree, const std::function<int()>& fn) {
    if (::geteuid() != 0) {
        return fn();
    }
    constexpr uid_t kNobody = 65534;
    if (::lchown(tree.c_str(), kNobody, kNobody) != 0) {
        return 4;
    }
    for (const auto& entry : fs::recursive_directory_iterator(tree)) {
        if (::lchown(entry.path().c_str(), kNobody, kNobody) != 0) {
            return 4;
        }
    }
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) {
            ::_exit(5);
        }
        ::_exit(fn());
    }
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status)) {
        return 6;
    }
    return WEXITSTATUS(status);
}

// Everything in a folder, as names, to check that a failed save leaves nothing behind.
std::vector<std::string> folderEntries(const fs::path& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (auto it = fs::directory_iterator(folder, ec); !ec && it != fs::directory_iterator();
         it.increment(ec)) {
        names.push_back(it->path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Holds the file-size limit at `bytes` (with SIGXFSZ ignored, so an oversized write fails
// with EFBIG instead of killing the process) until destroyed.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        previousHandler_ = std::signal(SIGXFSZ, SIG_IGN);
        ::getrlimit(RLIMIT_FSIZE, &previous_);
        rlimit tiny = previous_;
        tiny.rlim_cur = bytes;
        active_ = ::setrlimit(RLIMIT_FSIZE, &tiny) == 0;
    }
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &previous_);
        std::signal(SIGXFSZ, previousHandler_);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;
    [[nodiscard]] bool active() const noexcept { return active_; }

private:
    rlimit previous_{};
    void (*previousHandler_)(int) = nullptr;
    bool active_ = false;
};

} // namespace

TEST(PresetFileFaults, SaveUnderAPathThroughARegularFileFailsAndTouchesNothing) {
    const TempFolder temp;
    const fs::path blocker = temp.write("not-a-folder", "plain bytes");
    // Creating "not-a-folder/Wendlethorn/Presets" cannot succeed, for root as for anyone.
    auto saved = saveUserPreset(presetNamed("Lost"), blocker / "Wendlethorn" / "Presets");
    EXPECT_FALSE(saved.ok());
    EXPECT_EQ(readFile(blocker), "plain bytes");
    EXPECT_EQ(folderEntries(temp.path()), std::vector<std::string>{"not-a-folder"});
}

TEST(PresetFileFaults, SaveOnAFullDiskFailsAndKeepsTheOldFileWhole) {
    const TempFolder temp;
    const fs::path folder = temp.path() / "Presets";
    auto first = saveUserPreset(presetNamed("Keep", 90.0), folder);
    ASSERT_TRUE(first.ok());
    const std::string before = readFile(first.value());
    ASSERT_GT(before.size(), 64u);

    Entry bigger = presetNamed("Keep", 150.0);
    bigger.sequencerState.set("wendlethornGrid", plugin::StateValue(plugin::StateData(4096, 0x1F)));
    {
        const FileSizeLimit limit(64);
        ASSERT_TRUE(limit.active());
        auto second = saveUserPreset(bigger, folder);
        EXPECT_FALSE(second.ok()) << "a write past the file-size limit must report failure";
    }
    EXPECT_EQ(readFile(folder / "Keep.plist"), before) << "the old preset must survive whole";
    EXPECT_EQ(folderEntries(folder), std::vector<std::string>{"Keep.plist"})
        << "no temporary file may be left behind";
    auto loaded = loadUserPreset(folder / "Keep.plist");
    ASSERT_TRUE(loaded.ok());
    EXPECT_EQ(loaded.value().tempo, 90.0);

    // Once there is room again the same save goes through.
    auto third = saveUserPreset(bigger, folder);
    ASSERT_TRUE(third.ok());
    EXPECT_EQ(loadUserPreset(third.value()).value().tempo, 150.0);
}

TEST(PresetFileFaults, SaveIntoAReadOnlyFolderFailsAndKeepsTheOldFile) {
    const TempFolder temp;
    const fs::path folder = temp.path() / "Presets";
    auto first = saveUserPreset(presetNamed("Keep", 90.0), folder);
    ASSERT_TRUE(first.ok());
    const std::string before = readFile(first.value());
    fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);
    const int saved = asOrdinaryUser(temp.path(), [&folder] {
        const bool replaced = saveUserPreset(presetNamed("Keep", 150.0), folder).ok();
        const bool added = saveUserPreset(presetNamed("New"), folder).ok();
        return (replaced ? 1 : 0) | (added ? 2 : 0);
    });
    fs::permissions(folder, fs::perms::owner_all);
    EXPECT_EQ(saved & 1, 0) << "replacing a file in a read-only folder reported success";
    EXPECT_EQ(saved & 2, 0) << "adding a file to a read-only folder reported success";
    EXPECT_LT(saved, 4) << "the unprivileged save could not run";
    EXPECT_EQ(readFile(folder / "Keep.plist"), before);
    EXPECT_EQ(folderEntries(folder), std::vector<std::string>{"Keep.plist"});
}

TEST(PresetFileFaults, DamagedFilesAreSkippedAndTheRestOfTheListLoads) {
    const TempFolder temp;
    const fs::path folder = temp.path() / "presets";
    fs::create_directories(folder);
    const std::vector<fs::path> shipped = presetFilesIn(WENDLETHORN_FACTORY_PRESET_DIR);
    ASSERT_GE(shipped.size(), 2u);
    std::vector<std::string> expectedNames;
    for (const fs::path& file : shipped) {
        fs::copy_file(file, folder / file.filename());
        expectedNames.push_back(readPresetFile(file, PresetFileRules::Factory).value().name);
    }
    const std::string xml = readFile(shipped.front());
    auto binary = xmlPropertyList(parsePropertyList(xml).value()); // the same data again
    ASSERT_TRUE(binary.ok());

    // Interleaved with the good files by name: a truncated XML file, a binary plist cut short,
    // binary garbage, an empty file, a folder and a dangling link, all with the extension.
    temp.write("presets/00 truncated.plist", xml.substr(0, xml.size() / 2));
    temp.write("presets/01 a cut binary.plist", std::string("bplist00\xd1\x01\x02", 11));
    std::string garbage(3000, '\0');
    for (std::size_t i = 0; i < garbage.size(); ++i) {
        garbage[i] = static_cast<char>((i * 2654435761u) >> 13);
    }
    temp.write("presets/02 garbage.plist", garbage);
    temp.write("presets/03 empty.plist", "");
    fs::create_directories(folder / "04 folder.plist");
    fs::create_symlink(temp.path() / "nowhere", folder / "05 dangling.plist");
    temp.write("presets/99 last garbage.plist", garbage.substr(17));

    const std::vector<Entry> factory = loadFactoryEntries(folder);
    ASSERT_EQ(factory.size(), 1 + expectedNames.size());
    EXPECT_EQ(factory.front().name, "Default");
    for (std::size_t i = 0; i < expectedNames.size(); ++i) {
        EXPECT_EQ(factory[i + 1].name, expectedNames[i]);
    }

    std::vector<std::string> sortedNames = expectedNames;
    std::sort(sortedNames.begin(), sortedNames.end(),
              [](const std::string& a, const std::string& b) { return presetNameLess(a, b); });
    EXPECT_EQ(userPresetNames(folder), sortedNames);
}

TEST(PresetFileFaults, BinaryPresetWithANulInAKeyIsSkippedWithoutAborting) {
    // A binary property list whose dictionary key holds a NUL character: libplist asserts
    // when such a key's text is read, which must not take the program down.
    const TempFolder temp;
    const fs::path folder = temp.path() / "presets";
    fs::create_directories(folder);
    fs::copy_file(fs::path(WENDLETHORN_REGRESSION_DIR) /
                      "preset_file-binary-plist-nul-in-key.bplist",
                  folder / "01 nul key.plist");
    const fs::path good = presetFilesIn(WENDLETHORN_FACTORY_PRESET_DIR).front();
    fs::copy_file(good, folder / "02 good.plist");
    const std::string goodName = readPresetFile(good, PresetFileRules::Factory).value().name;

    EXPECT_EXIT(
        {
            const auto entries = loadFactoryEntries(folder);
            std::exit(entries.size() == 2 && entries[1].name == goodName ? 0 : 3);
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_EXIT(
        {
            const auto names = userPresetNames(folder);
            std::exit(names == std::vector<std::string>{goodName} ? 0 : 3);
        },
        ::testing::ExitedWithCode(0), "");
}
