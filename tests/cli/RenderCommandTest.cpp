// wendlethorn-render as a user runs it: exact lengths, identical bytes for identical
// arguments, and status 2 with nothing written for bad input.
#include "RenderCommandFixture.h"

#include "presets/PresetFile.h"
#include "presets/PropertyList.h"
#include "sequencer/WendlethornSequencerKernel.h"
#include "support/MidiFileReader.h"
#include "wendlethorn/Version.h"

#include <cmath>
#include <fstream>

using namespace wendlethorn;

// The same arguments are run twice into different names, and all three kinds of output must match
// byte for byte, so nothing in them may depend on the file name or the time of writing.
TEST_F(RenderCommand, PresetBarsGiveExactLengthAndIdenticalBytesTwice) {
    ASSERT_EQ(run("--preset 1 --bars 8 --out " + path("a.wav") + " --midi " + path("a.mid") +
                  " --events " + path("a.tsv")),
              0)
        << slurp("stderr");
    ASSERT_EQ(run("--preset 1 --bars 8 --out " + path("b.wav") + " --midi " + path("b.mid") +
                  " --events " + path("b.tsv")),
              0);
    // A bar of four beats lasts 240 / BPM seconds. At 72 BPM eight bars are 1280000 frames, so
    // with 1024 of warm-up and 192000 of tail the file has 1473024.
    const WavInfo wav = readWav(path("a.wav"));
    // Factory preset 1 plays at 72 BPM: 1024 warm-up frames, 8 bars, a 4 s tail.
    EXPECT_EQ(wav.frames, 1024 + std::llround(8 * 240.0 * 48000 / 72) + 4 * 48000);
    EXPECT_EQ(wav.channels, 2);
    EXPECT_EQ(wav.rate, 48000);
    EXPECT_GT(wav.peak, 0.01F);
    EXPECT_LE(wav.peak, 1.0F);
    for (const char* ext : {".wav", ".mid", ".tsv"}) {
        EXPECT_EQ(slurp(std::string("a") + ext), slurp(std::string("b") + ext)) << ext;
    }
    // The exact list also shows that no temporary file stays behind.
    EXPECT_EQ(outputs(),
              (std::vector<std::string>{"a.mid", "a.tsv", "a.wav", "b.mid", "b.tsv", "b.wav"}));
    EXPECT_NE(slurp("stderr").find("notes"), std::string::npos) << "one-line summary";
}

TEST_F(RenderCommand, EventsFileAndMidiFileCarryTheSameNotes) {
    ASSERT_EQ(run("--preset \"Pluck Cascade\" --seconds 3 --tail 0.5 --block 100 --out " +
                  path("x.wav") + " --midi " + path("x.mid") + " --events " + path("x.tsv")),
              0)
        << slurp("stderr");
    // A length in seconds has no warm-up added, unlike one in bars: 144000 + 24000 = 168000
    // frames.
    EXPECT_EQ(readWav(path("x.wav")).frames, 3 * 48000 + 24000);
    std::istringstream lines(slurp("x.tsv"));
    std::int64_t time = 0, last = -1, count = 0;
    int status = 0, d1 = 0, d2 = 0;
    // Each line holds a frame, a status byte and two data bytes, in decimal. The loop ends at the
    // first line that does not parse, so the count below guards against an empty or broken file
    // passing unnoticed.
    while (lines >> time >> status >> d1 >> d2) {
        EXPECT_GE(time, last) << "in time order";
        // Note on and note off with a low nibble of 0, which is channel 1.
        EXPECT_TRUE(status == 0x90 || status == 0x80);
        // Stopping ends the sounding notes at the first frame of the tail.
        EXPECT_TRUE(time < 3 * 48000 || (time == 3 * 48000 && status == 0x80));
        last = time;
        ++count;
    }
    EXPECT_GT(count, 10);
    const std::string midi = slurp("x.mid");
    // 14 bytes of header chunk and 8 of track chunk header come before the first event, which is
    // why the tempo event is read from offset 22.
    ASSERT_GE(midi.size(), 22u);
    EXPECT_EQ(midi.substr(0, 4), "MThd");
    // The length is passed because the string would otherwise end at its first zero byte.
    EXPECT_EQ(midi.substr(8, 2), std::string("\x00\x00", 2)) << "format 0";
    // MIDI files store numbers with the high byte first: 960 ticks per quarter note are the bytes
    // 3 and 192.
    EXPECT_EQ(static_cast<unsigned char>(midi[12]) * 256 + static_cast<unsigned char>(midi[13]),
              960);
    EXPECT_EQ(midi.substr(14, 4), "MTrk");
    // 104 BPM as microseconds per quarter note in the tempo event.
    const std::string tempo = midi.substr(22, 7);
    // Byte 0 is the delta time; FF 51 03 then announces a tempo of three bytes.
    EXPECT_EQ(tempo.substr(1, 3), std::string("\xFF\x51\x03"));
    // 60000000 / 104 rounds to 576923, stored as 08 CD 9B.
    const long micros = (static_cast<unsigned char>(tempo[4]) << 16) |
                        (static_cast<unsigned char>(tempo[5]) << 8) |
                        static_cast<unsigned char>(tempo[6]);
    EXPECT_EQ(micros, std::lround(60e6 / 104));
}

