// The catch-up helper thread.
#include "host/core/CatchUpWorker.h"

#include <chrono>

namespace wendlethorn::host {

namespace {
// Runs the unit's catch-up on a thread of its own, which polls for requests until the destructor
// stops and joins it.
constexpr auto kLookInterval = std::chrono::milliseconds(2);
} // namespace

CatchUpWorker::CatchUpWorker(std::shared_ptr<sequencer::WendlethornSequencerAudioUnit> unit)
    : unit_(std::move(unit)) {
    unit_->catchUp->setInline(false);
    thread_ = std::thread([this] { loop(); });
}

CatchUpWorker::~CatchUpWorker() {
    // work() is given the same flag, so clearing it reaches a catch-up under way as well as the
    // loop.
    running_.store(false, std::memory_order_relaxed);
    thread_.join();
    // After the join, so that inline work cannot overlap with the thread's.
    unit_->catchUp->setInline(true);
}

void CatchUpWorker::loop() noexcept {
    sequencer::SongPositionCatchUp& catchUp = *unit_->catchUp;
    while (running_.load(std::memory_order_relaxed)) {
        if (!catchUp.wantsWork() || !catchUp.work(&running_)) {
            std::this_thread::sleep_for(kLookInterval);
        }
    }
}

} // namespace wendlethorn::host
