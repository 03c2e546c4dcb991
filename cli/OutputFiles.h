// The renderer's output files: the checks made before rendering, the WAV container, and files
// that appear under their names only when complete.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace wendlethorn::cli {

// One file the renderer is asked to write.
struct OutputFile {
    std::string option; // "--out", "--midi", "--events"
    std::string path;
};

// Why the outputs cannot be written, or nothing: an output names a folder, two outputs name the
// same file (also an existing file reached through two names), or an output names the preset
// file being read. Main thread; touches nothing.
[[nodiscard]] std::optional<std::string>
outputConflict(const std::vector<OutputFile>& outputs,
               const std::optional<std::filesystem::path>& presetFile);

enum class WavContainer {
    riff, // plain WAV: the RIFF chunk sizes are 32-bit
    rf64, // RF64: the same chunks with 64-bit sizes, for data past the 4 GiB limit
};

// The container for a float WAV of frames x channels samples, decided before the first sample
// is written: RF64 once the data and the header chunks no longer fit a 32-bit RIFF size.
[[nodiscard]] WavContainer wavContainerFor(std::int64_t frames, int channels) noexcept;

// A file that becomes visible under its name only when committed; until then it is written as
// a temporary file beside the target, which is removed unless committed.
class PendingFile {
public:
    explicit PendingFile(std::filesystem::path target);
    ~PendingFile();
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;

    [[nodiscard]] const std::filesystem::path& temp() const noexcept { return temp_; }
    [[nodiscard]] bool commit();

private:
    std::filesystem::path target_;
    std::filesystem::path temp_;
    bool committed_ = false;
};

} // namespace wendlethorn::cli
