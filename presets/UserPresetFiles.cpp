// The user's preset files.
#include "presets/UserPresetFiles.h"

#include "presets/AtomicFile.h"
#include "presets/PresetFile.h"
#include "presets/PropertyList.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cwchar>
#include <cwctype>
#include <utility>

namespace wendlethorn::presets {

namespace fs = std::filesystem;
using plugin::StateDictionary;
using plugin::StateValue;

namespace {

// Keeps each user preset in a property-list file of its own and works out where the files lie,
// what they are called and how their names are ordered. The data folder comes from the environment
// values or, failing those, from the password database. Saving and deleting both get their path
// from userPresetFile, so a given name reaches the same file in both. Listing uses the name stored
// inside each file and sorts with presetNameLess, which compares case-folded wide strings under
// the current locale.
std::optional<fs::path> homeFromPasswordDatabase() {
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(static_cast<std::size_t>(size > 0 ? size : 16384));
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found ||
        !found->pw_dir || found->pw_dir[0] != '/') {
        return std::nullopt;
    }
    return fs::path(found->pw_dir);
}

// Length of the UTF-8 sequence a lead byte starts, and the code-point bits it carries;
// length 0 for a byte that cannot start one.
std::pair<int, char32_t> utf8Lead(unsigned char lead) noexcept {
    if (lead < 0x80) {
        return {1, lead};
    }
    if ((lead >> 5) == 0x6) {
        return {2, lead & 0x1Fu};
    }
    // For example 0xE2 is 1110 0010 in binary: the upper half is 0xE, so three bytes, and the
    // lower half gives the top bits, 0x2.
    if ((lead >> 4) == 0xE) {
        return {3, lead & 0x0Fu};
    }
    if ((lead >> 3) == 0x1E) {
        return {4, lead & 0x07u};
    }
    // Continuation bytes (0x80 to 0xBF) and bytes from 0xF8 up end here.
    return {0, 0};
}

// Decodes UTF-8 to code points, folding case through the current locale; a byte that does
// not start a valid sequence becomes U+FFFD.
std::wstring foldedWide(std::string_view text) {
    std::wstring out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        auto [length, cp] = utf8Lead(static_cast<unsigned char>(text[i]));
        const auto count = static_cast<std::size_t>(length);
        // Checked before the loop below reads ahead, so a sequence cut off by the end of the text
        // is never read past it.
        bool valid = length > 0 && i + count <= text.size();
        for (std::size_t k = 1; valid && k < count; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            valid = (next >> 6) == 0x2;
            // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
            cp = (cp << 6) | (next & 0x3Fu);
        }
        if (!valid || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            cp = 0xFFFD;
            // Only the bad byte is skipped, so decoding resumes right after it: C3 41 gives
            // U+FFFD, then the folded "A". It also turns a length of 0 into 1, without which the
            // loop would never advance.
            length = 1;
        }
        out.push_back(static_cast<wchar_t>(std::towlower(static_cast<std::wint_t>(cp))));
        i += static_cast<std::size_t>(length);
    }
    return out;
}

} // namespace

std::optional<fs::path> userDataDirectoryFor(const char* xdgDataHome, const char* home) {
    fs::path dataHome;
    // Relative values of the XDG variables are invalid and to be ignored.
    if (xdgDataHome && xdgDataHome[0] == '/') {
        dataHome = xdgDataHome;
    } else {
        std::optional<fs::path> homeFolder;
        // An empty or relative HOME is treated like an unset one.
        if (home && home[0] == '/') {
            homeFolder = fs::path(home);
        } else {
            homeFolder = homeFromPasswordDatabase();
        }
        if (!homeFolder) {
            return std::nullopt;
        }
        dataHome = *homeFolder / ".local" / "share";
    }
    return dataHome / "Wendlethorn";
}

std::optional<fs::path> userDataDirectory() {
    return userDataDirectoryFor(std::getenv("XDG_DATA_HOME"), std::getenv("HOME"));
}

