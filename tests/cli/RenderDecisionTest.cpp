// The renderer's decisions, as functions: the WAV container for a length and its bytes, and the
// progress line.
#include "cli/RenderOptions.h"
#include "cli/RenderProgress.h"
#include "render/OfflineRender.h"
#include "render/OutputFiles.h"
#include "render/WavWriter.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sndfile.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <thread>

namespace fs = std::filesystem;
using namespace wendlethorn::cli;
using namespace wendlethorn::render;

TEST(WavContainer, DataPastTheRiffLimitIsWrittenAsRf64) {
    // 2^32 - 1 bytes of RIFF size hold 80 bytes of chunks before the data; 1024 are set aside.
    constexpr std::int64_t kLastRiffStereoFrames = (0xFFFFFFFFLL - 1024) / 8;
    struct Case {
        std::int64_t frames;
        int channels;
        WavContainer container;
    };
    // A stereo frame is 8 bytes, so the last RIFF length is 4294966271 / 8 = 536870783 frames. In
    // mono, 1073741567 frames take 4294966268 bytes and still fit, while one more frame passes the
    // limit by a single byte. Negative lengths count as RIFF.
    for (const Case& c : {
             Case{0, 2, WavContainer::riff},
             Case{48000, 2, WavContainer::riff},
             Case{kLastRiffStereoFrames, 2, WavContainer::riff},
             Case{kLastRiffStereoFrames + 1, 2, WavContainer::rf64},
             Case{2 * kLastRiffStereoFrames + 1, 1, WavContainer::riff},
             Case{2 * kLastRiffStereoFrames + 2, 1, WavContainer::rf64},
             Case{std::int64_t{86400} * 768000, 2, WavContainer::rf64},
             Case{-5, 2, WavContainer::riff},
         }) {
        SCOPED_TRACE(::testing::Message() << c.frames << " frames x " << c.channels);
        EXPECT_EQ(wavContainerFor(c.frames, c.channels), c.container);
        if (c.container == WavContainer::riff && c.frames > 0) {
            // frames is 64 bits wide, so the product cannot wrap at the sizes used here.
            EXPECT_LE(80 + c.frames * c.channels * 4, 0xFFFFFFFFLL) << "fits a 32-bit RIFF size";
        }
    }
}

TEST(WavContainer, DecidedFromTheArgumentsBeforeRendering) {
    struct Case {
        std::vector<std::string> args;
        double tempo;
        WavContainer container;
    };
    // Stereo at 48000 Hz takes 384000 bytes a second, so the limit falls between 11184 and 11185
    // s. The tail counts towards it, as 11180 + 5 shows. At 40 BPM a bar lasts 6 s, so 2000 bars
    // are 12000 s and about 4.6 GB; at 240 BPM they are a sixth of that.
    const std::vector<Case> cases{
        // 3 h of audio at 48000 Hz: 4147 MB, still RIFF.
        {{"--seconds", "10800", "--tail", "0"}, 120, WavContainer::riff},
        // 3 h 6 min 25 s: the first second past 4 GiB.
        {{"--seconds", "11185", "--tail", "0"}, 120, WavContainer::rf64},
        {{"--seconds", "11180", "--tail", "5"}, 120, WavContainer::rf64},
        {{"--bars", "2000", "--tail", "0"}, 40, WavContainer::rf64},  // 12000 s
        {{"--bars", "2000", "--tail", "0"}, 240, WavContainer::riff}, // 2000 s
        {{"--seconds", "1000", "--sample-rate", "768000"}, 120, WavContainer::rf64},
        {{"--seconds", "600", "--sample-rate", "768000"}, 120, WavContainer::riff},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--out", "x.wav"});
        const ParsedOptions parsed = parseRenderOptions(args);
        ASSERT_TRUE(parsed.options) << parsed.error;
        // The tempo is passed beside the options and matters only for a length in bars, which is
        // why the two 2000-bar cases differ.
        const RenderLength length = renderLength(*parsed.options, c.tempo);
        SCOPED_TRACE(::testing::Message() << length.playFrames << " + " << length.tailFrames);
        EXPECT_EQ(wavContainerFor(length.playFrames + length.tailFrames, 2), c.container);
    }
}

