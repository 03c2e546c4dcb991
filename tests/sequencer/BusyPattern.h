// A busy pattern for block-size, allocation and concurrency tests: several spawners, speeds,
// random directions, drops and absorbs, a few bypassed nodes but no line wholly bypassed, so
// no sweep is ever suspended.
#pragma once

#include "sequencer/WendlethornSequencerKernel.h"

#include <vector>

namespace wendlethorn::sequencer::test {

inline plugin::StateDictionary busyPatternState() {
    WendlethornSequencerKernel k;
    std::vector<NodeCoord> everyOther, all;
    for (std::int64_t row = 0; row < 8; ++row) {
        for (std::int64_t col = 0; col < 8; ++col) {
            all.push_back({row, col});
            if ((row + col) % 2 == 0 || row == 7) {
                everyOther.push_back({row, col});
            }
        }
    }
    k.setEnabled(true, everyOther);
    k.fillScale(3, 9, 2, 1); // minor pentatonic from A2, climbing to the north-east
    auto one = [](std::int64_t row, std::int64_t col) {
        return std::vector<NodeCoord>{{row, col}};
    };
    k.setSpawnFrequency(0, all);
    k.setSpawnFrequency(2, one(0, 0)); // every bar, east
    k.setSpawnDirection(2, one(0, 0));
    k.setSpeed(2, one(0, 0));          // sixteenths
    k.setSpawnFrequency(3, one(3, 4)); // every two bars, random direction
    k.setSpawnDirection(4, one(3, 4));
    k.setDirection(8, one(3, 4));
    k.setSpawnFrequency(6, one(7, 7)); // on enter, north
    k.setSpawnDirection(0, one(7, 7));
    k.setSpeed(11, one(7, 7));
    k.setSpawnFrequency(4, one(6, 1)); // every three bars, south
    k.setSpawnDirection(1, one(6, 1));
    k.setSpeed(5, one(6, 1));
    k.setDirection(1, one(5, 2));
    k.setAbsorb(30, one(5, 2));
    k.setSpeed(5, one(2, 6));
    k.setDrop(50, one(2, 6));
    k.setDrop(20, one(0, 2));
    k.setDirection(3, one(4, 6));
    k.setSpeed(12, one(1, 5));
    k.setSpeed(13, one(6, 6));
    k.setAbsorb(15, one(6, 6));
    k.setDirection(8, one(1, 1));
    k.setBypassed(true, std::vector<NodeCoord>{{4, 4}, {1, 3}, {6, 0}});
    k.setCursorLimit(12);
    k.setSpawnSteal(true);
    return k.stateDictionary();
}

} // namespace wendlethorn::sequencer::test
