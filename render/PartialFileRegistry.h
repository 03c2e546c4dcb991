// The unfinished output files of this process, kept where a signal handler can remove them.
#pragma once

#include <filesystem>

namespace wendlethorn::render {

// Fixed slots of paths, no allocation and no lock, so that a signal handler may walk them. A
// render registers each temporary file while it writes it and unregisters it once the file is
// in place or removed. Moving the finished files into place is one step a handler never cuts in
// two: beginCommit() and a handler's removeAll() race for it, and only one of them wins.
class PartialFileRegistry {
public:
    static constexpr int kSlots = 8;

    // Main or render-job thread: remembers path (false when every slot is taken or the path is
    // too long to keep; the file is then not removed on a signal, only by its owner). The first
    // file of a new render also ends the quiet time after a finished commit.
    static bool add(const std::filesystem::path& path) noexcept;
    // Same thread as add: forgets path.
    static void remove(const std::filesystem::path& path) noexcept;

    // Before the finished files are renamed into place: false when a signal handler has begun
    // removing them (the caller then writes nothing more and lets the handler end the process).
    [[nodiscard]] static bool beginCommit() noexcept;
    // After the renames. When they all succeeded (finished), the render has done its work and a
    // handler keeps letting signals go until the next add(); otherwise files are removed on a
    // signal again at once.
    static void endCommit(bool finished) noexcept;

    // Signal handler (async-signal-safe: atomics and unlink only): unlinks every registered
    // file and returns true, unless a commit has begun or finished (then it touches nothing and
    // returns false: the render has done its work). A handler that returned true never returns the
    // registry to normal: the process is meant to end.
    static bool removeAll() noexcept;
    // Signal handler for faults: unlinks every registered file whatever the commit does.
    static void removeAllNow() noexcept;
};

} // namespace wendlethorn::render
