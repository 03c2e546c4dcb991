// The MIDI file writer: event streams in, notes on the tick grid out, as a DAW reads them.
#include "host/core/MidiFileWriter.h"

#include "support/MidiFileReader.h"

#include <gtest/gtest.h>

#include <vector>

using namespace wendlethorn;
using namespace wendlethorn::host;

namespace {

// 120 BPM at 48000 Hz: 25 samples per tick, 96000 per bar.
constexpr std::int64_t kTick = 25;

// The extra argument is in samples, not ticks: on(0, 60, 80, 3) sits at sample 3, still inside
// tick 0, because a tick spans 25 samples.
TimedMidi on(std::int64_t tick, int pitch, int velocity = 100, std::int64_t extra = 0) {
    return {tick * kTick + extra, 0x90, static_cast<std::uint8_t>(pitch),
            static_cast<std::uint8_t>(velocity)};
}
// Sends a true note-off (0x80). The other form, a note-on with velocity 0, is written out by hand
// in the case that needs it.
TimedMidi off(std::int64_t tick, int pitch, std::int64_t extra = 0) {
    return {tick * kTick + extra, 0x80, static_cast<std::uint8_t>(pitch), 0};
}

// Writes the events at 120 BPM and 48000 Hz, reads the bytes back and returns the file as text
// lines, so the cases compare what a reader sees rather than raw bytes. Both endSample and origin
// are in samples.
std::vector<std::string> linesOf(const std::vector<TimedMidi>& events,
                                 std::optional<std::int64_t> endSample = std::nullopt,
                                 std::int64_t origin = 0) {
    const MidiFileTiming timing{120.0, 48000.0, origin, endSample};
    const auto file = test::readMidiFile(standardMidiFile(events, timing));
    EXPECT_EQ(file.error, "");
    EXPECT_EQ(test::noteFault(file, kMidiTicksPerBar), std::nullopt);
    auto lines = test::midiFileLines(file);
    // 60,000,000 microseconds / 120 beats gives 500000 per quarter note. The line is the same for
    // every caller, so it is checked once here and removed from the result.
    EXPECT_EQ(lines.front(), "tempo 0 500000");
    lines.erase(lines.begin());
    return lines;
}

} // namespace

TEST(MidiFileWriter, EventStreamsBecomePairedNotesOnWholeBars) {
    // The end is a sample position; without one, the last event decides where the track ends. The
    // lines leave out the tempo.
    struct Case {
        const char* name;
        std::vector<TimedMidi> events;
        std::optional<std::int64_t> end;
        std::vector<std::string> lines;
    };
    // Note lines read tick, channel, pitch, velocity; "other" lines give the tick and the status
    // byte in decimal, so 0xB0 shows as 176. A bar is 96000 / 25 = 3840 ticks, and ends round up
    // to it: a last event at 3841 gives 7680, as does a span of 5000. An event exactly at the
    // span's end is left out, as the note at 7680 shows.
    const std::vector<Case> cases{
        {"a note", {on(0, 60), off(480, 60)}, {}, {"on 0 0 60 100", "off 480 0 60 0", "end 3840"}},
        {"retrigger ends the sounding note first",
         {on(0, 60), on(240, 60, 90), off(480, 60)},
         {},
         {"on 0 0 60 100", "off 240 0 60 0", "on 240 0 60 90", "off 480 0 60 0", "end 3840"}},
        {"two note-ons of a pitch in one tick are one note",
         {on(0, 60), on(0, 60, 80, 3), off(480, 60)},
         {},
         {"on 0 0 60 100", "off 480 0 60 0", "end 3840"}},
        {"a note under a tick lasts a tick",
         {on(100, 60), off(100, 60, 1)},
         {},
         {"on 100 0 60 100", "off 101 0 60 0", "end 3840"}},
        {"struck again in the tick it was lengthened into",
         {on(100, 60), off(100, 60, 1), on(100, 60, 90, 2), off(300, 60)},
         {},
         {"on 100 0 60 100", "off 300 0 60 0", "end 3840"}},
        {"note-off without a note-on is left out",
         {off(10, 61), on(20, 62), TimedMidi{30 * kTick, 0x90, 62, 0}},
         {},
         {"on 20 0 62 100", "off 30 0 62 0", "end 3840"}},
        {"off before on at one tick, whatever the order sent",
         {on(0, 60), on(480, 62), off(480, 60), off(960, 62)},
         {},
         {"on 0 0 60 100", "off 480 0 60 0", "on 480 0 62 100", "off 960 0 62 0", "end 3840"}},
        {"the track ends on the bar line after the last event",
         {on(3800, 60), off(3841, 60)},
         {},
         {"on 3800 0 60 100", "off 3841 0 60 0", "end 7680"}},
        {"a span of whole bars ends on its last bar line",
         {on(0, 60), off(100, 60), on(7680, 64), off(7680, 64, 1)},
         7680 * kTick,
         {"on 0 0 60 100", "off 100 0 60 0", "end 7680"}},
        {"a note still sounding ends at the end of the span",
         {on(0, 60)},
         5000 * kTick,
         {"on 0 0 60 100", "off 5000 0 60 0", "end 7680"}},
        {"no events and no span", {}, {}, {"end 0"}},
        {"a silent span of two bars", {}, 7680 * kTick, {"end 7680"}},
        {"other channel messages keep their ticks",
         {on(0, 60), TimedMidi{10 * kTick, 0xB0, 123, 0}, TimedMidi{20 * kTick, 0xC1, 5, 0},
          off(30, 60)},
         {},
         {"on 0 0 60 100", "other 10 176", "other 20 193", "off 30 0 60 0", "end 3840"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(linesOf(c.events, c.end), c.lines);
    }
}

// 1024 is no multiple of 25, so the first check yields ticks 0 and 480 only if the origin is
// subtracted before samples become ticks. In the second, the note-off lands at (12000 - 500) / 25
// = 460, while the note-on at -500 is held at 0.
TEST(MidiFileWriter, TimeIsMeasuredFromTheOrigin) {
    // The warm-up before the first step is not part of the music.
    EXPECT_EQ(linesOf({on(0, 60, 100, 1024), off(480, 60, 1024)}, {}, 1024),
              (std::vector<std::string>{"on 0 0 60 100", "off 480 0 60 0", "end 3840"}));
    // Events before the origin sit at tick 0.
    EXPECT_EQ(linesOf({on(0, 60), off(480, 60)}, {}, 500),
              (std::vector<std::string>{"on 0 0 60 100", "off 460 0 60 0", "end 3840"}));
}

TEST(MidiFileWriter, HeaderAndTempoAreThoseOfAFormatZeroFile) {
    const std::string bytes = standardMidiFile({}, MidiFileTiming{104.0, 44100.0, 0, {}});
    ASSERT_GE(bytes.size(), 14u);
    // The explicit length of 14 keeps the zero bytes, which would otherwise end the literal after
    // "MThd". The last two bytes, 0x03C0, are 960 ticks per quarter note, a quarter of the
    // 3840-tick bar.
    EXPECT_EQ(bytes.substr(0, 14), std::string("MThd\0\0\0\6\0\0\0\1\x03\xC0", 14));
    const auto file = test::readMidiFile(bytes);
    EXPECT_EQ(test::midiFileLines(file),
              (std::vector<std::string>{"tempo 0 576923", "end 0"})); // 60e6 / 104
}
