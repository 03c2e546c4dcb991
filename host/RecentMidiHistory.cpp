// The recent-MIDI ring, history and file.
#include "host/RecentMidiHistory.h"

#include <algorithm>
#include <cmath>

namespace wendlethorn::host {

// Moves played events out of the ring into one growing vector, trims what is too old and turns the
// rest into a MIDI file. A drain appends first, then looks for a backwards step in the sample
// clock, then drops by age. Dropping advances first_ and erases later, so readers see the vector
// from first_ on, and a span from events() holds only until the next drain or clear.
std::size_t RecentMidiRing::drainInto(std::vector<TimedMidi>& out) {
    std::size_t moved = 0;
    for (TimedMidi event; ring_.pop(event); ++moved) {
        out.push_back(event);
    }
    return moved;
}

RecentMidiHistory::RecentMidiHistory(double sampleRate, double keepSeconds)
    : sampleRate_(sampleRate), keepFrames_(std::llround(keepSeconds * sampleRate)) {}

void RecentMidiHistory::drain(RecentMidiRing& ring, std::optional<std::int64_t> nowSampleTime) {
    // Remembers where the new events begin, so the scan below also compares the first new event
    // with the last old one.
    const std::size_t before = events_.size();
    ring.drainInto(events_);
    // A sample clock that went back (the audio engine restarted) begins a new history.
    for (std::size_t i = std::max<std::size_t>(before, first_ + 1); i < events_.size(); ++i) {
        if (events_[i].sampleTime < events_[i - 1].sampleTime) {
            first_ = i;
        }
    }
    std::optional<std::int64_t> newest = nowSampleTime;
    if (first_ < events_.size()) {
        // From first_ on the times never go back, so the last event is the newest; a caller's time
        // earlier than that is overruled.
        newest = std::max(newest.value_or(events_.back().sampleTime), events_.back().sampleTime);
    }
    if (newest) {
        dropBefore(*newest - keepFrames_);
    }
}

void RecentMidiHistory::dropBefore(std::int64_t sampleTime) {
    // The comparison is strict: an event exactly keepFrames_ old stays.
    while (first_ < events_.size() && events_[first_].sampleTime < sampleTime) {
        ++first_;
    }
    // Compact once the dropped part outweighs the kept part, so each event moves O(1) times.
    if (first_ > 0 && first_ * 2 >= events_.size()) {
        events_.erase(events_.begin(), events_.begin() + static_cast<std::ptrdiff_t>(first_));
        first_ = 0;
    }
}

void RecentMidiHistory::clear() noexcept {
    events_.clear();
    first_ = 0;
}

plugin::Result<std::string> recentMidiFile(const RecentMidiHistory& history,
                                           const RecentMidiExport& options) {
    const auto events = history.events();
    const auto firstNote = std::find_if(events.begin(), events.end(), [](const TimedMidi& e) {
        // A note-on with velocity 0 means note-off, so it does not count as the first note.
        return (e.status & 0xF0) == 0x90 && (e.data2 & 0x7F) > 0;
    });
    if (firstNote == events.end()) {
        return plugin::Error{plugin::ErrorCode::invalidPropertyValue,
                             "nothing was played in the last 10 minutes"};
    }
    MidiFileTiming timing;
    timing.tempo = options.tempo;
    timing.sampleRate = history.sampleRate();
    timing.originSampleTime = firstNote->sampleTime;
    if (options.firstStepSampleTime && *options.firstStepSampleTime <= firstNote->sampleTime) {
        // A bar is four beats, hence 240 = 4 * 60. At 120 BPM and 48000 Hz it is 96000 frames:
        // with the first step at 10000 and the first note at 250000, 2.5 bars round down to 2 and
        // the origin is 202000.
        const double framesPerBar = 240.0 * history.sampleRate() / options.tempo;
        const double bars =
            std::floor(static_cast<double>(firstNote->sampleTime - *options.firstStepSampleTime) /
                       framesPerBar);
        timing.originSampleTime = *options.firstStepSampleTime + std::llround(bars * framesPerBar);
    }
    timing.endSampleTime = options.nowSampleTime;
    return standardMidiFile(std::span(firstNote, events.end()), timing);
}

} // namespace wendlethorn::host
