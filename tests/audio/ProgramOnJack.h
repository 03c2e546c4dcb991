// The desktop program in its own process on the test's JACK server, playing: the session that
// plays a pattern with the JACK transport, and the check that SIGTERM ends every note.
#pragma once

#include "presets/SessionFile.h"

#include <string>
#include <sys/types.h>

namespace wendlethorn::test {

// A session of the factory preset "Clockwork" that follows the JACK transport.
[[nodiscard]] presets::Session clockworkFollowingTheTransport();

// The program (JACK client `client`, running as `pid`) plays with a timebase master until its
// MIDI output has carried notes; then SIGTERM must end it with status 0 within 10 s, every note
// ended on that output (All Notes Off; a late cycle that loses it is printed, not failed).
// `pid` becomes -1 once the program has ended.
void expectSigtermWhilePlayingEndsEveryNote(pid_t& pid, const std::string& client);

} // namespace wendlethorn::test
