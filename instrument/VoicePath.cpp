// Which instruction sets this processor runs, found once, and their names.
#include "instrument/VoicePath.h"

#include <algorithm>
#include <array>
#include <cstddef>

namespace wendlethorn::instrument {

namespace {

// Fills a fixed table on the first call to supportedVoicePaths and hands out a span over its first
// count entries. The membership test searches that same span, so the list and the yes-or-no answer
// cannot disagree.
struct PathTable {
    std::array<VoicePath, 3> paths{};
    std::size_t count = 0;
};

PathTable detectPaths() noexcept {
    PathTable t;
    // Added without a test, so the list is never empty and bestVoiceRenderer can take its back();
    // later entries must stay in rising order of preference.
    t.paths[t.count++] = VoicePath::portable;
#if defined(__x86_64__)
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2")) {
        t.paths[t.count++] = VoicePath::avx2;
    }
    // renderAvx512 is compiled for all four of these features, so a processor lacking one must not
    // get this entry.
    if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq") &&
        __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512bw")) {
        t.paths[t.count++] = VoicePath::avx512;
    }
#endif
    return t;
}

} // namespace

std::span<const VoicePath> supportedVoicePaths() noexcept {
    static const PathTable paths = detectPaths();
    return {paths.paths.data(), paths.count};
}

bool runsVoicePath(VoicePath path) noexcept {
    const auto supported = supportedVoicePaths();
    return std::find(supported.begin(), supported.end(), path) != supported.end();
}

const char* voicePathName(VoicePath path) noexcept {
    switch (path) {
    case VoicePath::portable:
        return "portable";
    case VoicePath::avx2:
        return "avx2";
    case VoicePath::avx512:
        return "avx512";
    }
    return "unknown";
}

} // namespace wendlethorn::instrument
