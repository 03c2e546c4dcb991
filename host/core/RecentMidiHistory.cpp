// The recent-MIDI ring, take tracker, history and file.
#include "host/core/RecentMidiHistory.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace wendlethorn::host {

namespace {

using Kind = RecentMidiRecord::Kind;

// Turns the records the render thread leaves in the ring into a bounded list of takes, and that
// list into a MIDI file. The tracker compares each cycle with the previous one and records only
// changes; drain() pops the records, add() sorts them into takes by sample time, and
// dropOldPlayingTime() trims the front. At most the last take is open, because a new start closes
// the one before. recentMidiFile() maps sample times to ticks through each take's tempo list,
// whose first entry lies at the take's origin.
bool isNoteOn(const TimedMidi& e) noexcept {
    return (e.status & 0xF0) == 0x90 && (e.data2 & 0x7F) > 0;
}

// MIDI lets a note-on with velocity 0 stand for a note-off, so 0x93 60 0 counts here. The mask
// drops the channel from the status byte.
bool isNoteOff(const TimedMidi& e) noexcept {
    return (e.status & 0xF0) == 0x80 || ((e.status & 0xF0) == 0x90 && (e.data2 & 0x7F) == 0);
}

constexpr double kSecondsPerBarBeat = 240.0; // a bar is eight eighths: 240 / tempo seconds

} // namespace

std::size_t RecentMidiRing::drainInto(std::vector<RecentMidiRecord>& out) {
    std::size_t moved = 0;
    for (RecentMidiRecord record; ring_.pop(record); ++moved) {
        out.push_back(record);
    }
    return moved;
}

// The count includes the start, stop and tempo records that are popped and discarded: three events
// and one start return 4 but append 3.
std::size_t RecentMidiRing::drainInto(std::vector<TimedMidi>& out) {
    std::size_t moved = 0;
    for (RecentMidiRecord record; ring_.pop(record); ++moved) {
        if (record.kind == Kind::event) {
            out.push_back(record.midi);
        }
    }
    return moved;
}

void RecentMidiTakeTracker::cycleRendered(std::int64_t cycleSampleTime, bool playing, double tempo,
                                          std::int64_t warmupFrames) noexcept {
    // A start already carries its tempo, so a tempo that changes in the same cycle gets no record
    // of its own.
    if (playing && !playing_) {
        (void)ring_.push(
            RecentMidiRecord{Kind::playStarted, {cycleSampleTime + warmupFrames, 0, 0, 0}, tempo});
    } else if (!playing && playing_) {
        (void)ring_.push(RecentMidiRecord{Kind::playStopped, {cycleSampleTime, 0, 0, 0}, 0.0});
    } else if (playing && tempo != tempo_) {
        (void)ring_.push(RecentMidiRecord{Kind::tempoChanged, {cycleSampleTime, 0, 0, 0}, tempo});
    }
    // Updated while stopped too, so a tempo changed between takes is not reported as a change
    // within the next one.
    playing_ = playing;
    tempo_ = tempo;
}

RecentMidiHistory::RecentMidiHistory(double sampleRate, double keepSeconds)
    : sampleRate_(sampleRate), keepFrames_(std::llround(keepSeconds * sampleRate)) {}

void RecentMidiHistory::drain(RecentMidiRing& ring, std::optional<std::int64_t> nowSampleTime) {
    std::vector<RecentMidiRecord> records;
    ring.drainInto(records);
    for (const RecentMidiRecord& r : records) {
        add(r);
    }
    // Only an open take grows with the clock; after a stop, passing time is not playing time and
    // must not push older music out.
    if (nowSampleTime && !takes_.empty() && !takes_.back().end) {
        newest_ = std::max(newest_, *nowSampleTime);
    }
    dropOldPlayingTime();
}

