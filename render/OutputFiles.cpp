// Output checks, the WAV container decision and pending files.
#include "render/OutputFiles.h"

#include "render/PartialFileRegistry.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <limits>
#include <system_error>

namespace wendlethorn::render {

namespace fs = std::filesystem;

namespace {

// What a path will name: symbolic links, "." and ".." resolved as far as the path exists.
fs::path resolved(const fs::path& p) {
    std::error_code ec;
    // Works for files that do not exist yet: the part that exists is resolved and the rest
    // appended. If that fails, the path is only tidied as text, without following links.
    fs::path r = fs::weakly_canonical(fs::absolute(p, ec), ec);
    return ec ? fs::absolute(p, ec).lexically_normal() : r;
}

bool sameFile(const fs::path& a, const fs::path& b) {
    // Comparing the resolved paths also catches two names for a file still to be created, which
    // equivalent() cannot compare.
    if (resolved(a) == resolved(b)) {
        return true;
    }
    std::error_code ec;
    return fs::equivalent(a, b, ec) && !ec; // one existing file under two names (hard links)
}

// What an existing file other than a regular file or a folder is, for messages.
const char* kindOfFile(fs::file_type type) {
    switch (type) {
    case fs::file_type::fifo:
        return "a FIFO";
    case fs::file_type::character:
        return "a character device";
    case fs::file_type::block:
        return "a block device";
    case fs::file_type::socket:
        return "a socket";
    default:
        return "not a regular file";
    }
}

// Why path cannot be written as an output file, or nothing.
std::optional<std::string> unwritableKind(const OutputFile& o) {
    const std::string named = o.option + " \"" + o.path + "\"";
    std::error_code ec;
    // The first looks at a link itself, the second at what it leads to; a link whose target is
    // missing shows only when the two are compared.
    const fs::file_status link = fs::symlink_status(o.path, ec);
    const fs::file_status target = fs::status(o.path, ec);
    if (fs::is_symlink(link) && !fs::exists(target)) {
        return named + " is a symbolic link to a missing file";
    }
    // A trailing slash is refused even when no such folder exists, as in "new/".
    if (fs::is_directory(target) || (!o.path.empty() && o.path.back() == '/')) {
        return named + " names a folder, not a file";
    }
    if (fs::exists(target) && !fs::is_regular_file(target)) {
        return named + " is " + kindOfFile(target.type()) + ", not a regular file";
    }
    return std::nullopt;
}

// Numbers the temporary files of this process.
std::atomic<unsigned> temporarySerial{0};

} // namespace

std::optional<std::string> outputConflict(const std::vector<OutputFile>& outputs,
                                          const std::optional<fs::path>& presetFile) {
    for (std::size_t i = 0; i < outputs.size(); ++i) {
        const OutputFile& o = outputs[i];
        if (auto refused = unwritableKind(o)) {
            return refused;
        }
        // Each output is compared only with those before it, so each pair is looked at once and
        // the message names the earlier option first.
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

// A rename onto a symbolic link would replace the link. Resolving it first means the file it
// points to is replaced and the link stays.
fs::path replacedFile(const fs::path& path) {
    std::error_code ec;
    if (!fs::is_symlink(fs::symlink_status(path, ec))) {
        return path;
    }
    fs::path target = fs::canonical(path, ec);
    return ec ? path : target;
}

std::string systemErrorText(int error) {
    return std::error_code(error, std::generic_category()).message();
}

WavContainer wavContainerFor(std::int64_t frames, int channels) noexcept {
    // The chunks before the samples take 80 bytes today; the margin leaves room for more.
    constexpr std::uint64_t kHeaderAllowance = 1024;
    constexpr std::uint64_t kRiffLimit = std::numeric_limits<std::uint32_t>::max();
    constexpr std::uint64_t kBytesPerSample = sizeof(float);
    if (frames <= 0 || channels <= 0) {
        return WavContainer::riff;
    }
    const auto perFrame = static_cast<std::uint64_t>(channels) * kBytesPerSample;
    // For stereo floats a frame takes 8 bytes, so the limit is (4294967295 - 1024) / 8 = 536870783
    // frames, a little over three hours at 48000 Hz. One frame more selects RF64.
    const auto limitFrames = (kRiffLimit - kHeaderAllowance) / perFrame;
    return static_cast<std::uint64_t>(frames) > limitFrames ? WavContainer::rf64
                                                            : WavContainer::riff;
}

PendingFile::PendingFile(const fs::path& target) : target_(replacedFile(target)) {
    // A short name, so that a target name of up to the file-name limit still works; created new
    // (never an existing file), with the permissions the user's umask gives a new file.
    constexpr mode_t kNewFileMode = 0666;
    constexpr int kAttempts = 100;
    // The temporary file goes into the target's own folder, because a rename cannot cross file
    // systems. A bare file name has no folder part and uses the current one.
    const fs::path folder = target_.parent_path();
    // Only a name already taken leads to another try, with the next serial number; any other error
    // ends the constructor at once.
    for (int attempt = 0; attempt < kAttempts && descriptor_ < 0; ++attempt) {
        const std::string name = ".wendlethorn-" + std::to_string(::getpid()) + "-" +
                                 std::to_string(temporarySerial.fetch_add(1)) + ".partial";
        temp_ = folder.empty() ? fs::path(name) : folder / name;
        // Registered first: a signal between creating and registering would leave it behind.
        registered_ = PartialFileRegistry::add(temp_);
        descriptor_ = ::open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, kNewFileMode);
        if (descriptor_ < 0) {
            // Saved at once, since removing the registration may change errno.
            const int error = errno;
            if (registered_) {
                PartialFileRegistry::remove(temp_);
                registered_ = false;
            }
            if (error != EEXIST) {
                error_ = systemErrorText(error);
                return;
            }
        }
    }
    if (descriptor_ < 0) {
        error_ = systemErrorText(EEXIST);
    }
}

PendingFile::~PendingFile() {
    if (descriptor_ >= 0) {
        ::close(descriptor_);
    }
    // Once committed, the temporary name is gone and nothing is removed. After a failed open the
    // file was never ours, and both tests in the brackets are false. Unregistering comes after the
    // unlink, so a signal in between still finds the name registered.
    if (!committed_ && !temp_.empty() && (descriptor_ >= 0 || registered_)) {
        ::unlink(temp_.c_str());
    }
    if (registered_) {
        PartialFileRegistry::remove(temp_);
    }
}

bool PendingFile::write(std::string_view bytes) {
    // One call may take only part of the bytes, so the loop goes on with the rest, and a call
    // interrupted by a signal is repeated.
    while (!bytes.empty()) {
        const ssize_t n = ::write(descriptor_, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            // A write that takes nothing yet sets no error is reported as a full disk, instead of
            // looping forever.
            failed(n < 0 ? errno : ENOSPC);
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

void PendingFile::failed(int error) {
    // The first error is kept, since later ones are often only its consequences.
    if (error_.empty()) {
        error_ = systemErrorText(error);
    }
}

bool PendingFile::flush() {
    if (descriptor_ < 0) {
        return false;
    }
    // EINVAL and EROFS mean that this file cannot be synced at all, not that data was lost, so
    // they do not fail the render.
    if (::fsync(descriptor_) != 0 && errno != EINVAL && errno != EROFS) {
        failed(errno);
        return false;
    }
    return true;
}

bool PendingFile::rename() {
    if (::rename(temp_.c_str(), target_.c_str()) != 0) {
        failed(errno);
        return false;
    }
    // Keeps the destructor from trying to unlink the temporary name.
    committed_ = true;
    return true;
}

CommitOutcome commitPendingFiles(std::span<PendingFile* const> files, std::string& error) {
    // All files are flushed before the first is renamed, so a write error found here leaves every
    // target as it was.
    for (PendingFile* f : files) {
        if (!f->flush()) {
            error = "writing \"" + f->target_.string() + "\" failed: " + f->error();
            return CommitOutcome::failed;
        }
    }
    // Refused when an interruption came first; nothing has been moved by then, and the destructors
    // remove the partial files.
    if (!PartialFileRegistry::beginCommit()) {
        return CommitOutcome::interrupted;
    }
    bool moved = true;
    for (PendingFile* f : files) {
        // After one failed rename the remaining files are not moved and go with their destructors;
        // those already moved stay in place.
        if (moved && !f->rename()) {
            error = "cannot move the finished file into place as \"" + f->target_.string() +
                    "\": " + f->error();
            moved = false;
        }
    }
    PartialFileRegistry::endCommit(moved);
    return moved ? CommitOutcome::committed : CommitOutcome::failed;
}

} // namespace wendlethorn::render
