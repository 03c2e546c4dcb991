// What a followed clock asks of the pattern in one render cycle.
#pragma once

#include <cstdint>

namespace wendlethorn::sync {

// No stop or bar 0 in this cycle.
inline constexpr std::int64_t kNoCue = -1;

enum class CueCause : std::uint8_t {
    None,
    Start,       // the source started; bar 0 waits for its next bar line
    Stop,        // the source stopped
    Relocation,  // the source jumped (locate, loop, skipped cycle); bar 0 waits for a bar line
    TempoChange, // the source's tempo changed; the pattern follows it in this cycle
};

// Offsets are frames from the cycle's first frame. When both are set, the stop comes first
// (stopOffset <= barZeroOffset). A bar 0 may be announced before the cycle it falls in only by
// the internal clock's caller (barZeroOffset >= frameCount); the followers report it in the
// cycle it falls in.
struct PatternCue {
    std::int64_t stopOffset = kNoCue;    // end every note and stop the pattern here
    std::int64_t barZeroOffset = kNoCue; // the pattern starts from bar 0 here
    bool barZeroResumes = false; // bar 0 follows a relocation (Continue), not a start (Start)
    std::int64_t barZeroSongPosition = 0; // sixteenths from the source's start to bar 0
    double tempo = 0.0;                   // quarter notes per minute for the whole cycle
    bool playing = false;                 // the pattern plays at the cycle's end
    bool waiting = false;                 // the source rolls and the pattern waits for a bar line
    CueCause cause = CueCause::None;
};

} // namespace wendlethorn::sync
