// Runs wendlethorn-render as a user does, in a private folder, and reads what it wrote.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

// Each test works in its own folder, made before it and removed after it. run() leaves the two
// output streams there, slurp() and outputs() read the results back, and path() gives the names to
// put into arguments.
class RenderCommand : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and the test name keep tests that run in parallel apart. A folder left by
        // an earlier process with the same id is cleared first, so outputs() starts empty.
        dir = fs::temp_directory_path() /
              ("wendlethorn-render-test-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    // Runs the renderer; with killAfterSeconds, a renderer still running then is killed (status
    // 137), for checks that must end at once rather than after a long render.
    int run(const std::string& args, int killAfterSeconds = 0) {
        const std::string limit =
            killAfterSeconds > 0 ? "timeout -s KILL " + std::to_string(killAfterSeconds) + " " : "";
        // The arguments go through a shell as they are, so a caller must quote any value with a
        // blank. The redirections truncate both files, so slurp("stderr") shows the latest run
        // only.
        const std::string command = limit + std::string(WENDLETHORN_RENDER_BINARY) + " " + args +
                                    " > " + (dir / "stdout").string() + " 2> " +
                                    (dir / "stderr").string();
        const int status = std::system(command.c_str());
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    std::string path(const std::string& name) const { return (dir / name).string(); }

    std::string slurp(const std::string& name) const {
        // A file that does not exist reads as an empty string. Binary mode keeps the bytes exact
        // for comparisons.
        std::ifstream in(dir / name, std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }

    // Files other than the captured output streams.
    std::vector<std::string> outputs() const {
        std::vector<std::string> names;
        // Property lists are left out because tests put their own input presets in this folder.
        for (const auto& e : fs::directory_iterator(dir)) {
            if (e.path().filename() != "stdout" && e.path().filename() != "stderr" &&
                e.path().extension() != ".plist") {
                names.push_back(e.path().filename().string());
            }
        }
        // Directory order is unspecified; sorting lets a test compare with a fixed list.
        std::sort(names.begin(), names.end());
        return names;
    }

    fs::path dir;
};

// wendlethorn-render's argument vector for exec and spawn: the program, then the words.
class RendererArgv {
public:
    explicit RendererArgv(const std::vector<std::string>& words)
        : strings_{WENDLETHORN_RENDER_BINARY} {
        strings_.insert(strings_.end(), words.begin(), words.end());
        // Pointers are taken only once strings_ has its final size, since growing the vector would
        // move the strings and leave them dangling. exec finds the end by the null pointer added
        // last.
        for (std::string& s : strings_) {
            pointers_.push_back(s.data());
        }
        pointers_.push_back(nullptr);
    }
    // A copy would hold pointers into the strings of the object it was copied from.
    RendererArgv(const RendererArgv&) = delete;
    RendererArgv& operator=(const RendererArgv&) = delete;

    [[nodiscard]] const char* program() const { return pointers_[0]; }
    [[nodiscard]] char* const* data() const { return pointers_.data(); }

private:
    std::vector<std::string> strings_;
    std::vector<char*> pointers_;
};

struct WavInfo {
    sf_count_t frames = 0;
    int channels = 0;
    int rate = 0;
    float peak = 0.0F;
};

// The interleaved samples of a WAV file, with its format in `info`.
inline std::vector<float> readWavSamples(const std::string& file, SF_INFO& info) {
    // libsndfile wants the format cleared before opening a WAV for reading, and fills the rest in.
    info = SF_INFO{};
    SNDFILE* sf = sf_open(file.c_str(), SFM_READ, &info);
    // ASSERT cannot be used in a function that returns a value, so the failure is recorded and an
    // empty vector returned.
    EXPECT_NE(sf, nullptr) << file;
    if (!sf) {
        return {};
    }
    std::vector<float> samples(static_cast<std::size_t>(info.frames * info.channels));
    // This call counts frames, not samples: 1000 stereo frames fill 2000 floats.
    EXPECT_EQ(sf_readf_float(sf, samples.data(), info.frames), info.frames);
    sf_close(sf);
    return samples;
}

inline WavInfo readWav(const std::string& file) {
    SF_INFO info{};
    const std::vector<float> samples = readWavSamples(file, info);
    // A file that could not be opened, or that holds no frames, gives zeros in every field,
    // channels and rate included.
    if (samples.empty() && info.frames == 0) {
        return {};
    }
    WavInfo w{info.frames, info.channels, info.samplerate, 0.0F};
    for (float s : samples) {
        w.peak = std::max(w.peak, std::fabs(s));
    }
    return w;
}
