// Files the renderer must not harm: outputs that name one file or a folder are refused before
// rendering, and an interrupted render leaves nothing behind; a silent preset says so.
#include "RenderCommandFixture.h"

#include <spawn.h>
#include <sys/stat.h>

#include <chrono>
#include <csignal>
#include <thread>

extern char** environ;

namespace {

struct SafetyCase {
    std::string name;
    std::string args; // {dir} stands for the test's folder
    int signal = 0;   // sent once the render has begun writing
    int status = 2;
};

std::string expand(std::string text, const std::string& dir) {
    for (std::size_t at; (at = text.find("{dir}")) != std::string::npos;) {
        text.replace(at, 5, dir);
    }
    return text;
}

// Every file below dir, with its contents.
std::map<std::string, std::string> snapshot(const fs::path& dir) {
    std::map<std::string, std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
        const std::string name = fs::relative(e.path(), dir).string();
        if (name == "stdout" || name == "stderr") {
            continue;
        }
        std::string contents = "(folder)";
        if (!e.is_directory()) {
            std::ifstream in(e.path(), std::ios::binary);
            std::ostringstream s;
            s << in.rdbuf();
            contents = s.str();
        }
        files[name] = contents;
    }
    return files;
}

// Runs the renderer with words as its arguments, output streams into dir; sends signal once a
// partial file appears. Returns the exit status, or 1000 + the signal that killed it.
int runAndMaybeSignal(const std::vector<std::string>& words, const fs::path& dir, int signal) {
    RendererArgv argv(words);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, (dir / "stdout").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, (dir / "stderr").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // The signals act as they do for a user at a terminal, even where the test itself runs with
    // them ignored (a background job, nohup).
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (const int s : {SIGINT, SIGTERM, SIGHUP}) {
        sigaddset(&defaults, s);
    }
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
    pid_t pid = 0;
    const int spawned =
        posix_spawn(&pid, argv.program(), &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (spawned != 0) {
        return -1;
    }
    if (signal != 0) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        bool writing = false;
        while (!writing && std::chrono::steady_clock::now() < until) {
            for (const auto& e : fs::directory_iterator(dir)) {
                writing =
                    writing || e.path().filename().string().find(".partial-") != std::string::npos;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        EXPECT_TRUE(writing) << "the render never began writing";
        // Let it render a little, so that the signal arrives in the middle of the work.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ::kill(pid, signal);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
}

std::vector<std::string> splitWords(const std::string& args) {
    std::vector<std::string> words;
    std::istringstream in(args);
    for (std::string w; in >> w;) {
        words.push_back(w);
    }
    return words;
}

} // namespace

TEST_F(RenderCommand, OutputsThatCollideOrNameFoldersAndInterruptedRendersLeaveFilesAsTheyWere) {
    const std::string d = dir.string();
    std::ofstream(dir / "keep.wav") << "an earlier render";
    std::ofstream(dir / "keep.mid") << "an earlier MIDI file";
    fs::create_directory(dir / "folder");
    fs::create_directory(dir / "sub");
    fs::create_symlink(dir / "keep.wav", dir / "symlink.wav");
    fs::create_hard_link(dir / "keep.wav", dir / "hardlink.wav");
    std::ofstream(dir / "preset.plist")
        << R"(<?xml version="1.0" encoding="UTF-8"?><plist version="1.0"><dict>)"
        << "<key>name</key><string>x</string><key>tempo</key><real>100</real></dict></plist>";

    const std::string longRender = " --preset 2 --seconds 3000 --tail 0";
    const std::vector<SafetyCase> cases{
        {"wav and midi one file", "--bars 1 --out {dir}/keep.wav --midi {dir}/keep.wav"},
        {"midi and events one file", "--bars 1 --out {dir}/new.wav --midi {dir}/keep.mid "
                                     "--events {dir}/keep.mid"},
        {"new file named twice", "--bars 1 --out {dir}/new.wav --events {dir}/new.wav"},
        {"two spellings", "--bars 1 --out {dir}/new.wav --midi {dir}/sub/../new.wav"},
        {"dot spelling", "--bars 1 --out {dir}/./keep.wav --midi {dir}/keep.wav"},
        {"symbolic link", "--bars 1 --out {dir}/keep.wav --midi {dir}/symlink.wav"},
        {"hard link", "--bars 1 --out {dir}/hardlink.wav --events {dir}/keep.wav"},
        {"out is a folder", "--bars 1 --out {dir}/folder"},
        {"out ends in a slash", "--bars 1 --out {dir}/nothing/"},
        {"midi is a folder", "--bars 1 --out {dir}/new.wav --midi {dir}/folder"},
        {"events is a folder", "--bars 1 --out {dir}/new.wav --events {dir}/sub/.."},
        {"output is the preset", "--preset {dir}/preset.plist --bars 1 --out {dir}/preset.plist"},
        {"interrupt", "--out {dir}/keep.wav --midi {dir}/keep.mid" + longRender, SIGINT, 130},
        {"terminate", "--out {dir}/keep.wav --events {dir}/e.tsv" + longRender, SIGTERM, 143},
        {"hang-up", "--out {dir}/new.wav --midi {dir}/new.mid" + longRender, SIGHUP, 129},
    };
    for (const SafetyCase& c : cases) {
        SCOPED_TRACE(c.name);
        const auto before = snapshot(dir);
        EXPECT_EQ(runAndMaybeSignal(splitWords(expand(c.args, d)), dir, c.signal), c.status);
        EXPECT_EQ(snapshot(dir), before) << "nothing written, nothing replaced, nothing left";
        EXPECT_NE(slurp("stderr"), "") << "a message says why";
    }
}

TEST_F(RenderCommand, SilentPresetWarnsAndTheDefaultPresetPlays) {
    ASSERT_EQ(run("--preset 0 --bars 1 --tail 0 --out " + path("silent.wav")), 0);
    EXPECT_NE(slurp("stderr").find("preset 'Default' has no active nodes: the render is silent\n"),
              std::string::npos)
        << slurp("stderr");
    EXPECT_EQ(readWav(path("silent.wav")).peak, 0.0F);

    ASSERT_EQ(run("--bars 1 --tail 0 --out " + path("default.wav")), 0);
    EXPECT_EQ(slurp("stderr").find("no active nodes"), std::string::npos) << slurp("stderr");
    EXPECT_NE(slurp("stderr").find("\"Slow Field\""), std::string::npos) << slurp("stderr");
    EXPECT_GT(readWav(path("default.wav")).peak, 0.0F);

    ASSERT_EQ(run("--help"), 0);
    std::istringstream help(slurp("stdout"));
    std::string words, word;
    while (help >> word) {
        words += word + " ";
    }
    EXPECT_NE(words.find("Default: the first factory preset that plays"), std::string::npos);
}
