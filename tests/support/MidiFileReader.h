// A strict reader of standard MIDI files for tests, and the checks a DAW relies on.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace wendlethorn::test {

// Turns the bytes of a MIDI file into one flat event list, then prints that list or checks its
// notes. readMidiFile stops at the first malformed spot and returns what it has read so far with
// the error set. noteFault passes such an error on before it looks at a note, while midiFileLines
// prints whatever events are there without looking at the error. Ticks are absolute but start
// again from 0 in each track.
struct MidiFileEvent {
    enum class Kind { tempo, on, off, other, end };
    Kind kind = Kind::other;
    std::int64_t tick = 0;
    int channel = 0;
    int data1 = 0; // pitch; microseconds per quarter for tempo; status for other
    int data2 = 0; // velocity
};

struct MidiFileContents {
    int format = -1;
    int tracks = 0;
    int division = 0;
    std::vector<MidiFileEvent> events; // all tracks, in file order
    std::string error;                 // empty when the file is well formed
};

// Reads the bytes of a file; a malformed file gives a non-empty error.
[[nodiscard]] inline MidiFileContents readMidiFile(const std::string& bytes) {
    MidiFileContents c;
    // Goes through unsigned char because plain char may be signed, and 0xFF would then widen to a
    // huge number instead of 255.
    const auto u8 = [&](std::size_t i) {
        return static_cast<unsigned>(static_cast<unsigned char>(bytes[i]));
    };
    // Reads n bytes, most significant first, without a bounds check: each caller makes sure
    // beforehand that the bytes exist.
    const auto be = [&](std::size_t i, int n) {
        std::uint32_t v = 0;
        for (int k = 0; k < n; ++k) {
            v = (v << 8) | u8(i + static_cast<std::size_t>(k));
        }
        return v;
    };
    // The size test has to come first, since it keeps the length read at offset 4 inside the
    // string.
    if (bytes.size() < 14 || bytes.compare(0, 4, "MThd") != 0 || be(4, 4) != 6) {
        c.error = "no six-byte MThd header";
        return c;
    }
    c.format = static_cast<int>(be(8, 2));
    c.tracks = static_cast<int>(be(10, 2));
    c.division = static_cast<int>(be(12, 2));
    std::size_t i = 14;
    int found = 0;
    while (i < bytes.size()) {
        if (i + 8 > bytes.size()) {
            c.error = "truncated chunk header";
            return c;
        }
        const std::size_t size = be(i + 4, 4);
        const bool track = bytes.compare(i, 4, "MTrk") == 0;
        std::size_t p = i + 8;
        const std::size_t endOfChunk = p + size;
        if (endOfChunk > bytes.size()) {
            c.error = "chunk runs past the end of the file";
            return c;
        }
        // Moves on to the next chunk before this one is parsed; the track is read through p alone.
        // Chunks of another type are skipped and not counted as tracks.
        i = endOfChunk;
        if (!track) {
            continue;
        }
        ++found;
        std::int64_t tick = 0;
        // The status byte that later events may leave out; 0 means there is none. It is declared
        // per track, so it cannot carry over from one to the next.
        unsigned running = 0;
        bool ended = false;
        // Reads a variable-length number, seven bits per byte, with the high bit meaning that more
        // follow: 0x81 0x48 gives 1 * 128 + 72 = 200. Fails if the chunk ends first or the fourth
        // byte still asks for another.
        const auto varLength = [&](std::uint32_t& v) {
            v = 0;
            for (int k = 0; k < 4; ++k) {
                if (p >= endOfChunk) {
                    return false;
                }
                const unsigned b = u8(p++);
                v = (v << 7) | (b & 0x7F);
                if (b < 0x80) {
                    return true;
                }
            }
            return false;
        };
        while (p < endOfChunk) {
            std::uint32_t delta = 0;
            // ended is tested first, so bytes after the end-of-track event are refused without
            // being read. The last test catches a delta time with no event behind it.
            if (ended || !varLength(delta) || p >= endOfChunk) {
                c.error = ended ? "events after the end of the track" : "bad delta time";
                return c;
            }
            tick += delta;
            unsigned status = u8(p);
            if (status == 0xFF) {
                if (p + 1 >= endOfChunk) {
                    c.error = "meta event without a type";
                    return c;
                }
                const unsigned type = u8(p + 1);
                p += 2;
                std::uint32_t length = 0;
                if (!varLength(length) || p + length > endOfChunk) {
                    c.error = "bad meta event";
                    return c;
                }
                // The three bytes are microseconds per quarter note: 07 A1 20 is 500000, or 120
                // BPM. They are read before p steps over the data. Meta events other than tempo
                // and end of track add nothing to the list.
                if (type == 0x51 && length == 3) {
                    c.events.push_back(
                        {MidiFileEvent::Kind::tempo, tick, 0, static_cast<int>(be(p, 3)), 0});
                } else if (type == 0x2F) {
                    c.events.push_back({MidiFileEvent::Kind::end, tick, 0, 0, 0});
                    ended = true;
                }
                p += length;
                // A meta event cancels the running status, so the next channel message must bring
                // its own status byte.
                running = 0;
                continue;
            }
            if (status >= 0xF0) {
                c.error = "system exclusive or system message";
                return c;
            }
            // A byte with the high bit set is a new status and is consumed; otherwise p stays put,
            // because the byte is already the first data byte of a message under the running
            // status.
            if ((status & 0x80) != 0) {
                running = status;
                ++p;
            } else if (running == 0) {
                c.error = "data byte without a running status";
                return c;
            }
            status = running;
            // Program change (0xC0) and channel pressure (0xD0) carry one data byte, the other
            // channel messages two.
            const int count = ((status & 0xF0) == 0xC0 || (status & 0xF0) == 0xD0) ? 1 : 2;
            if (p + static_cast<std::size_t>(count) > endOfChunk) {
                c.error = "message runs past the end of the track";
                return c;
            }
            const int d1 = static_cast<int>(u8(p));
            const int d2 = count == 2 ? static_cast<int>(u8(p + 1)) : 0;
            if (d1 > 127 || d2 > 127) {
                c.error = "data byte above 127";
                return c;
            }
            p += static_cast<std::size_t>(count);
            const unsigned kind = status & 0xF0;
            const int channel = static_cast<int>(status & 0x0F);
            // A note-on with velocity 0 counts as a note-off, so it falls through to the next
            // branch.
            if (kind == 0x90 && d2 > 0) {
                c.events.push_back({MidiFileEvent::Kind::on, tick, channel, d1, d2});
            } else if (kind == 0x80 || kind == 0x90) {
                c.events.push_back({MidiFileEvent::Kind::off, tick, channel, d1, d2});
            } else {
                // Keeps the whole status byte, channel included, and drops the data: a controller
                // message on channel 2 has data1 0xB2 = 178.
                c.events.push_back(
                    {MidiFileEvent::Kind::other, tick, channel, static_cast<int>(status), 0});
            }
        }
        if (!ended) {
            c.error = "track without an end-of-track event";
            return c;
        }
    }
    // Compared only after the last chunk, so the events of all the tracks are in the list even
    // when this error is set.
    if (found != c.tracks) {
        c.error = "the header's track count is wrong";
    }
    return c;
}

