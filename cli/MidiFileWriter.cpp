// Standard MIDI file writing.
#include "cli/MidiFileWriter.h"

#include <algorithm>
#include <cmath>

namespace wendlethorn::cli {

namespace {

// Used for the header and for the tick conversion, which must agree. It must stay below 32768: the
// top bit of the header's division field selects another time format.
constexpr int kTicksPerQuarter = 960;

void put32(std::string& out, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<char>((v >> shift) & 0xFF));
}

// Seven bits a byte, high group first, the top bit set on all but the last. 960 gives 0x40, then
// 0x87, written out reversed as 87 40. The 28-bit limit keeps the result within the four bytes of
// the buffer.
void putVariableLength(std::string& out, std::uint64_t v) {
    v = std::min<std::uint64_t>(v, 0x0FFFFFFF); // the largest delta a file can hold
    char bytes[4];
    int n = 0;
    bytes[n++] = static_cast<char>(v & 0x7F);
    while ((v >>= 7) != 0)
        bytes[n++] = static_cast<char>((v & 0x7F) | 0x80);
    while (n > 0)
        out.push_back(bytes[--n]);
}

} // namespace

std::string standardMidiFile(std::span<const TimedMidi> events, double tempo, double sampleRate) {
    std::string track;
    // The tempo event has three bytes for this value, hence the upper bound. 120 BPM gives 500000,
    // stored as 07 A1 20.
    const auto microsPerQuarter =
        static_cast<std::uint32_t>(std::clamp(std::round(60'000'000.0 / tempo), 1.0, 16777215.0));
    putVariableLength(track, 0);
    track += "\xFF\x51\x03";
    track.push_back(static_cast<char>((microsPerQuarter >> 16) & 0xFF));
    track.push_back(static_cast<char>((microsPerQuarter >> 8) & 0xFF));
    track.push_back(static_cast<char>(microsPerQuarter & 0xFF));

    const double ticksPerSample = kTicksPerQuarter * tempo / (60.0 * sampleRate);
    std::int64_t lastTick = 0;
    for (const TimedMidi& e : events) {
        // Rounds the absolute time and then takes the difference, so rounding errors do not add
        // up. At 120 BPM and 48000 Hz a tick is 25 samples, and sample 24000 falls on tick 960.
        // The max keeps a delta from going negative.
        const auto tick =
            std::max<std::int64_t>(static_cast<std::int64_t>(std::llround(
                                       static_cast<double>(e.sampleTime) * ticksPerSample)),
                                   lastTick);
        putVariableLength(track, static_cast<std::uint64_t>(tick - lastTick));
        lastTick = tick;
        track.push_back(static_cast<char>(e.status));
        track.push_back(static_cast<char>(e.data1 & 0x7F));
        track.push_back(static_cast<char>(e.data2 & 0x7F));
    }
    putVariableLength(track, 0);
    // The explicit length keeps the closing zero byte, at which a plain literal would end.
    track += std::string("\xFF\x2F\x00", 3);

    std::string file = "MThd";
    put32(file, 6);
    file += std::string("\x00\x00\x00\x01", 4); // format 0, one track
    file.push_back(static_cast<char>(kTicksPerQuarter >> 8));
    file.push_back(static_cast<char>(kTicksPerQuarter & 0xFF));
    file += "MTrk";
    put32(file, static_cast<std::uint32_t>(track.size()));
    file += track;
    return file;
}

} // namespace wendlethorn::cli
