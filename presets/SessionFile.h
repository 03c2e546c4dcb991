// The desktop program's last session: everything on screen that a restart should bring back,
// kept as one property-list file in the user's data folder.
#pragma once

#include "plugin/StateValue.h"
#include "presets/Entry.h"
#include "presets/PresetError.h"

#include <filesystem>
#include <optional>
#include <string>

namespace wendlethorn::presets {

// Keys of a session file's root dictionary besides the preset file's "version", "name" (the
// preset shown on the preset button; absent for none), "tempo", "sequencer" and "instrument".
inline constexpr const char* kPlayThroughKey = "playThrough";
inline constexpr const char* kFollowJackTransportKey = "followJackTransport";
inline constexpr std::int64_t kSessionFileVersion = 1;

// The file's name in the user's data folder, and what a damaged one is renamed to.
inline constexpr const char* kSessionFileName = "Session.plist";
inline constexpr const char* kDamagedSessionSuffix = ".damaged";

// A plain value: the plug-ins' full states, the tempo in beats per minute, the current preset's
// name and the two studio switches.
struct Session {
    std::optional<std::string> presetName;
    double tempo = kDefaultTempo;
    plugin::StateDictionary sequencerState;
    plugin::StateDictionary instrumentState;
    bool playThrough = true;
    bool followJackTransport = false;

    friend bool operator==(const Session&, const Session&) = default;
};

// userDataDirectory() / kSessionFileName; none without a home folder. Any thread.
[[nodiscard]] std::optional<std::filesystem::path> sessionFile();

// The root dictionary a session is written as.
[[nodiscard]] plugin::StateDictionary sessionFileDictionary(const Session& session);

// A parsed session file: the root must be a dictionary with a finite number "tempo" and the
// dictionaries "sequencer" and "instrument"; "name" is text or absent; a switch that is
// absent or not a Boolean keeps its default. Anything else is an error: the file is damaged.
[[nodiscard]] Result<Session> sessionFromFile(const plugin::StateValue& root);

// Reads and parses a session file of any property-list encoding. Main or worker thread.
[[nodiscard]] Result<Session> readSessionFile(const std::filesystem::path& file);

// Writes the session as an XML property list, creating the folder, replacing the file
// atomically: after a crash at any moment the file holds the old session or the new one.
// Main or worker thread.
[[nodiscard]] Result<std::filesystem::path> writeSessionFile(const Session& session,
                                                             const std::filesystem::path& file);

// Renames a damaged session file to its name + kDamagedSessionSuffix (replacing an older one
// of that name) so that it is kept for the user but never read again. Returns the new name.
[[nodiscard]] Result<std::filesystem::path>
setAsideDamagedSessionFile(const std::filesystem::path& file);

} // namespace wendlethorn::presets
