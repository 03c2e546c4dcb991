// The progress line wendlethorn-render shows on a terminal.
#pragma once

#include <cstdint>
#include <string>

namespace wendlethorn::cli {

// "[####      ]  42%  0:12.6 of 0:30.0 audio  85x real time  ETA 0:01": fraction done, audio
// time rendered and in all, speed against real time, and the time still to wait.
// elapsedSeconds is the wall-clock time since the render began.
[[nodiscard]] std::string progressLine(std::int64_t doneFrames, std::int64_t totalFrames,
                                       double sampleRate, double elapsedSeconds);

} // namespace wendlethorn::cli
