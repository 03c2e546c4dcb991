// The renderer's output files: the checks made before rendering, the WAV container, and files
// that appear under their names only when complete.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace wendlethorn::render {

// One file the renderer is asked to write.
struct OutputFile {
    std::string option; // "--out", "--midi", "--events"
    std::string path;
};

// Why the outputs cannot be written, or nothing: an output names a folder, something other than
// a regular file (a FIFO, a device, a socket) or a symbolic link that leads nowhere; two outputs
// name the same file (also an existing file reached through two names); or an output names the
// preset file being read. Main thread; touches nothing.
[[nodiscard]] std::optional<std::string>
outputConflict(const std::vector<OutputFile>& outputs,
               const std::optional<std::filesystem::path>& presetFile);

// The file writing to path replaces: path itself, or, when path is a symbolic link, the file at
// the end of its links, so that the link stays and its target is replaced.
[[nodiscard]] std::filesystem::path replacedFile(const std::filesystem::path& path);

// The system's text for an errno value, e.g. "No space left on device".
[[nodiscard]] std::string systemErrorText(int error);

enum class WavContainer {
    riff, // plain WAV: the RIFF chunk sizes are 32-bit
    rf64, // RF64: the same chunks with 64-bit sizes, for data past the 4 GiB limit
};

// The container for a float WAV of frames x channels samples, decided before the first sample
// is written: RF64 once the data and the header chunks no longer fit a 32-bit RIFF size.
[[nodiscard]] WavContainer wavContainerFor(std::int64_t frames, int channels) noexcept;

enum class CommitOutcome;

// A file that becomes visible under its name only when committed; until then it is written as
// a new hidden file with a short name (whatever the length of the target's name) in the
// target's folder, which is removed unless committed, also when a signal ends the process
// (it is kept in the PartialFileRegistry). One thread uses a pending file.
class PendingFile {
public:
    // Creates the temporary file beside replacedFile(target); check ok() (error() says why not:
    // a missing or unwritable folder is found here, before anything is rendered).
    explicit PendingFile(const std::filesystem::path& target);
    ~PendingFile();
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;

    [[nodiscard]] bool ok() const noexcept { return descriptor_ >= 0; }
    [[nodiscard]] const std::string& error() const noexcept { return error_; }
    [[nodiscard]] int descriptor() const noexcept { return descriptor_; }
    [[nodiscard]] const std::filesystem::path& temp() const noexcept { return temp_; }

    // Appends bytes; false with error() saying why (e.g. "No space left on device").
    [[nodiscard]] bool write(std::string_view bytes);
    // Notes why writing failed, from errno, for a writer that wrote through descriptor().
    void failed(int error);

private:
    friend CommitOutcome commitPendingFiles(std::span<PendingFile* const> files,
                                            std::string& error);
    [[nodiscard]] bool flush();
    [[nodiscard]] bool rename();

    std::filesystem::path target_;
    std::filesystem::path temp_;
    int descriptor_ = -1;
    std::string error_;
    bool registered_ = false;
    bool committed_ = false;
};

enum class CommitOutcome {
    committed,   // every file is in place
    failed,      // error says why: a file could not be flushed (none renamed) or renamed
    interrupted, // a signal handler is removing the files: nothing was renamed
};

// Puts every file in place: each is flushed to the disk, then all are renamed over their
// targets.
[[nodiscard]] CommitOutcome commitPendingFiles(std::span<PendingFile* const> files,
                                               std::string& error);

} // namespace wendlethorn::render
