// The allocations an instrument's audio thread makes from one render call's end to the next.
#pragma once

#include "instrument/WendlethornInstrumentAudioUnit.h"
#include "support/AllocationCounter.h"

#include <algorithm>
#include <atomic>
#include <cstdint>

namespace wendlethorn::test {

// Allocations on the audio thread between consecutive cycles, past the first few.
struct AllocationWatch {
    std::atomic<std::int64_t> last{-1};
    std::atomic<std::int64_t> worst{0};
    std::atomic<int> cycles{0};
    plugin::ObserverToken token{};

    explicit AllocationWatch(instrument::WendlethornInstrumentAudioUnit& instrument) {
        token = instrument
                    .tokenByAddingRenderObserver([this](plugin::AudioUnitRenderActionFlags flags,
                                                        const plugin::AudioTimeStamp&,
                                                        plugin::AUAudioFrameCount, std::int64_t) {
                        if ((flags & plugin::kRenderActionPostRender) == 0) {
                            return;
                        }
                        const std::int64_t now = allocationsOnThisThread();
                        const std::int64_t before = last.exchange(now);
                        if (before >= 0 && cycles.fetch_add(1) > 4) {
                            worst.store(std::max(worst.load(), now - before));
                        }
                    })
                    .value();
    }
};

} // namespace wendlethorn::test