std::optional<fs::path> presetsDirectoryFor(const char* xdgDataHome, const char* home) {
    auto folder = userDataDirectoryFor(xdgDataHome, home);
    if (!folder) {
        return std::nullopt;
    }
    return *folder / "Presets";
}

std::optional<fs::path> presetsDirectory() {
    return presetsDirectoryFor(std::getenv("XDG_DATA_HOME"), std::getenv("HOME"));
}

std::string presetFileName(std::string_view name) {
    std::string fileName(name);
    for (char& c : fileName) {
        // Replacing separators keeps the name a single path element, so the file stays directly in
        // its folder. Bytes of multi-byte UTF-8 characters are 0x80 or above and never match.
        if (c == '/' || c == '\\' || c == ':' || c == '\0') {
            c = '-';
        }
    }
    return fileName.empty() ? "Preset" : fileName;
}

fs::path userPresetFile(const fs::path& folder, std::string_view name) {
    return folder / (presetFileName(name) + ".plist");
}

std::string trimPresetName(std::string_view name) {
    const auto first = name.find_first_not_of(" \t");
    if (first == std::string_view::npos) {
        return {};
    }
    const auto last = name.find_last_not_of(" \t");
    // For two spaces, "A b" and a tab, first is 2 and last is 4, so three characters are kept, the
    // inner space among them.
    return std::string(name.substr(first, last - first + 1));
}

StateDictionary keepWendlethornKeys(const StateDictionary& state) {
    StateDictionary kept;
    for (const auto& [key, value] : state) {
        if (key.starts_with("wendlethorn")) {
            kept.set(key, value);
        }
    }
    return kept;
}

Result<fs::path> saveUserPreset(const Entry& entry, const fs::path& folder) {
    // The states are reduced in a copy, so the caller's entry keeps its full ones.
    Entry stored = entry;
    stored.sequencerState = keepWendlethornKeys(entry.sequencerState);
    stored.instrumentState = keepWendlethornKeys(entry.instrumentState);
    // Encoded before the disk is touched: a state that cannot be written leaves no new folder
    // behind.
    auto xml = xmlPropertyList(StateValue(presetFileDictionary(stored)));
    if (!xml) {
        return presetError("cannot write preset \"" + entry.name + "\": " + xml.error().message);
    }
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) {
        return presetError("cannot create " + folder.string() + ": " + ec.message());
    }
    return writeFileAtomically(userPresetFile(folder, entry.name), xml.value());
}

Result<Entry> loadUserPreset(const fs::path& file) {
    return readPresetFile(file, PresetFileRules::User);
}

bool presetNameLess(std::string_view a, std::string_view b) {
    // Both temporary strings live until the whole expression ends, so the pointers stay valid
    // during the comparison.
    return std::wcscoll(foldedWide(a).c_str(), foldedWide(b).c_str()) < 0;
}

std::vector<std::string> userPresetNames(const fs::path& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    // A missing folder sets ec at construction and the loop never starts; an error while advancing
    // ends it with the names found so far.
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        if (it->path().extension() != ".plist") {
            continue;
        }
        if (auto entry = loadUserPreset(it->path())) {
            names.push_back(std::move(entry).value().name);
        }
    }
    std::sort(names.begin(), names.end(),
              [](const std::string& a, const std::string& b) { return presetNameLess(a, b); });
    return names;
}

bool deleteUserPreset(std::string_view name, const fs::path& folder) {
    const fs::path file = userPresetFile(folder, name);
    std::error_code ec;
    // fs::remove would also delete an empty directory, hence this test. The link itself is
    // examined, not its target, so a symbolic link to a directory can still be removed.
    if (fs::is_directory(fs::symlink_status(file, ec))) {
        return false;
    }
    return fs::remove(file, ec);
}

} // namespace wendlethorn::presets
