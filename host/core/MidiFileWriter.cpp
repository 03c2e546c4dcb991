// Standard MIDI file writing: events become paired notes on a tick grid, then bytes.
#include "host/core/MidiFileWriter.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <vector>

namespace wendlethorn::host {

namespace {

// Turns channel messages into the bytes of a one-track MIDI file. Sample times are first converted
// to ticks, and both entry points then share one path: messages are paired into notes with a start
// and an end, the notes are split into on and off events, sorted together with the other messages,
// and written with the tick distance from the event before. The track is built in its own string
// because its byte count has to stand in front of it. Numbers of fixed size go out high byte
// first.
void put32(std::string& out, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) {
        out.push_back(static_cast<char>((v >> shift) & 0xFF));
    }
}

// Seven bits per byte, high group first, with the top bit set on every byte but the last. The
// groups come out of v low end first, so they are collected and then written backwards: 200 gives
// 0x48, then 0x81, and is written as 81 48. Zero still writes one byte.
void putVariableLength(std::string& out, std::uint64_t v) {
    v = std::min<std::uint64_t>(v, 0x0FFFFFFF); // the largest delta a file can hold
    std::array<char, 4> bytes{};
    std::size_t n = 0;
    bytes[n++] = static_cast<char>(v & 0x7F);
    while ((v >>= 7) != 0) {
        bytes[n++] = static_cast<char>((v & 0x7F) | 0x80);
    }
    while (n > 0) {
        out.push_back(bytes[--n]);
    }
}

constexpr std::uint8_t kNoteOff = 0x80;
constexpr std::uint8_t kNoteOn = 0x90;
constexpr std::size_t kKeys = 16 * 128; // channel x pitch

// A note being paired. An end of -1 means that no note-off has come yet; start + 1 is the earliest
// end it can get.
struct Note {
    std::uint8_t channel = 0;
    std::uint8_t pitch = 0;
    std::uint8_t velocity = 0;
    std::uint8_t releaseVelocity = 0;
    std::int64_t start = 0;
    std::int64_t end = -1;
};

// One message of the finished track. order: 0 note-off, 1 other message, 2 note-on.
struct TrackEvent {
    std::int64_t tick = 0;
    int order = 0;
    // Unique within the track, so the sort has no ties and equal ticks keep a fixed order.
    std::size_t serial = 0;
    std::uint8_t status = 0;
    std::uint8_t data1 = 0;
    std::uint8_t data2 = 0;
};

// Program change and channel pressure carry one data byte, the other channel messages two.
bool hasTwoDataBytes(std::uint8_t status) {
    const std::uint8_t kind = status & 0xF0;
    return kind != 0xC0 && kind != 0xD0;
}

} // namespace

std::string standardMidiFile(std::span<const TimedMidi> events, const MidiFileTiming& timing) {
    // At 120 beats per minute and 48000 Hz this is 960 * 120 / (60 * 48000) = 0.04, so 24000
    // samples make 960 ticks, one quarter note.
    const double ticksPerSample = kMidiTicksPerQuarter * timing.tempo / (60.0 * timing.sampleRate);
    const auto tickOf = [&](std::int64_t sampleTime) {
        const double ticks =
            static_cast<double>(sampleTime - timing.originSampleTime) * ticksPerSample;
        // Written as a negated test so that NaN also lands here. The result may be negative with
        // an offset; the tick version raises event ticks to 0.
        if (!(ticks > 0.0)) {
            return -timing.tickOffset;
        }
        // The cap keeps llround within the range of a 64-bit integer. The offset comes off after
        // rounding, so a later part of a span stays on the same grid.
        return static_cast<std::int64_t>(std::llround(std::min(ticks, 9.0e15))) - timing.tickOffset;
    };
    std::vector<TickedMidi> ticked;
    ticked.reserve(events.size());
    for (const TimedMidi& e : events) {
        ticked.push_back({tickOf(e.sampleTime), e.status, e.data1, e.data2});
    }
    const std::array<MidiTempoChange, 1> tempo{{{0, timing.tempo}}};
    return standardMidiFileOfTicks(
        ticked, tempo,
        timing.endSampleTime ? std::optional(tickOf(*timing.endSampleTime)) : std::nullopt);
}

