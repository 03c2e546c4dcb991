// Every file of every fuzz corpus, and every input a fuzzer once failed on, run through the
// same harness as the fuzz targets, so that each build replays them.
#include "fuzz/harness/FuzzHarness.h"
#ifdef WENDLETHORN_HAVE_LV2_STATE
#include "fuzz/harness/LV2StateHarness.h"
#endif

#include "presets/TempFolder.h"

#include "presets/PresetFile.h"
#include "presets/PropertyList.h"
#include "presets/UserPresetFiles.h"
#include "presets/WendlethornFactory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <vector>

using namespace wendlethorn;
namespace fs = std::filesystem;

namespace {

using Harness = std::function<std::string(std::span<const std::uint8_t>)>;

// A file that cannot be opened yields an empty vector, with no error raised.
std::vector<std::uint8_t> bytesOf(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Looks at the folder itself and not below it, leaving out anything but regular files. A missing
// folder gives an empty list, so a caller that needs files must check for that. Sorting makes the
// order the same on each machine.
std::vector<fs::path> filesIn(const fs::path& folder) {
    std::vector<fs::path> files;
    std::error_code ec;
    for (auto it = fs::directory_iterator(folder, ec); !ec && it != fs::directory_iterator();
         it.increment(ec)) {
        if (it->is_regular_file()) {
            files.push_back(it->path());
        }
    }
    std::sort(files.begin(), files.end());
    return files;
}

// The target doubles as the name of the corpus subfolder. A harness returns an empty string when
// its guarantees hold and a message otherwise. Inputs run inside the test process, so one that
// aborts ends the whole program.
void replay(const std::string& target, const Harness& harness) {
    const std::vector<fs::path> files = filesIn(fs::path(WENDLETHORN_FUZZ_CORPUS_DIR) / target);
    // Without this, a misspelt target or a missing folder would pass with nothing replayed.
    ASSERT_FALSE(files.empty()) << "no corpus for " << target;
    for (const fs::path& file : files) {
        const std::vector<std::uint8_t> bytes = bytesOf(file);
        // An expectation, not an assertion, so one bad input does not hide the ones after it.
        EXPECT_EQ(harness(bytes), "") << file;
    }
}

} // namespace

TEST(CorpusReplay, PresetFileCorpusKeepsItsGuarantees) {
    replay("preset_file", fuzz::runPresetFile);
}

TEST(CorpusReplay, FullStateCorpusKeepsItsGuarantees) {
    replay("full_state", fuzz::runFullState);
}

TEST(CorpusReplay, InstrumentEventCorpusKeepsItsGuarantees) {
    replay("instrument_events", fuzz::runInstrumentEvents);
}

TEST(CorpusReplay, SequencerCorpusKeepsItsGuarantees) {
    replay("sequencer", fuzz::runSequencer);
}

#ifdef WENDLETHORN_HAVE_LV2_STATE
TEST(CorpusReplay, LV2StateCorpusKeepsItsGuarantees) {
    replay("lv2_state", fuzz::runLV2State);
}
#endif

#ifdef WENDLETHORN_HAVE_LV2_SEQUENCER_MESSAGES
TEST(CorpusReplay, SequencerUIMessageCorpusKeepsItsGuarantees) {
    replay("sequencer_ui_message", fuzz::runSequencerUIMessage);
}
#endif

TEST(CorpusReplay, PresetCorpusAsAFolderListsWhatEachFileReadsAs) {
    // The folder readers over the whole corpus: the factory list holds exactly the files the
    // factory rules accept, in file-name order, and the user listing those the user rules do.
    const test::TempFolder temp;
    // The factory list is expected to open with this entry ahead of those from files, even though
    // no file here supplies it.
    std::vector<std::string> factoryNames{"Default"};
    std::vector<std::string> userNames;
    for (const fs::path& file : filesIn(fs::path(WENDLETHORN_FUZZ_CORPUS_DIR) / "preset_file")) {
        const std::vector<std::uint8_t> bytes = bytesOf(file);
        // The extension is added to the full name, not swapped in, so files differing just in
        // their own extension keep separate copies.
        const fs::path copy = temp.path() / (file.filename().string() + ".plist");
        fs::copy_file(file, copy);
        auto root = presets::parsePropertyList(bytes);
        // A file that does not parse belongs in neither list.
        if (!root) {
            continue;
        }
        // Each rule set is tried on its own, so a file accepted by one and refused by the other
        // lands in the matching list alone.
        if (auto e =
                presets::entryFromPresetFile(root.value(), presets::PresetFileRules::Factory)) {
            factoryNames.push_back(e.value().name);
        }
        if (auto e = presets::entryFromPresetFile(root.value(), presets::PresetFileRules::User)) {
            userNames.push_back(e.value().name);
        }
    }
    std::vector<std::string> listed;
    for (const presets::Entry& e : presets::loadFactoryEntries(temp.path())) {
        listed.push_back(e.name);
    }
    // Compared unsorted, so the order in which the files were loaded counts too.
    EXPECT_EQ(listed, factoryNames);
    std::sort(userNames.begin(), userNames.end(), [](const std::string& a, const std::string& b) {
        return presets::presetNameLess(a, b);
    });
    // Both sides are sorted by the same rule, which leaves this comparison about which presets are
    // listed, not their order.
    std::vector<std::string> users = presets::userPresetNames(temp.path());
    std::sort(users.begin(), users.end(), [](const std::string& a, const std::string& b) {
        return presets::presetNameLess(a, b);
    });
    EXPECT_EQ(users, userNames);
}

TEST(CorpusReplay, InputsFuzzersOnceFailedOnPassTheirHarness) {
    // Named <target>-<what>.<ext>; each runs in a child process, since some of these used to
    // abort the program.
    const std::vector<std::pair<std::string, Harness>> targets{
        {"preset_file", fuzz::runPresetFile},
        {"full_state", fuzz::runFullState},
        {"instrument_events", fuzz::runInstrumentEvents},
        {"sequencer", fuzz::runSequencer},
#ifdef WENDLETHORN_HAVE_LV2_STATE
        {"lv2_state", fuzz::runLV2State},
#endif
    };
    for (const fs::path& file : filesIn(WENDLETHORN_REGRESSION_DIR)) {
        const std::string name = file.filename().string();
        for (const auto& [target, harness] : targets) {
            // The hyphen is part of the match, so "sequencer" does not claim a file named for
            // "sequencer_ui_message". A file that fits no target is passed over.
            if (!name.starts_with(target + "-")) {
                continue;
            }
            const std::vector<std::uint8_t> bytes = bytesOf(file);
            // The child exits with 0 when the harness has no complaint and with 3 when it has one;
            // an abort ends it by a signal. Both of the latter fail the expectation, and the
            // remaining files still run. The empty pattern accepts whatever the child prints.
            EXPECT_EXIT(std::exit(harness(bytes).empty() ? 0 : 3), ::testing::ExitedWithCode(0), "")
                << file;
        }
    }
}

TEST(CorpusReplay, ABinaryPropertyListWithNulInAStringIsRefusedBeforeLibplistReadsIt) {
    // libplist aborts on an assertion when such a string is a dictionary key and its text is
    // asked for; the reader refuses the whole file instead.
    const std::vector<std::uint8_t> nulKey = bytesOf(fs::path(WENDLETHORN_REGRESSION_DIR) /
                                                     "preset_file-binary-plist-nul-in-key.bplist");
    EXPECT_FALSE(presets::parsePropertyList(nulKey).ok());
    // An ordinary shipped preset must still parse, which shows that the refusal above is not a
    // blanket one.
    const std::vector<std::uint8_t> shipped =
        bytesOf(presets::presetFilesIn(WENDLETHORN_FACTORY_PRESET_DIR).front());
    EXPECT_TRUE(presets::parsePropertyList(shipped).ok());
}