void RecentMidiHistory::add(const RecentMidiRecord& record) {
    const std::int64_t time = record.midi.sampleTime;
    switch (record.kind) {
    case Kind::event: {
        // A sample clock that went back (the audio engine restarted) begins a new history.
        if (lastTime_ && time < *lastTime_) {
            clear();
        }
        lastTime_ = time;
        // An event with no take to join opens an unmarked one, whose tempo of 0 means unknown and
        // is replaced by the export's tempo later.
        if (takes_.empty()) {
            takes_.push_back({time, std::nullopt, {{time, 0.0}}, {}, false});
        }
        takes_.back().events.push_back(record.midi);
        newest_ = std::max(newest_, time);
        return;
    }
    case Kind::playStarted: {
        if (!takes_.empty() &&
            (time < takes_.back().origin || (takes_.back().end && time < *takes_.back().end))) {
            clear();
        }
        RecentMidiTake take{time, std::nullopt, {{time, record.tempo}}, {}, true};
        // Events of the cycle that started the take reach the ring before the start itself.
        if (!takes_.empty()) {
            RecentMidiTake& last = takes_.back();
            // Splits at the start time: with a start at 1000, events already stored at 1000 or
            // later move to the new take and earlier ones stay behind.
            const auto from =
                std::find_if(last.events.begin(), last.events.end(),
                             [time](const TimedMidi& e) { return e.sampleTime >= time; });
            take.events.assign(from, last.events.end());
            last.events.erase(from, last.events.end());
            if (!last.end) {
                last.end = time;
            }
            // An unmarked take that held nothing but the new take's events is now empty and is
            // removed.
            if (!last.marked && last.events.empty()) {
                takes_.pop_back();
            }
        }
        takes_.push_back(std::move(take));
        newest_ = std::max(newest_, time);
        return;
    }
    case Kind::playStopped:
        if (!takes_.empty() && !takes_.back().end && time >= takes_.back().origin) {
            takes_.back().end = time;
        }
        return;
    case Kind::tempoChanged:
        if (!takes_.empty() && !takes_.back().end && time >= takes_.back().origin) {
            takes_.back().tempos.push_back({time, record.tempo});
        }
        return;
    }
}

// An open take reaches to the newest time known, which may lie after its last event when drain()
// was given the current time.
std::int64_t RecentMidiHistory::takeEnd(const RecentMidiTake& take) const noexcept {
    if (take.end) {
        return *take.end;
    }
    const std::int64_t last = take.events.empty() ? take.origin : take.events.back().sampleTime;
    return std::max({newest_, last, take.origin});
}

void RecentMidiHistory::dropOldPlayingTime() {
    std::int64_t total = 0;
    for (const RecentMidiTake& t : takes_) {
        total += takeEnd(t) - t.origin;
    }
    while (total > keepFrames_ && !takes_.empty()) {
        RecentMidiTake& first = takes_.front();
        const std::int64_t length = takeEnd(first) - first.origin;
        // A whole take goes only if the rest still fills the limit. Keeping 600 s of takes lasting
        // 100, 300 and 400 s, the first is dropped (700 left), but dropping the second would leave
        // 400, so it is cut 100 s after its origin instead.
        if (takes_.size() > 1 && total - length >= keepFrames_) {
            total -= length;
            takes_.pop_front();
            continue;
        }
        std::int64_t cut = first.origin + (total - keepFrames_);
        // A take with a known tempo keeps its bars: it is cut at the bar line before.
        const auto tempo =
            std::find_if(first.tempos.rbegin(), first.tempos.rend(),
                         [cut](const RecentMidiTake::Tempo& t) { return t.sampleTime <= cut; });
        if (first.marked && tempo != first.tempos.rend() && tempo->bpm > 0.0) {
            const double framesPerBar = kSecondsPerBarBeat * sampleRate_ / tempo->bpm;
            // Rounding down keeps up to a bar more than the limit. At 120 BPM and 48 kHz a bar is
            // 96000 frames, so a cut 250000 frames after the tempo's start moves back to 192000.
            const double bars =
                std::floor(static_cast<double>(cut - tempo->sampleTime) / framesPerBar);
            cut = tempo->sampleTime + std::llround(bars * framesPerBar);
        }
        const auto keptFrom =
            std::find_if(first.events.begin(), first.events.end(),
                         [cut](const TimedMidi& e) { return e.sampleTime >= cut; });
        first.events.erase(first.events.begin(), keptFrom);
        // Drops tempos that were replaced by the cut, but leaves the one in force there.
        while (first.tempos.size() > 1 && first.tempos[1].sampleTime <= cut) {
            first.tempos.erase(first.tempos.begin());
        }
        // The remaining first tempo must start at the new origin, because takeTicks() counts from
        // it.
        first.tempos.front().sampleTime = std::max(first.tempos.front().sampleTime, cut);
        first.origin = cut;
        // The total may still exceed the limit after cutting at a bar line, so the loop has to end
        // here.
        break;
    }
}

