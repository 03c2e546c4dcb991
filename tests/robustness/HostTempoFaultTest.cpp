// A host's timeline is outside input too: whatever tempo its musical context reports, the
// sequencer plug-in keeps rendering with sane play heads.
#include "sequencer/WendlethornSequencerAudioUnit.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <span>

using namespace wendlethorn;
using namespace wendlethorn::plugin;
using sequencer::NodeCoord;

// The first two tempos are finite, so a check for infinity alone would let them through. The test
// reads cursor state after rendering instead of listening to the output.
TEST(HostTempoFaults, AbsurdHostTempoKeepsPlayHeadsOnTheGrid) {
    for (const double tempo : {1.0e6, 1.0e300, std::numeric_limits<double>::infinity()}) {
        SCOPED_TRACE(tempo);
        // A new unit for each tempo keeps one run's cursors out of the next.
        auto unit = sequencer::WendlethornSequencerAudioUnit::create().value();
        // Every node sounds and moves fast, so sweeps are many and quick.
        std::array<NodeCoord, 64> all{};
        for (std::int64_t i = 0; i < 64; ++i) {
            // Index 13, for example, becomes row 1, column 5.
            all[static_cast<std::size_t>(i)] = {i / 8, i % 8};
        }
        unit->kernel->setEnabled(true, all);
        unit->kernel->setSpeed(8, all);
        unit->setMusicalContextBlock([tempo](AUHostMusicalContext& c) {
            c.currentTempo = tempo;
            return true;
        });
        unit->setTransportStateBlock([](AUHostTransportState& s) {
            s.flags = kTransportStateMoving;
            return true;
        });
        ASSERT_TRUE(unit->allocateRenderResources().ok());
        const AURenderBlock render = unit->renderBlock();
        std::array<float, 512> left{}, right{};
        // Each buffer carries one channel, and its size is in bytes: 512 floats of 4 bytes make
        // 2048.
        std::array<AudioBuffer, 2> buffers{AudioBuffer{1, 512 * 4, left.data()},
                                           AudioBuffer{1, 512 * 4, right.data()}};
        AudioBufferList list{buffers};
        // The time stamp has to advance by the block length, so block 3 starts at sample 1536.
        for (int block = 0; block < 16; ++block) {
            AudioUnitRenderActionFlags flags = 0;
            ASSERT_EQ(render(flags, AudioTimeStamp{block * 512.0}, 512, 0, list, {}, nullptr),
                      kNoError);
        }
        for (std::int64_t slot = 0; slot < sequencer::kMaxCursors; ++slot) {
            const double phase = unit->kernel->cursorPhase(slot);
            EXPECT_TRUE(std::isfinite(phase) && phase >= 0.0 && phase <= 1.0)
                << "slot " << slot << " has phase " << phase;
            // A value of -1 means the slot is on no node. NaN fails each of these comparisons, so
            // it needs no separate check.
            const double node = unit->kernel->cursorNode(slot);
            EXPECT_TRUE(node == -1.0 || (node >= 0.0 && node < 64.0))
                << "slot " << slot << " is at node " << node;
        }
    }
}