// The events as lines "on TICK CHANNEL PITCH VELOCITY", "off ...", "tempo TICK MICROS",
// "other TICK STATUS", "end TICK": the form tests/cli/read_midi.py prints.
[[nodiscard]] inline std::vector<std::string> midiFileLines(const MidiFileContents& c) {
    std::vector<std::string> lines;
    for (const MidiFileEvent& e : c.events) {
        const std::string t = std::to_string(e.tick);
        switch (e.kind) {
        case MidiFileEvent::Kind::tempo:
            lines.push_back("tempo " + t + " " + std::to_string(e.data1));
            break;
        case MidiFileEvent::Kind::on:
        case MidiFileEvent::Kind::off:
            lines.push_back((e.kind == MidiFileEvent::Kind::on ? "on " : "off ") + t + " " +
                            std::to_string(e.channel) + " " + std::to_string(e.data1) + " " +
                            std::to_string(e.data2));
            break;
        case MidiFileEvent::Kind::other:
            lines.push_back("other " + t + " " + std::to_string(e.data1));
            break;
        case MidiFileEvent::Kind::end:
            lines.push_back("end " + t);
            break;
        }
    }
    return lines;
}

// What a DAW needs of the notes: every note-on has exactly one later note-off of the same
// channel and pitch before that pitch sounds again, no note lasts less than a tick, and the
// end of the track comes last, on a bar line of barTicks. Returns the first fault, or nothing.
[[nodiscard]] inline std::optional<std::string> noteFault(const MidiFileContents& c,
                                                          std::int64_t barTicks) {
    if (!c.error.empty()) {
        return c.error;
    }
    // One slot per channel and pitch, holding the tick of its note-on. Silence is -1, because 0 is
    // a valid starting tick.
    std::vector<std::int64_t> soundingSince(16 * 128, -1);
    for (std::size_t i = 0; i < c.events.size(); ++i) {
        const MidiFileEvent& e = c.events[i];
        // Channel 9, pitch 36 gives 9 * 128 + 36 = 1188. For a tempo event data1 is far beyond a
        // pitch, so the key may index the table only in the on and off branches.
        const std::size_t key = static_cast<std::size_t>(e.channel * 128 + e.data1);
        const std::string at =
            " at tick " + std::to_string(e.tick) + ", pitch " + std::to_string(e.data1);
        if (e.kind == MidiFileEvent::Kind::on) {
            if (soundingSince[key] >= 0) {
                return "a second note-on before the note-off" + at;
            }
            soundingSince[key] = e.tick;
        } else if (e.kind == MidiFileEvent::Kind::off) {
            if (soundingSince[key] < 0) {
                return "a note-off without its note-on" + at;
            }
            if (e.tick - soundingSince[key] < 1) {
                return "a note shorter than one tick" + at;
            }
            soundingSince[key] = -1;
        } else if (e.kind == MidiFileEvent::Kind::end) {
            // The list holds the tracks one after another, so a second track makes the first one's
            // end event a fault here.
            if (i + 1 != c.events.size()) {
                return std::string("events after the end of the track");
            }
            // barTicks must not be 0. With bars of 1920 ticks an end at 3840 passes and one at
            // 3841 does not.
            if (e.tick % barTicks != 0) {
                return "the track ends off the bar line, at tick " + std::to_string(e.tick);
            }
        }
    }
    for (std::size_t key = 0; key < soundingSince.size(); ++key) {
        if (soundingSince[key] >= 0) {
            // Undoes the key: 1188 % 128 gives pitch 36 again.
            return "a note-on without a note-off, pitch " + std::to_string(key % 128);
        }
    }
    return std::nullopt;
}

} // namespace wendlethorn::test
