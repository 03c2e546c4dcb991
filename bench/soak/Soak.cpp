// wendlethorn_soak: renders the whole pipeline (sequencer driven inside the instrument's cycle)
// for a long stretch of audio, faster than real time, while the main thread keeps changing
// knobs, grid, settings, states, presets, tempo and play state. Every block is checked for
// samples that are not finite or beyond +-1; heap allocations on the render thread are
// counted; resident memory after warm-up and at the end must stay within 1 MiB (without a
// sanitizer, whose own memory grows).
//
//   wendlethorn_soak [--minutes M] [--seed S]     (defaults: 30 audio minutes, a random seed)
//
// Exits 0 when all went well, 1 on any failure, 2 on bad arguments.
#include "SoakControl.h"

#include "bench/ThreadClock.h"
#include "host/core/OfflinePipeline.h"
#include "support/AllocationCounter.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>

using namespace wendlethorn;
using namespace std::chrono_literals;

// The sanitizers keep memory of their own that grows as the program frees and allocates
// (AddressSanitizer's quarantine of freed blocks, ThreadSanitizer's shadow of every address
// touched), so under them resident memory says nothing about leaks; LeakSanitizer checks
// those at exit instead. The ordinary build holds the 1 MiB bound.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kResidentMemoryTellsLeaks = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kResidentMemoryTellsLeaks = false;
#else
constexpr bool kResidentMemoryTellsLeaks = true;
#endif
#else
constexpr bool kResidentMemoryTellsLeaks = true;
#endif

namespace {

constexpr double kSampleRate = 48000.0;
constexpr plugin::AUAudioFrameCount kMaxFrames = 512;
constexpr long kAllowedGrowthBytes = 1024 * 1024;

struct Options {
    double minutes = 30.0;
    std::uint64_t seed = 0;
    bool seedGiven = false;
};

bool parseOptions(int argc, char** argv, Options& options) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (i + 1 >= argc) {
            return false;
        }
        char* end = nullptr;
        if (arg == "--minutes") {
            options.minutes = std::strtod(argv[++i], &end);
            if (*end != '\0' || !(options.minutes > 0.0) || options.minutes > 1e5) {
                return false;
            }
        } else if (arg == "--seed") {
            options.seed = std::strtoull(argv[++i], &end, 10);
            if (*end != '\0') {
                return false;
            }
            options.seedGiven = true;
        } else {
            return false;
        }
    }
    return true;
}

// Resident set size in bytes, from /proc/self/statm.
long residentBytes() {
    std::ifstream statm("/proc/self/statm");
    long size = 0, resident = 0;
    statm >> size >> resident;
    return resident * ::sysconf(_SC_PAGESIZE);
}

// What the render thread found; written only by it, read after it has finished (or, for the
// progress fields, atomically while it runs).
struct RenderReport {
    std::atomic<std::int64_t> framesDone{0};
    std::atomic<bool> finished{false};
    std::int64_t blocks = 0;
    std::int64_t badSamples = 0;
    std::int64_t badStatus = 0;
    std::int64_t allocations = 0;
    std::int64_t soundingBlocks = 0;
    float peak = 0.0F;
    double cpuSeconds = 0.0;
    char firstProblem[160] = {};
};

void renderLoop(host::OfflineEngine& engine, std::int64_t totalFrames, std::uint64_t seed,
                RenderReport& report) {
    std::mt19937_64 rng(seed ^ 0x5EEDF00DULL);
    const auto note = [&report](const char* text, std::int64_t block, double value) {
        if (report.firstProblem[0] == '\0') {
            std::snprintf(report.firstProblem, sizeof report.firstProblem,
                          "%s in block %lld (value %g)", text, static_cast<long long>(block),
                          value);
        }
    };
    std::int64_t done = 0;
    while (done < totalFrames) {
        // Mostly full blocks, now and then an odd size, as audio outputs do.
        auto frames = rng() % 8 == 0
                          ? static_cast<plugin::AUAudioFrameCount>(1 + rng() % kMaxFrames)
                          : kMaxFrames;
        frames = static_cast<plugin::AUAudioFrameCount>(
            std::min<std::int64_t>(frames, totalFrames - done));
        plugin::AUAudioUnitStatus status = 0;
        {
            const test::AllocationScope scope;
            status = engine.render(frames);
            report.allocations += scope.count();
        }
        if (status != plugin::kNoError) {
            ++report.badStatus;
            note("render status not 0", report.blocks, status);
        }
        bool sounding = false;
        for (const auto channel : {engine.left(), engine.right()}) {
            for (const float s : channel) {
                if (!std::isfinite(s) || std::abs(s) > 1.0F) {
                    ++report.badSamples;
                    note("sample not finite or beyond +-1", report.blocks, s);
                }
                report.peak = std::max(report.peak, std::abs(s));
                sounding = sounding || s != 0.0F;
            }
        }
        report.soundingBlocks += sounding ? 1 : 0;
        ++report.blocks;
        done += frames;
        report.framesDone.store(done, std::memory_order_relaxed);
    }
    report.cpuSeconds = bench::threadCpuSeconds();
    report.finished.store(true);
}