// The pattern's notes leave on the channel asked for, in the events and the MIDI file; the
// synthesiser plays every channel alike, so the audio does not change.
TEST_F(RenderCommand, TheChannelPutsEveryNoteOnItAndLeavesTheAudioAsItIs) {
    // Both runs share these words, so the channel is the only setting that can make the notes or
    // the audio differ.
    const std::string common = "--preset \"Pluck Cascade\" --bars 2 --tail 0.5";
    ASSERT_EQ(run(common + " --out " + path("one.wav") + " --events " + path("one.tsv")), 0)
        << slurp("stderr");
    ASSERT_EQ(run(common + " --channel 12 --out " + path("twelve.wav") + " --events " +
                  path("twelve.tsv") + " --midi " + path("twelve.mid")),
              0)
        << slurp("stderr");
    EXPECT_EQ(slurp("one.wav"), slurp("twelve.wav"));
    std::istringstream one(slurp("one.tsv"));
    std::istringstream twelve(slurp("twelve.tsv"));
    std::int64_t t1 = 0, t12 = 0, count = 0;
    int s1 = 0, s12 = 0, a1 = 0, a12 = 0, b1 = 0, b12 = 0;
    while (one >> t1 >> s1 >> a1 >> b1) {
        // The two files are read in step, and a line missing from the second ends the test rather
        // than comparing stale values.
        ASSERT_TRUE(twelve >> t12 >> s12 >> a12 >> b12);
        EXPECT_EQ(t12, t1);
        // The low nibble of a status byte counts channels from 0, so channel 12 is 11: a note on
        // goes from 144 to 155. The OR works because the default run leaves that nibble at 0.
        EXPECT_EQ(s12, s1 | 11) << "channel 12";
        EXPECT_EQ(a12, a1);
        EXPECT_EQ(b12, b1);
        ++count;
    }
    EXPECT_GT(count, 10);
    // Only notes are checked, since meta events such as the tempo belong to no channel.
    for (const test::MidiFileEvent& e : test::readMidiFile(slurp("twelve.mid")).events) {
        if (e.kind == test::MidiFileEvent::Kind::on || e.kind == test::MidiFileEvent::Kind::off) {
            EXPECT_EQ(e.channel, 11);
        }
    }
}

// A tempo is rounded to a whole number and held between 40 and 240, without an error. The length
// of one bar reveals which tempo was used: 121 BPM gives 95207 frames after the warm-up, where an
// unrounded 120.5 would give 95602.
TEST_F(RenderCommand, TempoOverrideFollowsTheProgramsRule) {
    struct Case {
        const char* tempo;
        double applied;
    };
    for (const Case& c : {Case{"120.5", 121}, Case{"20", 40}, Case{"500", 240}}) {
        SCOPED_TRACE(c.tempo);
        ASSERT_EQ(
            run(std::string("--bars 1 --tail 0 --tempo ") + c.tempo + " --out " + path("t.wav")),
            0);
        EXPECT_EQ(readWav(path("t.wav")).frames, 1024 + std::llround(240.0 * 48000 / c.applied));
    }
}

TEST_F(RenderCommand, PresetFileIsAppliedWithItsTempo) {
    sequencer::WendlethornSequencerKernel k;
    const sequencer::NodeCoord n{0, 0};
    // One node is enough: it makes a pattern whose first event can be predicted exactly.
    k.setEnabled(true, std::span(&n, 1));
    // 90 BPM differs from the 120 of the default preset, so a tempo ignored in the file would show
    // in the length.
    presets::Entry entry{"One Note", 90.0, k.stateDictionary(), {}};
    const auto xml =
        presets::xmlPropertyList(plugin::StateValue(presets::presetFileDictionary(entry)));
    ASSERT_TRUE(xml.ok());
    // The temporary stream is closed at the end of this statement, so the whole preset is on disk
    // before the renderer starts.
    std::ofstream(dir / "one.plist") << xml.value();
    ASSERT_EQ(run("--preset " + path("one.plist") + " --bars 1 --tail 0 --events " + path("e.tsv") +
                  " --out " + path("o.wav")),
              0)
        << slurp("stderr");
    // One bar at 90 BPM is exactly 128000 frames, so integer division loses nothing here.
    EXPECT_EQ(readWav(path("o.wav")).frames, 1024 + 240 * 48000 / 90);
    // The first note starts on frame 1024, right after the warm-up: status 144 is a note on,
    // followed by key 48 and velocity 100. The line is 16 characters long with its tabs and
    // newline.
    EXPECT_EQ(slurp("e.tsv").substr(0, 16), "1024\t144\t48\t100\n");
}