std::vector<TimedMidi> RecentMidiHistory::events() const {
    std::vector<TimedMidi> all;
    for (const RecentMidiTake& t : takes_) {
        all.insert(all.end(), t.events.begin(), t.events.end());
    }
    return all;
}

void RecentMidiHistory::clear() noexcept {
    takes_.clear();
    lastTime_.reset();
    newest_ = 0;
}

namespace {

// A history without take records: one take at the tempo in force, as the pattern's bars allow.
plugin::Result<std::string> unmarkedFile(const RecentMidiHistory& history,
                                         const RecentMidiExport& options) {
    const std::vector<TimedMidi> events = history.events();
    // The caller has already found a note-on, so this search succeeds and the iterator can be
    // dereferenced.
    const auto firstNote = std::find_if(events.begin(), events.end(), isNoteOn);
    MidiFileTiming timing;
    timing.tempo = options.tempo;
    timing.sampleRate = history.sampleRate();
    timing.originSampleTime = firstNote->sampleTime;
    if (options.firstStepSampleTime && *options.firstStepSampleTime <= firstNote->sampleTime) {
        const double framesPerBar = kSecondsPerBarBeat * history.sampleRate() / options.tempo;
        const double bars =
            std::floor(static_cast<double>(firstNote->sampleTime - *options.firstStepSampleTime) /
                       framesPerBar);
        // With a first step at 10000, a first note at 250000 and bars of 96000 frames, 2.5 bars
        // round down to 2 and tick 0 falls at 202000.
        timing.originSampleTime = *options.firstStepSampleTime + std::llround(bars * framesPerBar);
    }
    timing.endSampleTime = options.nowSampleTime;
    return standardMidiFile(std::span(firstNote, events.end()), timing);
}

// Ticks from a take's origin to a sample time, through its tempo changes.
double takeTicks(const RecentMidiTake& take, std::int64_t sampleTime, double sampleRate,
                 double tempoInForce) {
    double ticks = 0.0;
    for (std::size_t i = 0; i < take.tempos.size(); ++i) {
        const std::int64_t from = take.tempos[i].sampleTime;
        const std::int64_t to =
            i + 1 < take.tempos.size() ? take.tempos[i + 1].sampleTime : sampleTime;
        // Each tempo contributes only its stretch before sampleTime: one second at 120 BPM and one
        // at 60 add two quarters and one quarter.
        const std::int64_t until = std::min(to, sampleTime);
        if (until <= from) {
            break;
        }
        const double bpm = take.tempos[i].bpm > 0.0 ? take.tempos[i].bpm : tempoInForce;
        ticks +=
            static_cast<double>(until - from) * kMidiTicksPerQuarter * bpm / (60.0 * sampleRate);
    }
    return ticks;
}

} // namespace

