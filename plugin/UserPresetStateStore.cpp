// The in-memory user preset store.
#include "plugin/UserPresetStateStore.h"

#include <string>
#include <utility>

namespace wendlethorn::plugin {

namespace {

// Keeps plug-in states in memory under preset numbers. Saving, removing and reading a state first
// turn away a preset that is not a user preset, before taking the mutex, and then work on the
// ordered map under the lock. What callers get back is a copy, so it stays usable after the entry
// is replaced or removed.
Error notAUserPreset(const AUAudioUnitPreset& preset) {
    return Error{ErrorCode::notAUserPreset,
                 "Preset number " + std::to_string(preset.number) + " is not a user preset"};
}

Error presetNotFound(const AUAudioUnitPreset& preset) {
    return Error{ErrorCode::presetNotFound,
                 "No user preset with number " + std::to_string(preset.number)};
}

} // namespace

Result<void> UserPresetStateStore::save(const AUAudioUnitPreset& preset, StateDictionary state) {
    if (!preset.isUserPreset()) {
        return notAUserPreset(preset);
    }
    std::lock_guard lock(mutex_);
    // The number alone is the key, so saving to one in use replaces both name and state.
    entries_.insert_or_assign(preset.number, Entry{preset.name, std::move(state)});
    return Result<void>::success();
}

Result<void> UserPresetStateStore::remove(const AUAudioUnitPreset& preset) {
    if (!preset.isUserPreset()) {
        return notAUserPreset(preset);
    }
    std::lock_guard lock(mutex_);
    // Nothing erased means the number was unknown; the preset's name is not compared.
    if (entries_.erase(preset.number) == 0) {
        return presetNotFound(preset);
    }
    return Result<void>::success();
}

Result<StateDictionary> UserPresetStateStore::stateFor(const AUAudioUnitPreset& preset) const {
    if (!preset.isUserPreset()) {
        return notAUserPreset(preset);
    }
    std::lock_guard lock(mutex_);
    const auto found = entries_.find(preset.number);
    if (found == entries_.end()) {
        return presetNotFound(preset);
    }
    // The copy is made before the lock is released.
    return found->second.state;
}

std::vector<AUAudioUnitPreset> UserPresetStateStore::presets() const {
    std::lock_guard lock(mutex_);
    std::vector<AUAudioUnitPreset> list;
    list.reserve(entries_.size());
    // The map ascends, as in -3, -2, -1, so walking it backwards lists -1 first.
    for (auto it = entries_.rbegin(); it != entries_.rend(); ++it) {
        list.push_back({it->first, it->second.name});
    }
    return list;
}

} // namespace wendlethorn::plugin