// A private folder for the user preset files the soak writes; removed at the end.
class TemporaryFolder {
public:
    TemporaryFolder() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "wendlethorn-soak-XXXXXX").string();
        if (::mkdtemp(pattern.data())) {
            path_ = pattern;
        }
    }
    ~TemporaryFolder() {
        std::error_code ec;
        if (!path_.empty()) {
            std::filesystem::remove_all(path_, ec);
        }
    }
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;
    [[nodiscard]] const std::filesystem::path& path() const noexcept { return path_; }

private:
    std::filesystem::path path_;
};

} // namespace

int main(int argc, char** argv) {
    Options options;
    if (!parseOptions(argc, argv, options)) {
        std::fprintf(stderr, "usage: %s [--minutes M] [--seed S]\n", argv[0]);
        return 2;
    }
    if (!options.seedGiven) {
        options.seed = std::random_device{}();
    }
    std::printf("soak: %.2f audio minutes, seed %llu\n", options.minutes,
                static_cast<unsigned long long>(options.seed));
    std::fflush(stdout);

    auto made = host::OfflinePipeline::create();
    if (!made) {
        std::printf("soak: FAILED: a plug-in could not be created\n");
        return 1;
    }
    host::OfflinePipeline& pipeline = *made.value();
    const auto& instrument = pipeline.instrument;
    const auto& sequencer = pipeline.sequencer;
    if (const auto failure = pipeline.prepare(kSampleRate, kMaxFrames)) {
        std::printf("soak: FAILED: %s\n", failure->reason.c_str());
        return 1;
    }
    // Start from a busy factory pattern.
    instrument->setCurrentPreset(plugin::AUAudioUnitPreset{1, ""});
    sequencer->setCurrentPreset(plugin::AUAudioUnitPreset{1, ""});
    sequencer->setPlaying(true);

    TemporaryFolder presetFolder;
    if (presetFolder.path().empty()) {
        std::printf("soak: FAILED: no temporary folder\n");
        return 1;
    }
    soak::SoakControl control(sequencer, instrument, presetFolder.path() / "Presets", options.seed);
    host::OfflineEngine& engine = pipeline.engine();

    const auto totalFrames = static_cast<std::int64_t>(options.minutes * 60.0 * kSampleRate);
    const std::int64_t warmupFrames =
        std::min<std::int64_t>(static_cast<std::int64_t>(60.0 * kSampleRate), totalFrames / 4);
    RenderReport report;
    const auto wallStart = std::chrono::steady_clock::now();
    std::thread renderThread([&] { renderLoop(engine, totalFrames, options.seed, report); });

    // The control thread: an action every millisecond or so of wall time.
    std::mt19937_64 pace(options.seed);
    std::string controlProblem;
    long warmRss = -1;
    while (!report.finished.load()) {
        if (warmRss < 0 && report.framesDone.load(std::memory_order_relaxed) >= warmupFrames) {
            warmRss = residentBytes();
        }
        if (auto problem = control.step(); !problem.empty() && controlProblem.empty()) {
            controlProblem = problem;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200 + pace() % 1600));
    }
    renderThread.join();
    if (warmRss < 0) {
        warmRss = residentBytes();
    }
    const long endRss = residentBytes();
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();

    const double audioSeconds = static_cast<double>(totalFrames) / kSampleRate;
    std::printf("soak: %lld blocks, %.0f s of audio in %.1f s wall, render thread %.1f s CPU "
                "(%.0fx real time)\n",
                static_cast<long long>(report.blocks), audioSeconds, wall, report.cpuSeconds,
                audioSeconds / std::max(report.cpuSeconds, 1e-9));
    std::printf("soak: %lld control actions, %lld sounding blocks, peak %.4f\n",
                static_cast<long long>(control.actions()),
                static_cast<long long>(report.soundingBlocks), static_cast<double>(report.peak));
    std::printf("soak: render-thread allocations %lld, bad samples %lld, failed renders %lld, "
                "dropped MIDI events %llu\n",
                static_cast<long long>(report.allocations),
                static_cast<long long>(report.badSamples), static_cast<long long>(report.badStatus),
                static_cast<unsigned long long>(instrument->eventOverflowCount()));
    std::printf("soak: resident memory %.2f MiB after warm-up, %.2f MiB at the end (%+.1f KiB)\n",
                static_cast<double>(warmRss) / 1048576.0, static_cast<double>(endRss) / 1048576.0,
                static_cast<double>(endRss - warmRss) / 1024.0);

    bool failed = false;
    const auto fail = [&failed](const std::string& why) {
        std::printf("soak: FAILED: %s\n", why.c_str());
        failed = true;
    };
    if (report.badSamples != 0 || report.badStatus != 0) {
        fail(report.firstProblem);
    }
    if (report.allocations != 0) {
        fail("the render thread allocated memory");
    }
    if (instrument->eventOverflowCount() != 0) {
        fail("MIDI events were dropped");
    }
    if (!controlProblem.empty()) {
        fail(controlProblem);
    }
    if (kResidentMemoryTellsLeaks && endRss - warmRss > kAllowedGrowthBytes) {
        fail("resident memory grew by more than 1 MiB after warm-up");
    }
    if (report.soundingBlocks == 0) {
        fail("the pipeline never made a sound");
    }
    if (failed) {
        std::printf("soak: seed %llu\n", static_cast<unsigned long long>(options.seed));
    } else {
        std::printf("soak: ok\n");
    }
    return failed ? 1 : 0;
}
