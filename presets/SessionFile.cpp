// The desktop program's session file.
#include "presets/SessionFile.h"

#include "presets/AtomicFile.h"
#include "presets/PresetFile.h"
#include "presets/PropertyList.h"
#include "presets/UserPresetFiles.h"

#include <cmath>
#include <system_error>

namespace wendlethorn::presets {

namespace fs = std::filesystem;
using plugin::StateDictionary;
using plugin::StateValue;

namespace {

// Converts a session to and from a property-list dictionary and moves it to and from disk. Writing
// goes from sessionFileDictionary through xmlPropertyList to writeFileAtomically; reading goes
// from readPropertyListFile to sessionFromFile, which checks the required values and lets the two
// switches fall back to defaults. Failures come back as error results with a message, and a caller
// can move a rejected file out of the way with setAsideDamagedSessionFile. No state is kept
// between calls.
[[nodiscard]] const StateDictionary* dictionaryAt(const StateDictionary& root, const char* key) {
    const StateValue* value = root.find(key);
    return value ? value->dictionary() : nullptr;
}

// The type is tested before the value is taken, so a number such as 1 gives the fallback and does
// not count as true.
[[nodiscard]] bool booleanAt(const StateDictionary& root, const char* key, bool fallback) {
    const StateValue* value = root.find(key);
    if (value == nullptr || value->type() != StateValue::Type::Boolean) {
        return fallback;
    }
    return value->asBoolean().value_or(fallback);
}

} // namespace

std::optional<fs::path> sessionFile() {
    auto folder = userDataDirectory();
    if (!folder) {
        return std::nullopt;
    }
    return *folder / kSessionFileName;
}

StateDictionary sessionFileDictionary(const Session& session) {
    StateDictionary root{
        {kVersionKey, StateValue(kSessionFileVersion)},
        {kTempoKey, StateValue(session.tempo)},
        {kSequencerKey, StateValue(session.sequencerState)},
        {kInstrumentKey, StateValue(session.instrumentState)},
        {kPlayThroughKey, StateValue(session.playThrough)},
        {kFollowJackTransportKey, StateValue(session.followJackTransport)},
    };
    // Without a preset the key is left out, not written empty: the reader takes an absent name as
    // none, so the session reads back equal.
    if (session.presetName) {
        root.set(kNameKey, StateValue(*session.presetName));
    }
    return root;
}

Result<Session> sessionFromFile(const StateValue& root) {
    const StateDictionary* dictionary = root.dictionary();
    if (!dictionary) {
        return presetError("the root is not a dictionary");
    }
    Session session;
    const StateValue* tempo = dictionary->find(kTempoKey);
    // A missing key and a value that is not a number both end as nullopt, so the one test below
    // covers them along with NaN and the infinities.
    const std::optional<double> bpm = tempo ? tempo->asNumber() : std::nullopt;
    if (!bpm || !std::isfinite(*bpm)) {
        return presetError("it has no number \"tempo\"");
    }
    session.tempo = *bpm;
    const StateDictionary* sequencerState = dictionaryAt(*dictionary, kSequencerKey);
    const StateDictionary* instrumentState = dictionaryAt(*dictionary, kInstrumentKey);
    if (!sequencerState || !instrumentState) {
        return presetError("it lacks the \"sequencer\" or \"instrument\" state");
    }
    session.sequencerState = *sequencerState;
    session.instrumentState = *instrumentState;
    if (const StateValue* name = dictionary->find(kNameKey)) {
        if (!name->string()) {
            return presetError("its \"name\" is not text");
        }
        session.presetName = *name->string();
    }
    // The fresh session's own initial values serve as fallbacks, so the defaults are stated only
    // in the struct.
    session.playThrough = booleanAt(*dictionary, kPlayThroughKey, session.playThrough);
    session.followJackTransport =
        booleanAt(*dictionary, kFollowJackTransportKey, session.followJackTransport);
    return session;
}

Result<Session> readSessionFile(const fs::path& file) {
    auto root = readPropertyListFile(file);
    if (!root) {
        return root.error();
    }
    return sessionFromFile(root.value());
}

Result<fs::path> writeSessionFile(const Session& session, const fs::path& file) {
    auto xml = xmlPropertyList(StateValue(sessionFileDictionary(session)));
    if (!xml) {
        return presetError("cannot write the session: " + xml.error().message);
    }
    std::error_code ec;
    // A folder that already exists is no error here.
    fs::create_directories(file.parent_path(), ec);
    if (ec) {
        return presetError("cannot create " + file.parent_path().string() + ": " + ec.message());
    }
    return writeFileAtomically(file, xml.value());
}

Result<fs::path> setAsideDamagedSessionFile(const fs::path& file) {
    fs::path aside = file;
    // Appends to the file name without a separator, giving Session.plist.damaged in the same
    // folder, so the rename stays within one directory.
    aside += kDamagedSessionSuffix;
    std::error_code ec;
    fs::rename(file, aside, ec);
    if (ec) {
        return presetError("cannot rename " + file.string() + ": " + ec.message());
    }
    return aside;
}

} // namespace wendlethorn::presets
