// The calling thread's CPU time, which the benchmarks divide by the audio they rendered.
#pragma once

#include <ctime>

namespace wendlethorn::bench {

// Seconds of CPU time the calling thread has used so far.
[[nodiscard]] inline double threadCpuSeconds() {
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

} // namespace wendlethorn::bench