TEST(ProgressLine, ShowsPercentAudioTimeSpeedAndEta) {
    // 240000 of 1440000 frames is 16.7 percent, shown as 16, and fills 5 of the 30 cells. 5 s of
    // audio in 0.5 s is 10x, so the remaining 25 s need 2.5 s, shown as 0:02.
    EXPECT_EQ(progressLine(24000 * 10, 48000 * 30, 48000, 0.5),
              "[#####                         ]  16%  0:05.0 of 0:30.0 audio  10x real time  "
              "ETA 0:02");
    // With no time elapsed there is no speed to divide by, so the speed is left out and the ETA
    // stays open.
    EXPECT_EQ(progressLine(0, 48000, 48000, 0.0),
              "[                              ]   0%  0:00.0 of 0:01.0 audio  ETA --:--");
    // From one hour on, times gain an hours field. One hour of audio took 1800 s, so the second
    // hour needs another 30 minutes.
    EXPECT_EQ(progressLine(48000LL * 3600, 48000LL * 7200, 48000, 1800.0),
              "[###############               ]  50%  1:00:00.0 of 2:00:00.0 audio  2.0x real "
              "time  ETA 30:00");
}

TEST(WavContainer, Rf64FilesAreReadableAndTheSameBytesEveryTime) {
    const fs::path dir =
        fs::temp_directory_path() / ("wendlethorn-wav-writer-test-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    std::vector<float> samples(2 * 1000);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        samples[i] = std::sin(static_cast<float>(i) * 0.01F) * 0.5F;
    }
    // The caller opens and closes the descriptor; the writer is closed first, while the descriptor
    // is still valid.
    auto writeFile = [&](const std::string& name, WavContainer container) {
        const int descriptor = ::open((dir / name).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        EXPECT_GE(descriptor, 0);
        WavWriter wav(descriptor, dir / name, 48000, 2, container);
        EXPECT_TRUE(wav.ok()) << wav.error();
        EXPECT_TRUE(wav.write(samples.data(), 600));
        // write() counts frames, so the first 600 used 1200 floats. Writing in two parts checks
        // that the second continues where the first stopped.
        EXPECT_TRUE(wav.write(samples.data() + 1200, 400));
        EXPECT_TRUE(wav.close());
        ::close(descriptor);
        std::ifstream in(dir / name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    for (const WavContainer container : {WavContainer::riff, WavContainer::rf64}) {
        const bool rf64 = container == WavContainer::rf64;
        SCOPED_TRACE(rf64 ? "RF64" : "RIFF");
        const std::string first = writeFile("first.wav", container);
        // libsndfile stamps a PEAK chunk with the second of writing.
        std::this_thread::sleep_for(std::chrono::milliseconds(1100));
        // The pause is longer than a second, so any time stamp kept in whole seconds would make
        // the two files differ.
        EXPECT_EQ(writeFile("second.wav", container), first);
        EXPECT_EQ(first.substr(0, 4), rf64 ? "RF64" : "RIFF");
        EXPECT_EQ(first.find("PEAK"), std::string::npos);

        SF_INFO info{};
        SNDFILE* file = sf_open((dir / "first.wav").c_str(), SFM_READ, &info);
        ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
        EXPECT_EQ(info.format & SF_FORMAT_TYPEMASK, rf64 ? SF_FORMAT_RF64 : SF_FORMAT_WAV);
        EXPECT_EQ(info.frames, 1000);
        std::vector<float> back(samples.size());
        EXPECT_EQ(sf_readf_float(file, back.data(), 1000), 1000);
        sf_close(file);
        // Exact equality holds only if the samples are stored as 32-bit floats, with no scaling or
        // rounding.
        EXPECT_EQ(back, samples);
    }
    fs::remove_all(dir);
}

// A full disk: /dev/full refuses every write with ENOSPC, and the writer says so in the system's
// words.
TEST(WavContainer, AFullDiskIsReportedAsNoSpaceLeftOnDevice) {
    EXPECT_EQ(systemErrorText(ENOSPC), "No space left on device");
    const int descriptor = ::open("/dev/full", O_WRONLY);
    ASSERT_GE(descriptor, 0);
    std::vector<float> samples(2 * 48000, 0.25F);
    bool refused = false;
    {
        WavWriter wav(descriptor, "/dev/full", 48000, 2, WavContainer::riff);
        if (wav.ok()) {
            // Buffering may delay the error until close(), so a refusal at either step counts.
            // close() stands first in its expression because || would skip it once refused is
            // true.
            refused = !wav.write(samples.data(), 48000);
            refused = !wav.close() || refused;
        }
        EXPECT_TRUE(!wav.ok() || refused) << "the samples never reached a disk";
        // A refusal can come as early as the constructor. The reason is then read as text from
        // error(), and otherwise as a number from systemError().
        if (wav.ok()) {
            EXPECT_EQ(wav.systemError(), ENOSPC);
        } else {
            EXPECT_EQ(wav.error(), "No space left on device");
        }
    }
    ::close(descriptor);
}
