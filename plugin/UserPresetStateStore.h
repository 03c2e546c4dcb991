// The user presets a host keeps for a plug-in: full states under negative preset numbers.
#pragma once

#include "plugin/AUAudioUnitPreset.h"
#include "plugin/Error.h"
#include "plugin/StateValue.h"

#include <map>
#include <mutex>
#include <vector>

namespace wendlethorn::plugin {

// An in-memory store, keyed by preset number. Thread-safe (a mutex; never used while rendering).
class UserPresetStateStore {
public:
    // Keeps state under preset's number, replacing an earlier preset of that number. Fails with
    // notAUserPreset for a number of 0 or more.
    [[nodiscard]] Result<void> save(const AUAudioUnitPreset& preset, StateDictionary state);

    // Forgets the preset of that number; presetNotFound if there is none.
    [[nodiscard]] Result<void> remove(const AUAudioUnitPreset& preset);

    // The state kept under preset's number. notAUserPreset for a number of 0 or more,
    // presetNotFound for an unknown one.
    [[nodiscard]] Result<StateDictionary> stateFor(const AUAudioUnitPreset& preset) const;

    // The kept presets, numbers -1, -2, ... first to last.
    [[nodiscard]] std::vector<AUAudioUnitPreset> presets() const;

private:
    struct Entry {
        std::string name;
        StateDictionary state;
    };

    mutable std::mutex mutex_;
    std::map<std::int64_t, Entry> entries_;
};

} // namespace wendlethorn::plugin