TEST_F(RenderCommand, BadInputExitsWithStatusTwoAndWritesNothing) {
    // Two broken presets: the first is no property list at all, the second is well formed but has
    // no tempo.
    std::ofstream(dir / "garbage.plist") << "\x01\x02 not a property list";
    std::ofstream(dir / "notempo.plist")
        << R"(<?xml version="1.0" encoding="UTF-8"?><plist version="1.0"><dict>)"
        << "<key>name</key><string>x</string></dict></plist>";
    const std::string out = " --out " + path("bad.wav") + " --midi " + path("bad.mid");
    // Most cases ask for both a WAV and a MIDI file, so a file of either kind created before the
    // arguments were found bad would be noticed. Channels 0 and 17 lie just outside the range 1 to
    // 16.
    const std::vector<std::string> cases{
        "--preset 9999" + out,
        "--preset \"No Such Preset\"" + out,
        "--preset " + path("garbage.plist") + out,
        "--preset " + path("notempo.plist") + out,
        "--block 0" + out,
        "--block 2.5" + out,
        "--channel 0" + out,
        "--channel 17" + out,
        "--channel 1.5" + out,
        "--sample-rate abc" + out,
        "--bars 2 --seconds 2" + out,
        "--tempo -4" + out,
        "--tail" + out.substr(0, 0),
        "--frobnicate 1" + out,
        "--preset 1",
        "--out " + path("missing-folder/x.wav"),
    };
    for (const std::string& args : cases) {
        SCOPED_TRACE(args);
        EXPECT_EQ(run(args), 2);
        EXPECT_FALSE(slurp("stderr").empty()) << "a clear message";
        // The cases share one folder, so a file left by one would also fail those after it.
        EXPECT_TRUE(outputs().empty());
    }
}

// Both options succeed without --out. The list has one preset per line, as number, name and tempo
// between tabs, and the number is what --preset accepts.
TEST_F(RenderCommand, HelpAndPresetListAnswerWithoutRendering) {
    ASSERT_EQ(run("--help"), 0);
    for (const char* option :
         {"--preset", "--tempo", "--bars", "--seconds", "--tail", "--sample-rate", "--block",
          "--out", "--midi", "--events", "--list-presets"}) {
        EXPECT_NE(slurp("stdout").find(option), std::string::npos) << option;
    }
    ASSERT_EQ(run("--list-presets"), 0);
    EXPECT_EQ(slurp("stdout").substr(0, 14), "0\tDefault\t120\n");
    EXPECT_NE(slurp("stdout").find("1\tSlow Field\t72"), std::string::npos);
}

