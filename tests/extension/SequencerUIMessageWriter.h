// Builds the sequencer UI's messages with the protocol's writers, as the UI does, and sends
// them to a test instance's event input.
#pragma once

#include "SequencerLilvTestHost.h"
#include "extension/SequencerUIProtocol.h"

#include <lv2/atom/forge.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace wendlethorn::test {

class SequencerUIMessageWriter {
public:
    explicit SequencerUIMessageWriter(LilvTestWorld& world)
        : urids(extension::SequencerUIURIDs::mapped(world.urids.mapFeatureData)),
          buffer_(extension::kLargestMessageBytes / 8) {
        lv2_atom_forge_init(&forge_, &world.urids.mapFeatureData);
    }
    // A forge over an empty message buffer, for one of the protocol's writers.
    LV2_Atom_Forge& start() {
        std::fill(buffer_.begin(), buffer_.end(), 0);
        lv2_atom_forge_set_buffer(&forge_, reinterpret_cast<std::uint8_t*>(buffer_.data()),
                                  buffer_.size() * 8);
        return forge_;
    }
    // The message written since start(), at `frame` of the instance's next run.
    void sendTo(SequencerLilvInstance& lv2, std::int64_t frame) const {
        const auto* atom = reinterpret_cast<const LV2_Atom*>(buffer_.data());
        lv2.sendAtom(frame, atom->type, LV2_ATOM_BODY_CONST(atom), atom->size);
    }
    const extension::SequencerUIURIDs urids;

private:
    LV2_Atom_Forge forge_{};
    std::vector<std::uint64_t> buffer_;
};

} // namespace wendlethorn::test
