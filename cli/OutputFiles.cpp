// Output checks, the WAV container decision and pending files.
#include "cli/OutputFiles.h"

#include <unistd.h>

#include <limits>

namespace wendlethorn::cli {

namespace fs = std::filesystem;

namespace {

// What a path will name: symbolic links, "." and ".." resolved as far as the path exists.
fs::path resolved(const fs::path& p) {
    std::error_code ec;
    fs::path r = fs::weakly_canonical(fs::absolute(p, ec), ec);
    // If links cannot be resolved, "." and ".." are still removed by text alone.
    return ec ? fs::absolute(p, ec).lexically_normal() : r;
}

bool sameFile(const fs::path& a, const fs::path& b) {
    if (resolved(a) == resolved(b)) {
        return true;
    }
    std::error_code ec;
    // An error, as when a file does not exist yet, counts as different files; the comparison above
    // has already dealt with equal names.
    return fs::equivalent(a, b, ec) && !ec; // one existing file under two names (hard links)
}

} // namespace

std::optional<std::string> outputConflict(const std::vector<OutputFile>& outputs,
                                          const std::optional<fs::path>& presetFile) {
    for (std::size_t i = 0; i < outputs.size(); ++i) {
        const OutputFile& o = outputs[i];
        std::error_code ec;
        // A trailing slash means a folder even when nothing exists there yet.
        if (fs::is_directory(o.path, ec) || (!o.path.empty() && o.path.back() == '/')) {
            return o.option + " \"" + o.path + "\" names a folder, not a file";
        }
        // Compares with earlier outputs only, so each pair is checked once and the message names
        // the options in list order.
        for (std::size_t j = 0; j < i; ++j) {
            if (sameFile(outputs[j].path, o.path)) {
                return outputs[j].option + " and " + o.option + " name the same file \"" + o.path +
                       "\"";
            }
        }
        if (presetFile && sameFile(*presetFile, o.path)) {
            return o.option + " \"" + o.path + "\" is the preset file being read";
        }
    }
    return std::nullopt;
}

WavContainer wavContainerFor(std::int64_t frames, int channels) noexcept {
    // The chunks before the samples take 80 bytes today; the margin leaves room for more.
    constexpr std::uint64_t kHeaderAllowance = 1024;
    constexpr std::uint64_t kRiffLimit = std::numeric_limits<std::uint32_t>::max();
    constexpr std::uint64_t kBytesPerSample = sizeof(float);
    // Keeps the division below from a zero divisor and the casts from negative values.
    if (frames <= 0 || channels <= 0) {
        return WavContainer::riff;
    }
    const auto perFrame = static_cast<std::uint64_t>(channels) * kBytesPerSample;
    // Divides the limit instead of multiplying the frames, which could overflow. Stereo has 8
    // bytes a frame: 4294966271 / 8 allows 536870783 frames, and one more makes it RF64.
    const auto limitFrames = (kRiffLimit - kHeaderAllowance) / perFrame;
    return static_cast<std::uint64_t>(frames) > limitFrames ? WavContainer::rf64
                                                            : WavContainer::riff;
}

PendingFile::PendingFile(fs::path target) : target_(std::move(target)) {
    // The suffix is added to the file name, so the temporary file lies in the target's folder and
    // the rename stays within one file system. The process number keeps two running renderers
    // apart.
    temp_ = target_;
    temp_ += ".partial-" + std::to_string(::getpid());
}

PendingFile::~PendingFile() {
    std::error_code ec;
    if (!committed_) {
        fs::remove(temp_, ec);
    }
}

// The caller must have flushed and closed the temporary file first, as nothing here does. If the
// rename fails, committed_ stays false and the destructor removes the temporary file.
bool PendingFile::commit() {
    std::error_code ec;
    fs::rename(temp_, target_, ec);
    committed_ = !ec;
    return committed_;
}

} // namespace wendlethorn::cli
