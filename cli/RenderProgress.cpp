// Progress line formatting.
#include "cli/RenderProgress.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>

namespace wendlethorn::cli {

namespace {

// Formats one state of a render as a single line of text, keeping nothing between calls. The done
// fraction, held to 0..1, drives the bar and the percentage, while the two clock readings, the
// speed and the wait come from the raw frame counts divided by the sample rate. The caller adds
// any carriage return or newline.
constexpr int kBarWidth = 30;

// m:ss.d for audio, h:mm:ss or m:ss for waiting time.
std::string clock(double seconds, bool tenths) {
    // A negative wait, from more frames done than planned, shows as 0:00.
    seconds = std::max(seconds, 0.0);
    const auto whole = static_cast<long long>(seconds);
    const long long h = whole / 3600;
    const long long m = (whole / 60) % 60;
    std::array<char, 48> text{};
    if (tenths) {
        // Tenths are cut, not rounded: printf would turn 59.96 into 60.0, whereas floor(599.6) /
        // 10 prints 0:59.9.
        const double s = seconds - static_cast<double>(h * 3600 + m * 60);
        if (h > 0) {
            std::snprintf(text.data(), text.size(), "%lld:%02lld:%04.1f", h, m,
                          std::floor(s * 10) / 10);
        } else {
            std::snprintf(text.data(), text.size(), "%lld:%04.1f", m, std::floor(s * 10) / 10);
        }
    } else if (h > 0) {
        std::snprintf(text.data(), text.size(), "%lld:%02lld:%02lld", h, m, whole % 60);
    } else {
        std::snprintf(text.data(), text.size(), "%lld:%02lld", m, whole % 60);
    }
    return text.data();
}

} // namespace

std::string progressLine(std::int64_t doneFrames, std::int64_t totalFrames, double sampleRate,
                         double elapsedSeconds) {
    // An empty render counts as complete, which also avoids dividing by zero.
    const double fraction =
        totalFrames > 0
            ? std::clamp(static_cast<double>(doneFrames) / static_cast<double>(totalFrames), 0.0,
                         1.0)
            : 1.0;
    // Truncation keeps 100% for the very end: 0.999 gives 99.
    const int percent = static_cast<int>(fraction * 100.0);
    const int filled = static_cast<int>(fraction * kBarWidth);
    const double audioDone = static_cast<double>(doneFrames) / sampleRate;
    const double audioTotal = static_cast<double>(totalFrames) / sampleRate;
    std::string line = "[" + std::string(static_cast<std::size_t>(filled), '#') +
                       std::string(static_cast<std::size_t>(kBarWidth - filled), ' ') + "] ";
    std::array<char, 64> text{};
    std::snprintf(text.data(), text.size(), "%3d%%  ", percent);
    line += text.data();
    line += clock(audioDone, true) + " of " + clock(audioTotal, true) + " audio";
    // Both must be positive, or speed would be undefined or zero and the wait could not be divided
    // by it. With 20 s of 60 s done in 4 s, speed is 5.0 and the wait 40 / 5 = 8 s.
    if (elapsedSeconds > 0.0 && doneFrames > 0) {
        const double speed = audioDone / elapsedSeconds;
        std::snprintf(text.data(), text.size(), "  %.*fx real time", speed < 10.0 ? 1 : 0, speed);
        line += text.data();
        line += "  ETA " + clock((audioTotal - audioDone) / speed, false);
    } else {
        line += "  ETA --:--";
    }
    return line;
}

} // namespace wendlethorn::cli
