// Files the renderer must not harm: outputs that name one file or a folder are refused before
// rendering, and an interrupted render leaves nothing behind; a silent preset says so.
#include "RenderCommandFixture.h"

#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <thread>

// POSIX leaves this declaration to the program. It is handed to posix_spawn so that the renderer
// gets the test's own environment.
extern char** environ;

namespace {

// A case that sets no signal is a refusal: the renderer must end by itself with status 2.
struct SafetyCase {
    std::string name;
    std::string args; // {dir} stands for the test's folder
    int signal = 0;   // sent once the render has begun writing
    int status = 2;
};

// The search starts again from the front after each replacement, so dir must not itself contain
// the placeholder.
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
        // These two files hold the renderer's own output and change with every run, so they would
        // spoil a comparison of before and after.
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
    // The renderer is started directly, without a shell in between, so that pid is the renderer
    // itself and the signal and the exit status are its own.
    RendererArgv argv(words);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child opens its streams on descriptors 1 and 2 before the program starts. Truncating
    // them means a later look at stderr sees only this run's messages.
    posix_spawn_file_actions_addopen(&actions, 1, (dir / "stdout").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, (dir / "stderr").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // The signals act as they do for a user at a terminal, even where the test itself runs with
    // them ignored or blocked (a background job, nohup).
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigfillset(&defaults);
    // The actions of SIGKILL and SIGSTOP cannot be changed, so they are taken out of the set to be
    // reset.
    sigdelset(&defaults, SIGKILL);
    sigdelset(&defaults, SIGSTOP);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    // The two signal sets have an effect only when their flags are set here.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    pid_t pid = 0;
    const int spawned =
        posix_spawn(&pid, argv.program(), &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    // posix_spawn returns an error number, not -1. The -1 returned here matches no status that a
    // case expects.
    if (spawned != 0) {
        return -1;
    }
    if (signal != 0) {
        // The wait has a limit, so a renderer that never creates a partial file cannot hang the
        // test.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        bool writing = false;
        while (!writing && std::chrono::steady_clock::now() < until) {
            for (const auto& e : fs::directory_iterator(dir)) {
                // Once found, the result stays true for the rest of the listing, whatever other
                // names follow.
                writing =
                    writing || e.path().filename().string().find(".partial") != std::string::npos;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        // A failure is recorded but the function goes on, so that the child is still signalled and
        // waited for. Otherwise it would run on through its long render.
        EXPECT_TRUE(writing) << "the render never began writing";
        // Let it render a little, so that the signal arrives in the middle of the work.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ::kill(pid, signal);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // An exit status fits in eight bits, so adding 1000 keeps the two outcomes apart: an exit with
    // 130 gives 130, while death by SIGSEGV, number 11, gives 1011.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
}

// Words are split at white space only and quotes mean nothing, so the expanded paths must hold no
// spaces.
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
    // Existing outputs get known text, so that a replaced or truncated file shows up as a
    // difference between the snapshots.
    std::ofstream(dir / "keep.wav") << "an earlier render";
    std::ofstream(dir / "keep.mid") << "an earlier MIDI file";
    fs::create_directory(dir / "folder");
    fs::create_directory(dir / "sub");
    fs::create_symlink(dir / "keep.wav", dir / "symlink.wav");
    fs::create_hard_link(dir / "keep.wav", dir / "hardlink.wav");
    std::ofstream(dir / "preset.plist")
        << R"(<?xml version="1.0" encoding="UTF-8"?><plist version="1.0"><dict>)"
        << "<key>name</key><string>x</string><key>tempo</key><real>100</real></dict></plist>";

    // Fifty minutes of audio, long enough that the render should still be running when the signal
    // arrives.
    const std::string longRender = " --preset 2 --seconds 3000 --tail 0";
    // The refusals cover the same path twice, different spellings of one path, two names for one
    // file through links, folders, and an output that is also the input preset. The interrupted
    // renders must exit with 128 plus the signal: 130 for SIGINT (2), 143 for SIGTERM (15) and 129
    // for SIGHUP (1).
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
        // Taken anew for each case. As no case may change the folder, the same files serve them
        // all.
        const auto before = snapshot(dir);
        EXPECT_EQ(runAndMaybeSignal(splitWords(expand(c.args, d)), dir, c.signal), c.status);
        EXPECT_EQ(snapshot(dir), before) << "nothing written, nothing replaced, nothing left";
        EXPECT_NE(slurp("stderr"), "") << "a message says why";
    }
}

TEST_F(RenderCommand, SilentPresetWarnsAndTheDefaultPresetPlays) {
    // Silence is a warning and not an error: the exit status is still 0 and the WAV is written.
    ASSERT_EQ(run("--preset 0 --bars 1 --tail 0 --out " + path("silent.wav")), 0);
    EXPECT_NE(slurp("stderr").find("preset 'Default' has no active nodes: the render is silent\n"),
              std::string::npos)
        << slurp("stderr");
    EXPECT_EQ(readWav(path("silent.wav")).peak, 0.0F);

    // With no --preset the renderer must choose one that sounds, so the warning must be absent and
    // the chosen name must appear among the messages.
    ASSERT_EQ(run("--bars 1 --tail 0 --out " + path("default.wav")), 0);
    EXPECT_EQ(slurp("stderr").find("no active nodes"), std::string::npos) << slurp("stderr");
    EXPECT_NE(slurp("stderr").find("\"Slow Field\""), std::string::npos) << slurp("stderr");
    EXPECT_GT(readWav(path("default.wav")).peak, 0.0F);

    ASSERT_EQ(run("--help"), 0);
    std::istringstream help(slurp("stdout"));
    std::string words, word;
    while (help >> word) {
        // Joining the words with single spaces undoes the line breaks and indents of the help
        // text, so the phrase is found however it is wrapped.
        words += word + " ";
    }
    EXPECT_NE(words.find("Default: the first factory preset that plays"), std::string::npos);
}

namespace {

// What is at a path, without following a symbolic link: its kind and, for a regular file, its
// bytes; for a link, where it leads.
std::string describe(const fs::path& p) {
    // The error code keeps a missing path from throwing, so it can be reported as a kind like the
    // others.
    std::error_code ec;
    const fs::file_status s = fs::symlink_status(p, ec);
    switch (s.type()) {
    case fs::file_type::not_found:
        return "(missing)";
    case fs::file_type::symlink:
        return "link to " + fs::read_symlink(p, ec).string();
    // A FIFO is reported without being opened, because opening one for reading would block until
    // something opened it for writing.
    case fs::file_type::fifo:
        return "(fifo)";
    case fs::file_type::socket:
        return "(socket)";
    case fs::file_type::character:
        return "(device)";
    case fs::file_type::directory:
        return "(folder)";
    default: {
        std::ifstream in(p, std::ios::binary);
        std::ostringstream bytes;
        bytes << in.rdbuf();
        return bytes.str();
    }
    }
}

// Temporary files left anywhere below dir.
std::vector<std::string> partialFiles(const fs::path& dir) {
    // Full paths are returned, not a count, so that a failed comparison with the empty list names
    // the files left behind.
    std::vector<std::string> left;
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
        if (e.path().filename().string().find("partial") != std::string::npos) {
            left.push_back(e.path().string());
        }
    }
    return left;
}

// A name of exactly `bytes` bytes ending in extension.
std::string nameOfLength(std::size_t bytes, const std::string& extension) {
    // The padding fills what the extension leaves: 241 bytes with ".wav" are 237 letters and 4
    // more. bytes must not be less than the extension's length, or the unsigned subtraction wraps.
    return std::string(bytes - extension.size(), 'n') + extension;
}

} // namespace

TEST_F(RenderCommand, OnlyRegularFilesAreWrittenAndALinkReplacesTheFileItLeadsTo) {
    fs::create_directory(dir / "real");
    std::ofstream(dir / "real" / "target.wav") << "an earlier render";
    std::ofstream(dir / "real" / "target.mid") << "an earlier MIDI file";
    fs::create_symlink(dir / "real" / "target.wav", dir / "link.wav");
    // A relative target is resolved from the folder that holds the link, so this one leads to the
    // same place whatever the working directory is.
    fs::create_symlink("real/target.mid", dir / "relative-link.mid");
    fs::create_symlink(dir / "link.wav", dir / "link-to-link.wav");
    fs::create_symlink(dir / "nowhere.wav", dir / "dangling.wav");
    ASSERT_EQ(::mkfifo((dir / "fifo.wav").c_str(), 0644), 0);
    ASSERT_EQ(::mkfifo((dir / "fifo.tsv").c_str(), 0644), 0);
    const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(sock, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string socketPath = (dir / "socket.mid").string();
    // The path must leave room for the terminating zero, which the zero-initialised address
    // already supplies after the copied bytes.
    ASSERT_LT(socketPath.size(), sizeof(address.sun_path));
    std::copy(socketPath.begin(), socketPath.end(), address.sun_path);
    // Binding is what creates the socket's entry in the folder. Nothing needs to listen on it,
    // since only the kind of file matters here.
    ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    // A device node of our own (the null device's numbers), where the machine lets us make one.
    const bool device = ::mknod((dir / "device.wav").c_str(), S_IFCHR | 0644, makedev(1, 3)) == 0;

    // A refused case uses the message text; a successful one uses the last two fields, given
    // relative to the test's folder.
    struct PathCase {
        std::string name;
        std::string args;   // {dir} stands for the test's folder
        int status;         // 0: rendered
        std::string says;   // in the message when refused
        std::string before; // the file the render replaces, when it succeeds ...
        std::string link;   // ... and the link that must stay a link
    };
    const std::string one = "--preset 1 --bars 1 --tail 0 ";
    std::vector<PathCase> cases{
        {"fifo as --out", one + "--out {dir}/fifo.wav", 2, "is a FIFO, not a regular file", {}, {}},
        {"fifo as --events",
         one + "--out {dir}/x.wav --events {dir}/fifo.tsv",
         2,
         "is a FIFO",
         {},
         {}},
        {"socket as --midi",
         one + "--out {dir}/x.wav --midi {dir}/socket.mid",
         2,
         "is a socket",
         {},
         {}},
        {"dangling link",
         one + "--out {dir}/dangling.wav",
         2,
         "is a symbolic link to a missing file",
         {},
         {}},
        {"link to a file", one + "--out {dir}/link.wav", 0, {}, "real/target.wav", "link.wav"},
        {"relative link",
         one + "--out {dir}/x.wav --midi {dir}/relative-link.mid",
         0,
         {},
         "real/target.mid",
         "relative-link.mid"},
        {"link to a link",
         one + "--out {dir}/link-to-link.wav",
         0,
         {},
         "real/target.wav",
         "link-to-link.wav"},
    };
    // Making a device node usually needs privileges, so this case is added only where it worked.
    if (device) {
        cases.push_back({"device as --out",
                         one + "--out {dir}/device.wav",
                         2,
                         "is a character device, not a regular file",
                         {},
                         {}});
    }
    for (const PathCase& c : cases) {
        SCOPED_TRACE(c.name);
        // describe is used here instead of snapshot because the folder now holds a FIFO and a
        // socket, which must not be opened, and links that must be seen as links.
        std::map<std::string, std::string> before;
        for (const auto& e : fs::recursive_directory_iterator(dir)) {
            before[e.path().string()] = describe(e.path());
        }
        const int status = run(expand(c.args, dir.string()));
        EXPECT_EQ(status, c.status) << slurp("stderr");
        EXPECT_EQ(partialFiles(dir), std::vector<std::string>{});
        if (c.status != 0) {
            EXPECT_NE(slurp("stderr").find(c.says), std::string::npos) << slurp("stderr");
            std::map<std::string, std::string> after;
            for (const auto& e : fs::recursive_directory_iterator(dir)) {
                if (e.path().filename() != "stdout" && e.path().filename() != "stderr") {
                    after[e.path().string()] = describe(e.path());
                }
            }
            // The first map was filled before the run and may hold the streams of an earlier one.
            // They are left out of the second map, so they must go from this one too.
            before.erase((dir / "stdout").string());
            before.erase((dir / "stderr").string());
            EXPECT_EQ(after, before) << "nothing replaced, nothing written";
            // The checks below apply only to renders that succeed.
            continue;
        }
        EXPECT_TRUE(fs::is_symlink(fs::symlink_status(dir / c.link))) << "the link stays a link";
        // The description of a link is its target, so this also catches a link that was made anew
        // and points elsewhere.
        EXPECT_EQ(describe(dir / c.link), before[(dir / c.link).string()]);
        const std::string replaced = slurp(c.before);
        // The first four bytes tell the formats apart: "RIFF" begins a WAV file and "MThd" a MIDI
        // file. Either differs from the placeholder text put there before.
        EXPECT_TRUE(replaced.substr(0, 4) == "RIFF" || replaced.substr(0, 4) == "MThd")
            << "the file the link leads to is the new render";
        // For "real/target.mid" this looks for "real/x.wav": the other output must not land in the
        // folder that the link leads to.
        EXPECT_FALSE(fs::exists(dir / c.before.substr(0, c.before.rfind('/')) / "x.wav"));
        // Two cases replace real/target.wav. Without fresh text in between, the second would find
        // the first one's "RIFF" and pass even if it wrote nothing.
        std::ofstream(dir / c.before) << "an earlier file";
    }
    ::close(sock);
}

TEST_F(RenderCommand, NamesUpToTheFileNameLimitAreWritten) {
    // 255 bytes is the usual limit for one file name on Linux. A 250-byte name with ".partial"
    // added would be 258 bytes long, so the longer names show that the temporary file's name stays
    // within the limit too.
    for (const std::size_t bytes : {241U, 250U, 255U}) {
        SCOPED_TRACE(bytes);
        const std::string wav = nameOfLength(bytes, ".wav");
        const std::string mid = nameOfLength(bytes, ".mid");
        const std::string tsv = nameOfLength(bytes, ".tsv");
        ASSERT_EQ(run("--preset 1 --bars 1 --tail 0 --out " + path(wav) + " --midi " + path(mid) +
                      " --events " + path(tsv)),
                  0)
            << slurp("stderr");
        // The names differ only in their extensions, so the expected list in name order is mid,
        // tsv, wav. It also shows that no temporary file remains.
        EXPECT_EQ(outputs(), (std::vector<std::string>{mid, tsv, wav}));
        EXPECT_EQ(slurp(wav).substr(0, 4), "RIFF");
        EXPECT_EQ(slurp(mid).substr(0, 4), "MThd");
        // The folder is emptied so that the next length finds only its own three files.
        for (const std::string& name : outputs()) {
            fs::remove(dir / name);
        }
    }
}

TEST_F(RenderCommand, EveryOutputFolderIsCheckedBeforeTheFirstFrame) {
    std::ofstream(dir / "file") << "not a folder";
    fs::create_directory(dir / "locked");
    // Without write permission no file can be created in the folder, while read and execute
    // permission still let the snapshots list it.
    fs::permissions(dir / "locked", fs::perms::owner_read | fs::perms::owner_exec);
    // A day of audio: a check made only after rendering would take many minutes, and is stopped
    // after two (a check before rendering takes a fraction of a second).
    const std::string day = "--preset 1 --seconds 86400 --tail 0 ";
    // Both args and says may contain {dir}, and both are expanded, because the message repeats the
    // path as it was given.
    struct FolderCase {
        std::string name;
        std::string args;
        std::string says;
    };
    std::vector<FolderCase> cases{
        {"--out in a missing folder", day + "--out {dir}/missing/x.wav",
         "cannot write \"{dir}/missing/x.wav\": No such file or directory"},
        {"--midi in a missing folder", day + "--out {dir}/x.wav --midi {dir}/missing/x.mid",
         "cannot write \"{dir}/missing/x.mid\": No such file or directory"},
        {"--events in a missing folder", day + "--out {dir}/x.wav --events {dir}/missing/x.tsv",
         "cannot write \"{dir}/missing/x.tsv\": No such file or directory"},
        {"--midi inside a file", day + "--out {dir}/x.wav --midi {dir}/file/x.mid",
         "cannot write \"{dir}/file/x.mid\": Not a directory"},
        // The kernel's own folder refuses new files even to the superuser.
        {"--events in a folder nobody may write", day + "--out {dir}/x.wav --events /sys/x.tsv",
         "cannot write \"/sys/x.tsv\": "},
    };
    // The superuser is not bound by permission bits and could write to the locked folder, so the
    // case would not be refused.
    if (::geteuid() != 0) {
        cases.push_back({"--midi in a read-only folder",
                         day + "--out {dir}/x.wav --midi {dir}/locked/x.mid",
                         "cannot write \"{dir}/locked/x.mid\": Permission denied"});
    }
    // One snapshot serves all cases, so anything left by an earlier case would also fail the later
    // ones.
    const auto before = snapshot(dir);
    for (const FolderCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The second argument is the time limit in seconds.
        EXPECT_EQ(run(expand(c.args, dir.string()), 120), 2);
        EXPECT_NE(slurp("stderr").find(expand(c.says, dir.string())), std::string::npos)
            << slurp("stderr");
        EXPECT_EQ(snapshot(dir), before) << "nothing written, nothing left";
    }
    fs::permissions(dir / "locked", fs::perms::owner_all);
}

TEST_F(RenderCommand, EveryCatchableSignalRemovesTheUnfinishedFiles) {
    // A fault's default action may write a core file; none is wanted here.
    const rlimit noCore{0, 0};
    // Resource limits are inherited, so setting this in the test process also holds for the
    // renderers it starts.
    ASSERT_EQ(::setrlimit(RLIMIT_CORE, &noCore), 0);
    std::ofstream(dir / "keep.wav") << "an earlier render";
    struct SignalCase {
        int signal;
        int status; // exit status, or 1000 + the signal that ended the process
    };
    std::vector<SignalCase> cases;
    for (const int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGPIPE,
                        SIGVTALRM, SIGPROF, SIGXCPU, SIGXFSZ, SIGIO, SIGPWR, SIGRTMIN, SIGRTMAX}) {
        // The renderer must end these by exiting itself with 128 plus the number, as a shell would
        // report them: SIGINT, number 2, gives 130.
        cases.push_back({s, 128 + s});
    }
    for (const int s : {SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGTRAP}) {
        cases.push_back({s, 1000 + s}); // a fault still ends the process its own way
    }
    // The words are listed one by one, so unlike splitWords this does not depend on the folder's
    // path being free of spaces. One output replaces an existing file and two would be new, so
    // both kinds of leftover are covered.
    const std::vector<std::string> words{
        "--preset",       "2",      "--seconds",     "3000",     "--tail",       "0", "--out",
        path("keep.wav"), "--midi", path("new.mid"), "--events", path("new.tsv")};
    for (const SignalCase& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << "signal " << c.signal << " (" << strsignal(c.signal) << ")");
        const auto before = snapshot(dir);
        EXPECT_EQ(runAndMaybeSignal(words, dir, c.signal), c.status);
        EXPECT_EQ(snapshot(dir), before) << "nothing written, nothing replaced, nothing left";
        // Only signals that lead to an ordinary exit must leave this message. After a fault, the
        // test asks just for the status and an unchanged folder.
        if (c.status < 1000) {
            EXPECT_NE(slurp("stderr").find("interrupted, no file written"), std::string::npos)
                << slurp("stderr");
        }
    }
}