// Numbers must be plain decimals: no hexadecimal, exponent, plus sign, blanks or bare point,
// though the C library's own number parsing would take several of these. The message must quote
// the value as typed.
TEST_F(RenderCommand, OptionsAreReadStrictlyAndNamedInTheMessage) {
    const std::string out = " --out " + path("x.wav");
    struct OptionCase {
        std::vector<std::string> words; // passed as they are, blanks included
        std::string says;
    };
    const std::vector<OptionCase> cases{
        {{"--tempo", "0x10"}, "--tempo needs a positive number of beats per minute, not \"0x10\""},
        {{"--tempo", " 120"}, "not \" 120\""},
        {{"--tempo", "120 "}, "not \"120 \""},
        {{"--tempo", "1e2"}, "not \"1e2\""},
        {{"--tempo", "+120"}, "not \"+120\""},
        {{"--tempo", "inf"}, "not \"inf\""},
        {{"--tempo", "nan"}, "not \"nan\""},
        {{"--tempo", "120."}, "not \"120.\""},
        {{"--tempo", ".5"}, "not \".5\""},
        {{"--tempo", "120,5"}, "not \"120,5\""},
        {{"--bars", "0x2"}, "--bars needs a number from 0 to 100000, not \"0x2\""},
        {{"--tail", " 1"}, "--tail needs a number of seconds from 0 to 3600, not \" 1\""},
        {{"--sample-rate", "4.8e4"}, "not \"4.8e4\""},
        {{"--block", "0x100"}, "not \"0x100\""},
        {{"--tempo", "100", "--tempo", "120"}, "--tempo is given more than once"},
        {{"--out", path("y.wav")}, "--out is given more than once"},
        {{"--quiet", "-q"}, "--quiet is given more than once"},
        {{"--preset", "1", "--preset", "2"}, "--preset is given more than once"},
        {{"--frobnicate"}, "unknown option --frobnicate"},
        {{"--frobnicate", "1"}, "unknown option --frobnicate"},
        {{"-x"}, "unknown option -x"},
        {{"--tail"}, "--tail needs a value"},
    };
    for (const OptionCase& c : cases) {
        std::vector<std::string> words{"--preset", "1", "--seconds", "1", "--out", path("x.wav")};
        // The base words already hold a --preset, which would be a repeat by itself. It is taken
        // out here so that the case's own two are what is tested; the --out case relies on the
        // base one instead.
        if (c.words.front() == "--preset") {
            words.erase(words.begin(), words.begin() + 2);
        }
        // The case's words go last, so that an option without a value is the last word.
        words.insert(words.end(), c.words.begin(), c.words.end());
        std::string args;
        for (const std::string& w : words) {
            // Single quotes carry blanks through the shell, so " 120" arrives with its leading
            // blank. A word must not contain a single quote itself.
            args += " '" + w + "'";
        }
        SCOPED_TRACE(args);
        EXPECT_EQ(run(args), 2);
        const std::string message = slurp("stderr");
        // rfind from position 0 can match only at the start, so this tests for a prefix.
        EXPECT_EQ(message.rfind("wendlethorn-render: ", 0), 0U) << message;
        // The added newline makes the expected text end its line, so extra words after it would
        // fail.
        EXPECT_NE(message.find(c.says + "\n"), std::string::npos) << message;
        EXPECT_TRUE(outputs().empty());
    }
    // What the strict reading still takes.
    for (const char* tempo : {"120", "120.0", "099.50", "-0"}) {
        SCOPED_TRACE(tempo);
        const int status = run(std::string("--bars 1 --tail 0 --tempo ") + tempo + out);
        // "-0" is the exception in this list: it is not a positive tempo and ends with status 2.
        // Turning tempo into a std::string compares the text, not the pointers.
        EXPECT_EQ(status, std::string(tempo) == "-0" ? 2 : 0) << slurp("stderr");
    }
}

TEST_F(RenderCommand, VersionIsTheProjectsVersion) {
    ASSERT_EQ(run("--version"), 0);
    EXPECT_EQ(slurp("stdout"), std::string("wendlethorn-render ") + kVersionString + "\n");
    EXPECT_TRUE(outputs().empty());
    ASSERT_EQ(run("--help"), 0);
    EXPECT_NE(slurp("stdout").find("--version"), std::string::npos);
}

// A full disk, made for the test: a 256 KiB memory file system mounted in a private mount
// namespace, where the renderer writes a 10-second WAV (3.8 MB).
TEST_F(RenderCommand, AFullDiskSaysNoSpaceLeftOnDeviceAndLeavesNothing) {
    const fs::path small = dir / "small";
    fs::create_directory(small);
    const std::string s = small.string();
    // The results are written to the test's folder, outside the small mount, because that mount
    // disappears with the namespace. Status 99 marks a refused mount. The backslash before $?
    // keeps the outer shell from expanding it, so the inner one records the renderer's status.
    const std::string script =
        "mount -t tmpfs -o size=256k tmpfs '" + s + "' || exit 99; echo kept > '" + s +
        "/keep.wav'; " + std::string(WENDLETHORN_RENDER_BINARY) +
        " --preset 1 --seconds 10 --tail 0 --out '" + s + "/keep.wav' --midi '" + s +
        "/x.mid' 2> '" + path("render-stderr") + "'; echo \\$? > '" + path("status") +
        "'; ls -A '" + s + "' > '" + path("left") + "'; cat '" + s + "/keep.wav' > '" +
        path("kept") + "'";
    const int status = std::system(("unshare -rm sh -c \"" + script + "\" 2>/dev/null").c_str());
    // The status file is missing when unshare itself failed and the script never ran. Such a
    // system skips the test instead of failing it.
    if (!WIFEXITED(status) || WEXITSTATUS(status) == 99 || !fs::exists(dir / "status")) {
        GTEST_SKIP() << "no private mount namespace here (unshare -rm refused)";
    }
    // A failed write ends with 1, apart from the 2 used for bad arguments.
    EXPECT_EQ(slurp("status"), "1\n");
    EXPECT_NE(slurp("render-stderr").find("failed: No space left on device\n"), std::string::npos)
        << slurp("render-stderr");
    // ls -A lists hidden names too, so a temporary file starting with a dot would appear, as would
    // x.mid.
    EXPECT_EQ(slurp("left"), "keep.wav\n") << "no partial file left on the full disk";
    EXPECT_EQ(slurp("kept"), "kept\n") << "the earlier file is untouched";
}
