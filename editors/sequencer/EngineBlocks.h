// Read-only handles on the engine blocks the grid view shows: the grid bytes and the sweep
// snapshot blocks. Every read is a relaxed atomic load through the engine's own readers, the
// same way the engine writes them, so the view never races the render thread.
#pragma once

#include "sequencer/NodeRecord.h"
#include "sequencer/WendlethornSequencerKernel.h"

#include <array>
#include <cstdint>

namespace wendlethorn::editors {

using GridBytes = std::array<std::uint8_t, sequencer::kGridBytes>;

// The engine's 512 grid bytes. Not owned: the engine keeps them at a fixed address for its
// whole life. Main thread.
class GridBlock {
public:
    explicit GridBlock(const sequencer::WendlethornSequencerKernel& kernel) : kernel_(&kernel) {}

    [[nodiscard]] std::uint8_t operator[](std::int64_t offset) const noexcept {
        return kernel_->gridByte(offset);
    }
    // All 512 bytes at once, for comparing and drawing from one consistent copy.
    [[nodiscard]] GridBytes copy() const noexcept {
        GridBytes bytes{};
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            bytes[i] = kernel_->gridByte(static_cast<std::int64_t>(i));
        }
        return bytes;
    }

private:
    const sequencer::WendlethornSequencerKernel* kernel_;
};

// One of the four 16-slot sweep snapshot blocks, written by the render thread.
class SweepBlock {
public:
    enum class Kind { node, edge, phase, wrap };

    SweepBlock(const sequencer::WendlethornSequencerKernel& kernel, Kind kind)
        : kernel_(&kernel), kind_(kind) {}

    [[nodiscard]] double operator[](std::int64_t slot) const noexcept {
        switch (kind_) {
        case Kind::node:
            return kernel_->cursorNode(slot);
        case Kind::edge:
            return kernel_->cursorEdge(slot);
        case Kind::phase:
            return kernel_->cursorPhase(slot);
        case Kind::wrap:
            return kernel_->cursorWrap(slot);
        }
        return 0.0;
    }

private:
    const sequencer::WendlethornSequencerKernel* kernel_;
    Kind kind_;
};

} // namespace wendlethorn::editors