plugin::Result<std::string> recentMidiFile(const RecentMidiHistory& history,
                                           const RecentMidiExport& options) {
    const auto& takes = history.takes();
    // Note-ons at or after the stop do not count, matching the export loop that leaves them out.
    const auto playedIn = [](const RecentMidiTake& t) {
        return std::any_of(t.events.begin(), t.events.end(), [&t](const TimedMidi& e) {
            return isNoteOn(e) && (!t.end || e.sampleTime < *t.end);
        });
    };
    if (std::none_of(takes.begin(), takes.end(), playedIn)) {
        return plugin::Error{plugin::ErrorCode::invalidPropertyValue,
                             "nothing was played in the last 10 minutes"};
    }
    if (std::none_of(takes.begin(), takes.end(),
                     [](const RecentMidiTake& t) { return t.marked; })) {
        return unmarkedFile(history, options);
    }

    const double rate = history.sampleRate();
    std::vector<TickedMidi> ticked;
    std::vector<MidiTempoChange> tempos;
    std::int64_t takeStart = 0; // the tick the next take starts at
    std::optional<std::int64_t> fileEnd;
    for (const RecentMidiTake& take : takes) {
        if (!playedIn(take)) {
            continue;
        }
        const auto local = [&](std::int64_t t) {
            return std::llround(takeTicks(take, std::max(t, take.origin), rate, options.tempo));
        };
        // playedIn() held and events are in time order, so this note exists and lies before the
        // take's end.
        const auto firstNote = std::find_if(take.events.begin(), take.events.end(), isNoteOn);
        // The take begins on the bar line before its first note.
        const std::int64_t skip =
            local(firstNote->sampleTime) / kMidiTicksPerBar * kMidiTicksPerBar;
        // For a first note 2.5 bars into the take, skip is two bars and the note lands half a bar
        // after takeStart.
        const auto fileTick = [&](std::int64_t t) { return takeStart + local(t) - skip; };
        for (std::size_t i = 0; i < take.tempos.size(); ++i) {
            const bool last = i + 1 == take.tempos.size();
            const std::int64_t startTick = local(take.tempos[i].sampleTime);
            const std::int64_t nextTick = last ? 0 : local(take.tempos[i + 1].sampleTime);
            // With tempos from bars 0, 1 and 3 and two bars skipped, the first is left out, the
            // second is moved to takeStart and the third falls one bar later.
            if (!last && nextTick <= skip) {
                continue; // over before the take's first bar in the file
            }
            const double bpm = take.tempos[i].bpm > 0.0 ? take.tempos[i].bpm : options.tempo;
            tempos.push_back({takeStart + std::max<std::int64_t>(startTick - skip, 0), bpm});
        }
        // A take that plays on ends at the time of saving, when known, else at its last event.
        const std::optional<std::int64_t> end = take.end ? take.end : options.nowSampleTime;
        const std::int64_t endTick = fileTick(end.value_or(take.events.back().sampleTime));
        std::array<bool, 16 * 128> sounding{};
        for (auto e = firstNote; e != take.events.end() && (!end || e->sampleTime <= *end); ++e) {
            // One slot per channel and note: status 0x91 with note 60 gives 128 + 60 = 188.
            const std::size_t key = (e->status & 0x0FU) * 128U + (e->data1 & 0x7FU);
            // Events exactly at the end pass the loop's condition so that note-offs there are
            // kept, but a note must not begin there.
            if (isNoteOn(*e) && end && e->sampleTime >= *end) {
                continue;
            }
            // Messages that are neither note-on nor note-off leave the slot as it was, even if
            // their first data byte equals a sounding note.
            sounding[key] = isNoteOn(*e) || (sounding[key] && !isNoteOff(*e));
            ticked.push_back({fileTick(e->sampleTime), e->status, e->data1, e->data2});
        }
        // Notes of a stopped take end with it, not in the rest after it.
        for (std::size_t key = 0; key < sounding.size() && take.end; ++key) {
            if (sounding[key]) {
                // Reverses the key: 188 becomes status 0x81 and note 60. These note-offs come
                // after all the take's events, so the list stays in tick order.
                ticked.push_back({endTick, static_cast<std::uint8_t>(0x80 | (key / 128)),
                                  static_cast<std::uint8_t>(key % 128), 0});
            }
        }
        // Overwritten by each exported take, so the last one decides; it stays empty if that take
        // is open and the time of saving is unknown.
        fileEnd = end ? std::optional(endTick) : std::nullopt;
        // Rounds up to a bar line and adds the rest: an end at bar 2.25 puts the next take at bar
        // 4, an end exactly at bar 2 puts it at bar 3.
        takeStart = (endTick + kMidiTicksPerBar - 1) / kMidiTicksPerBar * kMidiTicksPerBar +
                    kMidiTicksPerBar;
    }
    return standardMidiFileOfTicks(ticked, tempos, fileEnd);
}

} // namespace wendlethorn::host
