// The render thread runs the engine while the main thread edits it, as the editors do.
#include "BusyPattern.h"

#include "sequencer/Scale.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <random>
#include <thread>

using namespace wendlethorn;
using namespace wendlethorn::sequencer;

// Loops 256-frame process() calls on one thread while the main thread makes random edits for three
// seconds. How the two interleave differs from run to run, so the closing checks ask only for
// progress, at least one note and finite snapshots, not for exact events.
TEST(SequencerConcurrency, RenderThreadRunsWhileTheMainThreadEdits) {
    WendlethornSequencerKernel k;
    k.prepare(48000.0);
    std::int64_t notes = 0;
    k.midiOut = [&notes](std::int64_t, std::uint8_t status, std::uint8_t, std::uint8_t) {
        // The comparison adds 1 or 0. The whole status byte must match, so just note-ons on the
        // first MIDI channel count.
        notes += status == 0x90;
    };
    const auto busy = test::busyPatternState();
    k.applyState(&busy);

    std::atomic<bool> stop{false};
    std::int64_t calls = 0;
    std::thread render([&] {
        // Relaxed order is enough because the flag carries no other data. The join() below is what
        // makes calls and notes readable here.
        while (!stop.load(std::memory_order_relaxed)) {
            k.process(256);
            ++calls;
        }
    });

    // A fresh seed each run varies the edits, and the trace prints it on failure. Reusing it
    // brings back the order of edits but not the thread timing.
    const unsigned seed = std::random_device{}();
    SCOPED_TRACE(::testing::Message() << "seed " << seed);
    std::mt19937 rng(seed);
    auto pick = [&](int n) { return static_cast<std::int64_t>(rng() % static_cast<unsigned>(n)); };
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    double snapshotSum = 0.0;
    while (std::chrono::steady_clock::now() < until) {
        // The two coordinates are drawn independently, so now and then both name the same node.
        const std::vector<NodeCoord> nodes{{pick(8), pick(8)}, {pick(8), pick(8)}};
        switch (pick(12)) {
        case 0:
            k.toggleNode(nodes[0].row, nodes[0].col);
            break;
        case 1:
            k.setSpeed(pick(15), nodes);
            break;
        case 2:
            k.setDirection(pick(9), nodes);
            break;
        case 3:
            k.setSpawnFrequency(pick(7), nodes);
            break;
        case 4:
            k.setBypassed(pick(4) == 0, nodes);
            break;
        case 5:
            k.setCursorLimit(pick(17));
            k.setSpawnLimit(pick(4));
            k.setSpawnSteal(pick(2) == 1);
            k.setBypassWall(pick(2) == 1);
            break;
        case 6:
            // A null state resets grid and settings to their defaults; the busy pattern brings the
            // spawners back after such a reset.
            k.applyState(pick(2) ? &busy : nullptr);
            break;
        case 7:
            k.fillScale(pick(15), pick(12), pick(6), pick(8));
            break;
        case 8:
            k.internalPlaying = pick(5) != 0;
            k.internalTempo = 40.0 + static_cast<double>(pick(201));
            break;
        case 9: {
            const auto saved = k.stateDictionary();
            k.applyState(&saved);
            break;
        }
        case 10:
            (void)k.nodeInfo(nodes[0].row, nodes[0].col);
            break;
        // Reached for 11 alone, the one value of pick(12) without a case. Summing the snapshots
        // uses each value read and lets one check at the end cover them all.
        default:
            for (std::int64_t s = 0; s < kMaxCursors; ++s) {
                snapshotSum +=
                    k.cursorNode(s) + k.cursorEdge(s) + k.cursorPhase(s) + k.cursorWrap(s);
            }
            snapshotSum += k.playingSnapshot();
            break;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
    stop = true;
    // Must come before calls and notes are read, since both are plain integers. Destroying a
    // thread that is still joinable would end the program.
    render.join();
    EXPECT_GT(calls, 100);
    EXPECT_TRUE(std::isfinite(snapshotSum));
    EXPECT_GT(notes, 0);
}
