// Fuzz body: a message to the LV2 sequencer's DSP (or to its UI) as an atom.
#include "fuzz/harness/LV2StateHarness.h"

#include "extension/SequencerUIProtocol.h"
#include "sequencer/WendlethornSequencerKernel.h"

#include <lv2/atom/forge.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace wendlethorn::fuzz {

namespace {

// URIs to numbers 1, 2, 3, ... in the order first asked for, as a host maps them.
LV2_URID mapURI(LV2_URID_Map_Handle handle, const char* uri) {
    auto& ids = *static_cast<std::map<std::string, LV2_URID>*>(handle);
    return ids.emplace(uri, static_cast<LV2_URID>(ids.size() + 1)).first->second;
}

} // namespace

std::string runSequencerUIMessage(std::span<const std::uint8_t> bytes) {
    std::map<std::string, LV2_URID> ids;
    LV2_URID_Map map{&ids, mapURI};
    const auto urids = extension::SequencerUIURIDs::mapped(map);

    // The bytes as an atom in an 8-byte aligned buffer holding exactly them. The first byte,
    // when there is one, picks the atom type among the object types (so that most inputs reach
    // the property reader); the rest is the atom as it lies in a sequence.
    std::vector<std::uint64_t> storage(bytes.size() / 8 + 2);
    auto* raw = reinterpret_cast<std::uint8_t*>(storage.data());
    std::size_t size = bytes.size();
    if (size > 0) {
        std::memcpy(raw, bytes.data() + 1, size - 1);
        size -= 1;
        if (size >= sizeof(LV2_Atom)) {
            auto* atom = reinterpret_cast<LV2_Atom*>(raw);
            if ((bytes[0] & 1) == 0) {
                atom->type = (bytes[0] & 2) != 0 ? urids.atomBlank : urids.atomObject;
            }
        }
        if (size >= sizeof(LV2_Atom) + sizeof(LV2_Atom_Object_Body) && (bytes[0] & 4) == 0) {
            const LV2_URID kinds[] = {urids.nodeRecords, urids.settings, urids.stateRequest,
                                      urids.snapshot, urids.fullState};
            auto* body = reinterpret_cast<LV2_Atom_Object_Body*>(raw + sizeof(LV2_Atom));
            body->otype = kinds[(bytes[0] >> 3) % 5];
        }
    }
    auto message = std::make_unique<extension::SequencerUIMessage>();
    if (!extension::decodeSequencerUIMessage(reinterpret_cast<const LV2_Atom*>(raw), size, urids,
                                             *message)) {
        return {};
    }
    if (message->recordCount > static_cast<std::size_t>(sequencer::kNodeCount)) {
        return "a decoded message holds more records than the grid has nodes";
    }
    for (std::size_t i = 0; i < message->recordCount; ++i) {
        if (message->recordNodes[i] >= sequencer::kNodeCount) {
            return "a decoded record names a node outside the grid";
        }
    }

    // Applied as the DSP applies it, to an engine that then renders: the MIDI stays well formed.
    sequencer::WendlethornSequencerKernel kernel;
    kernel.prepare(48000.0);
    for (std::size_t i = 0; i < message->recordCount; ++i) {
        const std::int64_t node = message->recordNodes[i];
        kernel.setNodeRecord(node / sequencer::kGridSide, node % sequencer::kGridSide,
                             message->records[i]);
    }
    extension::applySettings(kernel, message->settings);
    std::string problem;
    kernel.midiOut = [&problem](std::int64_t offset, std::uint8_t status, std::uint8_t d1,
                                std::uint8_t d2) {
        if (offset < 0 || offset >= 512 || (status & 0x80) == 0 || d1 > 127 || d2 > 127) {
            problem = "the engine sent malformed MIDI after a decoded message";
        }
    };
    for (int block = 0; block < 40 && problem.empty(); ++block) {
        kernel.process(512);
    }
    if (!problem.empty()) {
        return problem;
    }

    // Written again by the writers, the message decodes to the same content.
    std::vector<std::uint64_t> again(extension::kLargestMessageBytes / 8);
    LV2_Atom_Forge forge;
    lv2_atom_forge_init(&forge, &map);
    lv2_atom_forge_set_buffer(&forge, reinterpret_cast<std::uint8_t*>(again.data()),
                              again.size() * 8);
    using Kind = extension::SequencerUIMessage::Kind;
    if (message->kind == Kind::nodeRecords) {
        (void)extension::writeNodeRecords(
            forge, urids, std::span(message->recordNodes.data(), message->recordCount),
            std::span(message->records.data(), message->recordCount));
    } else if (message->kind == Kind::settings) {
        (void)extension::writeSettings(forge, urids, message->settings);
    } else {
        return {};
    }
    auto back = std::make_unique<extension::SequencerUIMessage>();
    if (!extension::decodeSequencerUIMessage(reinterpret_cast<const LV2_Atom*>(again.data()),
                                             again.size() * 8, urids, *back)) {
        return "a message written by the writers does not decode";
    }
    if (back->kind != message->kind || back->recordCount != message->recordCount ||
        back->recordNodes != message->recordNodes ||
        std::memcmp(back->records.data(), message->records.data(),
                    message->recordCount * sizeof(sequencer::NodeRecord)) != 0 ||
        back->settings.spawnLimit != message->settings.spawnLimit ||
        back->settings.cursorLimit != message->settings.cursorLimit ||
        back->settings.spawnSteal != message->settings.spawnSteal ||
        back->settings.bypassWall != message->settings.bypassWall) {
        return "a message written again decodes differently";
    }
    return {};
}

} // namespace wendlethorn::fuzz
