// Replacing a file's contents all at once, so a failed write never damages the old file.
#pragma once

#include "presets/PresetError.h"

#include <filesystem>
#include <string_view>

namespace wendlethorn::presets {

// Writes the bytes to a new temporary file in the target's folder, flushes it to disk, and
// renames it over the target. Readers see either the old file or the whole new one; on any
// failure the temporary file is removed, the old file is left as it was and the error is
// returned. The folder must exist. Returns the target path. Main or worker thread.
[[nodiscard]] Result<std::filesystem::path> writeFileAtomically(const std::filesystem::path& file,
                                                                std::string_view bytes);

} // namespace wendlethorn::presets