std::string standardMidiFileOfTicks(std::span<const TickedMidi> events,
                                    std::span<const MidiTempoChange> tempos,
                                    std::optional<std::int64_t> end) {
    const bool hasEnd = end.has_value();
    const std::int64_t endTick = end.value_or(0);

    std::vector<Note> notes;
    std::vector<TrackEvent> others;
    // Indices rather than pointers, because notes may move its elements when it grows.
    std::array<std::ptrdiff_t, kKeys> sounding{}; // index into notes, -1 for none
    std::array<std::ptrdiff_t, kKeys> latest{};   // the key's most recent note, -1 for none
    // Zero is a valid index into notes, so the zeroed arrays must be filled with -1 before use.
    sounding.fill(-1);
    latest.fill(-1);
    std::int64_t lastTick = 0;
    for (const TickedMidi& e : events) {
        if (e.status < 0x80 || e.status >= 0xF0) {
            continue; // not a channel message
        }
        const std::int64_t tick = std::max<std::int64_t>(e.tick, 0);
        const std::uint8_t kind = e.status & 0xF0;
        const std::uint8_t channel = e.status & 0x0F;
        const std::uint8_t pitch = e.data1 & 0x7F;
        // Channel 1 (counted from 0) and pitch 60 give 1 * 128 + 60 = 188.
        const std::size_t key = channel * 128U + pitch;
        const bool on = kind == kNoteOn && (e.data2 & 0x7F) > 0;
        const bool off = kind == kNoteOff || (kind == kNoteOn && (e.data2 & 0x7F) == 0);
        if (on) {
            // A note already sounding on this key stays open here and is closed at the end of the
            // span below.
            if (hasEnd && tick >= endTick) {
                continue;
            }
            if (sounding[key] >= 0) {
                Note& earlier = notes[static_cast<std::size_t>(sounding[key])];
                if (earlier.start == tick) {
                    continue; // the same note struck twice in one tick
                }
                earlier.end = tick;
                sounding[key] = -1;
            } else if (latest[key] >= 0 &&
                       notes[static_cast<std::size_t>(latest[key])].end > tick) {
                // The previous note was lengthened to one tick and started at this tick.
                sounding[key] = latest[key];
                // Reopening the note avoids an overlapping second one: on and off at tick 10 gave
                // it the end 11, and the next note-off replaces that end.
                lastTick = std::max(lastTick, tick);
                continue;
            }
            sounding[key] = static_cast<std::ptrdiff_t>(notes.size());
            latest[key] = sounding[key];
            notes.push_back({channel, pitch, static_cast<std::uint8_t>(e.data2 & 0x7F), 0, tick});
        } else if (off) {
            if (sounding[key] < 0) {
                continue;
            }
            Note& n = notes[static_cast<std::size_t>(sounding[key])];
            // Without the extra tick, a note of no length would have its note-off sorted before
            // its own note-on.
            n.end = std::max(tick, n.start + 1);
            n.releaseVelocity = kind == kNoteOff ? (e.data2 & 0x7F) : 0;
            sounding[key] = -1;
        } else {
            // A message exactly on the end tick is kept, unlike a note-on, since it needs no
            // length.
            if (hasEnd && tick > endTick) {
                continue;
            }
            others.push_back({tick, 1, others.size(), e.status, static_cast<std::uint8_t>(pitch),
                              static_cast<std::uint8_t>(e.data2 & 0x7F)});
        }
        lastTick = std::max(lastTick, tick);
    }

    const std::int64_t closing = hasEnd ? endTick : lastTick;
    std::vector<TrackEvent> track;
    track.reserve(notes.size() * 2 + others.size());
    std::size_t serial = others.size();
    for (Note& n : notes) {
        // Also cuts notes whose note-off came after the span. Without a given end, a note struck
        // at the last tick still gets its one tick.
        if (n.end < 0 || (hasEnd && n.end > endTick)) {
            n.end = std::max(closing, n.start + 1); // sounding at the end of the span
        }
        track.push_back({n.start, 2, serial++, static_cast<std::uint8_t>(kNoteOn | n.channel),
                         n.pitch, n.velocity});
        track.push_back({n.end, 0, serial++, static_cast<std::uint8_t>(kNoteOff | n.channel),
                         n.pitch, n.releaseVelocity});
    }
    track.insert(track.end(), others.begin(), others.end());
    // Note-offs go first within a tick so that a repeated pitch is released before it is struck
    // again.
    std::sort(track.begin(), track.end(), [](const TrackEvent& a, const TrackEvent& b) {
        if (a.tick != b.tick) {
            return a.tick < b.tick;
        }
        if (a.order != b.order) {
            return a.order < b.order;
        }
        return a.serial < b.serial;
    });

    std::string bytes;
    std::int64_t at = 0;
    std::size_t nextTempo = 0;
    // The tempo events due at or before tick, each as a meta event.
    const auto putTemposUpTo = [&](std::int64_t tick) {
        for (; nextTempo < tempos.size() && tempos[nextTempo].tick <= tick; ++nextTempo) {
            const MidiTempoChange& change = tempos[nextTempo];
            // Never earlier than what is already written, so the distance cannot become negative.
            const std::int64_t changeTick = std::max(change.tick, at);
            // The file stores microseconds per quarter note in three bytes, hence the limits: 120
            // beats per minute give 500000, written as 07 A1 20.
            const auto microsPerQuarter = static_cast<std::uint32_t>(
                std::clamp(std::round(60'000'000.0 / change.tempo), 1.0, 16777215.0));
            putVariableLength(bytes, static_cast<std::uint64_t>(changeTick - at));
            at = changeTick;
            bytes += "\xFF\x51\x03";
            bytes.push_back(static_cast<char>((microsPerQuarter >> 16) & 0xFF));
            bytes.push_back(static_cast<char>((microsPerQuarter >> 8) & 0xFF));
            bytes.push_back(static_cast<char>(microsPerQuarter & 0xFF));
        }
    };
    putTemposUpTo(0);

    for (const TrackEvent& e : track) {
        putTemposUpTo(e.tick);
        putVariableLength(bytes, static_cast<std::uint64_t>(e.tick - at));
        at = e.tick;
        bytes.push_back(static_cast<char>(e.status));
        bytes.push_back(static_cast<char>(e.data1));
        if (hasTwoDataBytes(e.status)) {
            bytes.push_back(static_cast<char>(e.data2));
        }
    }
    // Tempo changes after the last message are still written, and can move the end of the track.
    putTemposUpTo(std::numeric_limits<std::int64_t>::max());
    const std::int64_t last = std::max(at, endTick);
    // Rounds up to a whole bar: 5000 becomes 7680, while 3840 stays 3840.
    const std::int64_t trackEnd =
        (last + kMidiTicksPerBar - 1) / kMidiTicksPerBar * kMidiTicksPerBar;
    putVariableLength(bytes, static_cast<std::uint64_t>(trackEnd - at));
    // The explicit length keeps the final zero byte, where a plain literal would stop.
    bytes += std::string("\xFF\x2F\x00", 3);

    std::string file = "MThd";
    put32(file, 6);
    file += std::string("\x00\x00\x00\x01", 4); // format 0, one track
    // 960 is written as 03 C0.
    file.push_back(static_cast<char>(kMidiTicksPerQuarter >> 8));
    file.push_back(static_cast<char>(kMidiTicksPerQuarter & 0xFF));
    file += "MTrk";
    put32(file, static_cast<std::uint32_t>(bytes.size()));
    file += bytes;
    return file;
}

} // namespace wendlethorn::host
