// The program's helper thread that catches a locked pattern up to a followed clock's song
// position, so that the audio thread only ever takes the result over.
#pragma once

#include "sequencer/WendlethornSequencerAudioUnit.h"

#include <atomic>
#include <memory>
#include <thread>

namespace wendlethorn::host {

// While it lives, jumps of the unit's locked pattern are caught up on this thread (the unit's
// catch-up is no longer inline); it looks for a request every few milliseconds, which a bar of
// silence before the pattern enters leaves ample room for. Main thread: construction and
// destruction, which ends a catch-up under way at its next chunk of frames (a fraction of a
// millisecond on the busiest pattern), so that quitting never waits for one.
class CatchUpWorker {
public:
    explicit CatchUpWorker(std::shared_ptr<sequencer::WendlethornSequencerAudioUnit> unit);
    ~CatchUpWorker();
    CatchUpWorker(const CatchUpWorker&) = delete;
    CatchUpWorker& operator=(const CatchUpWorker&) = delete;

private:
    void loop() noexcept;

    std::shared_ptr<sequencer::WendlethornSequencerAudioUnit> unit_;
    std::atomic<bool> running_{true};
    std::thread thread_;
};

} // namespace wendlethorn::host
