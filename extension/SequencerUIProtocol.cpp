// The sequencer's UI messages: bounded decoding and forge writers.
#include "extension/SequencerUIProtocol.h"

#include <lv2/atom/util.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace wendlethorn::extension {

namespace {

using sequencer::kGridBytes;
using sequencer::kNodeCount;
using sequencer::kRecordBytes;

// A property's value inside an object body, checked to lie within the body.
struct PropertyValue {
    LV2_URID key = 0;
    const LV2_Atom* value = nullptr;
};

// Calls fn(PropertyValue) for each property of an object body of `size` bytes; false when a
// property reaches past the body.
template <typename Fn>
bool forEachProperty(const LV2_Atom_Object_Body* body, std::uint32_t size, Fn&& fn) noexcept {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(body);
    // Properties start after the object's own id and type. offset stays at or below size
    // throughout, which keeps each size - offset below from wrapping around.
    std::uint32_t offset = sizeof(LV2_Atom_Object_Body);
    while (offset < size) {
        if (size - offset < sizeof(LV2_Atom_Property_Body)) {
            return false;
        }
        LV2_Atom_Property_Body property;
        std::memcpy(&property, bytes + offset, sizeof property);
        // The header is already known to fit, so this cannot wrap. Comparing the claimed value
        // size with the room left, instead of adding it to offset, keeps a huge size from
        // overflowing a sum.
        const std::uint32_t room = size - offset - static_cast<std::uint32_t>(sizeof property);
        if (property.value.size > room) {
            return false;
        }
        const auto* value = reinterpret_cast<const LV2_Atom*>(
            bytes + offset + offsetof(LV2_Atom_Property_Body, value));
        if (!fn(PropertyValue{property.key, value})) {
            return false;
        }
        // Properties start on 8-byte boundaries: a 4-byte value after the 16-byte header takes 20
        // bytes and advances 24. If it comes last and only 20 bytes remain, the walk ends as a
        // success.
        const std::uint32_t step =
            lv2_atom_pad_size(static_cast<std::uint32_t>(sizeof property) + property.value.size);
        if (step > size - offset) {
            break; // the last property's padding may be left out
        }
        offset += step;
    }
    return true;
}

// Takes either integer width and widens the 32-bit one. The size must match exactly, since the
// type alone does not prove that the body holds that many bytes; other atoms, floats included,
// give nothing.
std::optional<std::int64_t> atomInteger(const LV2_Atom* a, const SequencerUIURIDs& u) noexcept {
    if (a->type == u.atomLong && a->size == sizeof(std::int64_t)) {
        std::int64_t v = 0;
        std::memcpy(&v, LV2_ATOM_BODY_CONST(a), sizeof v);
        return v;
    }
    if (a->type == u.atomInt && a->size == sizeof(std::int32_t)) {
        std::int32_t v = 0;
        std::memcpy(&v, LV2_ATOM_BODY_CONST(a), sizeof v);
        return v;
    }
    return std::nullopt;
}

// An atom Bool has a 32-bit integer body, and any nonzero value counts as true. An Int atom is not
// taken as a boolean.
std::optional<bool> atomBoolean(const LV2_Atom* a, const SequencerUIURIDs& u) noexcept {
    if (a->type == u.atomBool && a->size == sizeof(std::int32_t)) {
        std::int32_t v = 0;
        std::memcpy(&v, LV2_ATOM_BODY_CONST(a), sizeof v);
        return v != 0;
    }
    return std::nullopt;
}

// Returns false when the key is known but its atom has the wrong type or size; that ends
// forEachProperty's walk and refuses the whole message. Settings that are absent stay empty, and a
// repeated key keeps its last value. No range is applied to the limits here.
bool readSettingsProperty(const PropertyValue& p, const SequencerUIURIDs& u,
                          SettingsValues& settings) noexcept {
    if (p.key == u.spawnLimit) {
        settings.spawnLimit = atomInteger(p.value, u);
        return settings.spawnLimit.has_value();
    }
    if (p.key == u.cursorLimit) {
        settings.cursorLimit = atomInteger(p.value, u);
        return settings.cursorLimit.has_value();
    }
    if (p.key == u.spawnSteal) {
        settings.spawnSteal = atomBoolean(p.value, u);
        return settings.spawnSteal.has_value();
    }
    if (p.key == u.bypassWall) {
        settings.bypassWall = atomBoolean(p.value, u);
        return settings.bypassWall.has_value();
    }
    return true; // unknown properties are skipped
}

} // namespace

// Asks the host for each number once, so that the decoder and the writers only handle integers
// afterwards. LV2 does not promise that mapping is real-time safe, so it belongs in set-up, not in
// run.
SequencerUIURIDs SequencerUIURIDs::mapped(const LV2_URID_Map& map) {
    const auto uri = [&map](const char* s) { return map.map(map.handle, s); };
    SequencerUIURIDs u;
    u.atomChunk = uri(LV2_ATOM__Chunk);
    u.atomBool = uri(LV2_ATOM__Bool);
    u.atomInt = uri(LV2_ATOM__Int);
    u.atomLong = uri(LV2_ATOM__Long);
    u.atomDouble = uri(LV2_ATOM__Double);
    u.atomVector = uri(LV2_ATOM__Vector);
    u.atomObject = uri(LV2_ATOM__Object);
    u.atomBlank = uri(LV2_ATOM__Blank);
    u.nodeRecords = uri(kNodeRecordsURI);
    u.settings = uri(kSettingsURI);
    u.stateRequest = uri(kStateRequestURI);
    u.snapshot = uri(kSnapshotURI);
    u.fullState = uri(kFullStateURI);
    u.records = uri(kRecordsURI);
    u.grid = uri(kGridURI);
    u.spawnLimit = uri(kSpawnLimitURI);
    u.cursorLimit = uri(kCursorLimitURI);
    u.spawnSteal = uri(kSpawnStealURI);
    u.bypassWall = uri(kBypassWallURI);
    u.cursors = uri(kCursorsURI);
    u.playing = uri(kPlayingURI);
    return u;
}

// Checks from the outside in: header, atom type, claimed size, then the properties the object's
// type calls for. kind and payload are written while checking, so message has a meaning only after
// a true result, and then only in the fields of its kind.
bool decodeSequencerUIMessage(const LV2_Atom* atom, std::size_t available,
                              const SequencerUIURIDs& u, SequencerUIMessage& message) noexcept {
    if (atom == nullptr || available < sizeof(LV2_Atom)) {
        return false;
    }
    if (atom->type != u.atomObject && atom->type != u.atomBlank) {
        return false;
    }
    // available is at least sizeof(LV2_Atom) by the first check, so the subtraction cannot wrap.
    // With 40 bytes available an object may claim at most 32; one claiming fewer than 8 has no
    // room for its id and type.
    if (atom->size < sizeof(LV2_Atom_Object_Body) || atom->size > available - sizeof(LV2_Atom)) {
        return false;
    }
    const auto* body = static_cast<const LV2_Atom_Object_Body*>(LV2_ATOM_BODY_CONST(atom));
    const std::uint32_t size = atom->size;
    // readSettingsProperty fills only what it finds, so in a message object used again, settings
    // from an earlier message would otherwise still be set.
    message.settings = SettingsValues{};

    if (body->otype == u.stateRequest) {
        message.kind = SequencerUIMessage::Kind::stateRequest;
        return true;
    }
    if (body->otype == u.nodeRecords) {
        message.kind = SequencerUIMessage::Kind::nodeRecords;
        bool found = false;
        const bool ok = forEachProperty(body, size, [&](const PropertyValue& p) {
            if (p.key != u.records) {
                return true;
            }
            const std::uint32_t bytes = p.value->size;
            // Whole entries only, and at most kNodeCount of them, checked before recordCount is
            // set because that count bounds the copying loop. A chunk of zero bytes passes and
            // gives a message with no records.
            if (p.value->type != u.atomChunk || bytes % kNodeRecordEntryBytes != 0 ||
                bytes / kNodeRecordEntryBytes > static_cast<std::size_t>(kNodeCount)) {
                return false;
            }
            const auto* data = static_cast<const std::uint8_t*>(LV2_ATOM_BODY_CONST(p.value));
            message.recordCount = bytes / kNodeRecordEntryBytes;
            for (std::size_t i = 0; i < message.recordCount; ++i) {
                const std::uint8_t* entry = data + i * kNodeRecordEntryBytes;
                // An entry is a node index byte followed by the record's kRecordBytes. One index
                // out of range refuses the whole message, although earlier entries are already
                // copied.
                if (entry[0] >= kNodeCount) {
                    return false;
                }
                message.recordNodes[i] = entry[0];
                std::memcpy(message.records[i].bytes.data(), entry + 1, kRecordBytes);
            }
            found = true;
            return true;
        });
        return ok && found;
    }
    if (body->otype == u.settings) {
        message.kind = SequencerUIMessage::Kind::settings;
        // No property is required here, so a message may carry a single setting, or none, and the
        // rest stay empty.
        return forEachProperty(body, size, [&](const PropertyValue& p) {
            return readSettingsProperty(p, u, message.settings);
        });
    }
    if (body->otype == u.snapshot) {
        message.kind = SequencerUIMessage::Kind::snapshot;
        bool haveCursors = false;
        bool havePlaying = false;
        const bool ok = forEachProperty(body, size, [&](const PropertyValue& p) {
            if (p.key == u.playing) {
                const auto v = atomBoolean(p.value, u);
                message.playing = v.value_or(false);
                havePlaying = v.has_value();
                return havePlaying;
            }
            if (p.key != u.cursors) {
                return true;
            }
            // The exact size keeps the fixed-length copy below inside the value: the vector's own
            // header, then kSnapshotValues doubles. The element type is checked separately because
            // other 8-byte elements would give the same size.
            if (p.value->type != u.atomVector ||
                p.value->size != sizeof(LV2_Atom_Vector_Body) + sizeof(double) * kSnapshotValues) {
                return false;
            }
            const auto* vector =
                static_cast<const LV2_Atom_Vector_Body*>(LV2_ATOM_BODY_CONST(p.value));
            if (vector->child_type != u.atomDouble || vector->child_size != sizeof(double)) {
                return false;
            }
            std::memcpy(message.cursors.data(), vector + 1, sizeof(double) * kSnapshotValues);
            haveCursors = std::all_of(message.cursors.begin(), message.cursors.end(),
                                      [](double v) { return std::isfinite(v); });
            return haveCursors;
        });
        return ok && haveCursors && havePlaying;
    }
    if (body->otype == u.fullState) {
        message.kind = SequencerUIMessage::Kind::fullState;
        bool haveGrid = false;
        const bool ok = forEachProperty(body, size, [&](const PropertyValue& p) {
            // Keys other than the grid go to the settings reader, so grid and settings may come in
            // any order. Only the grid is required.
            if (p.key != u.grid) {
                return readSettingsProperty(p, u, message.settings);
            }
            if (p.value->type != u.atomChunk || p.value->size != kGridBytes) {
                return false;
            }
            std::memcpy(message.grid.data(), LV2_ATOM_BODY_CONST(p.value), kGridBytes);
            haveGrid = true;
            return true;
        });
        return ok && haveGrid;
    }
    return false;
}

LV2_Atom_Forge_Ref writeNodeRecords(LV2_Atom_Forge& forge, const SequencerUIURIDs& u,
                                    std::span<const std::uint8_t> nodes,
                                    std::span<const sequencer::NodeRecord> records) noexcept {
    // The shorter span sets the count, and the cap of kNodeCount keeps the loop within data. Given
    // 3 nodes and 2 records, 2 entries are written and the third node is dropped.
    const std::size_t count =
        std::min({nodes.size(), records.size(), static_cast<std::size_t>(kNodeCount)});
    std::array<std::uint8_t, kNodeCount * kNodeRecordEntryBytes> data{};
    for (std::size_t i = 0; i < count; ++i) {
        data[i * kNodeRecordEntryBytes] = nodes[i];
        std::memcpy(&data[i * kNodeRecordEntryBytes + 1], records[i].bytes.data(), kRecordBytes);
    }
    // The forge keeps a pointer to this frame until the pop, so the pop must come before the
    // function returns. While the frame is open, each write also grows the object's size.
    LV2_Atom_Forge_Frame frame;
    const LV2_Atom_Forge_Ref ref = lv2_atom_forge_object(&forge, &frame, 0, u.nodeRecords);
    lv2_atom_forge_key(&forge, u.records);
    // Writes only the chunk's header, announcing the size of the data. The next call must supply
    // exactly that many bytes, and it adds the padding to the next 8-byte boundary.
    lv2_atom_forge_atom(&forge, static_cast<std::uint32_t>(count * kNodeRecordEntryBytes),
                        u.atomChunk);
    lv2_atom_forge_write(&forge, data.data(),
                         static_cast<std::uint32_t>(count * kNodeRecordEntryBytes));
    lv2_atom_forge_pop(&forge, &frame);
    return ref;
}

namespace {

// Writes into the object the caller has open, so it must run between opening that object and its
// pop. An empty setting is left out, which the decoder reads as not mentioned rather than as zero
// or false.
void forgeSettings(LV2_Atom_Forge& forge, const SequencerUIURIDs& u,
                   const SettingsValues& settings) noexcept {
    if (settings.spawnLimit) {
        lv2_atom_forge_key(&forge, u.spawnLimit);
        lv2_atom_forge_long(&forge, *settings.spawnLimit);
    }
    if (settings.cursorLimit) {
        lv2_atom_forge_key(&forge, u.cursorLimit);
        lv2_atom_forge_long(&forge, *settings.cursorLimit);
    }
    if (settings.spawnSteal) {
        lv2_atom_forge_key(&forge, u.spawnSteal);
        lv2_atom_forge_bool(&forge, *settings.spawnSteal);
    }
    if (settings.bypassWall) {
        lv2_atom_forge_key(&forge, u.bypassWall);
        lv2_atom_forge_bool(&forge, *settings.bypassWall);
    }
}

} // namespace

// Sets all four values, so a full state carries every setting. They are matched by position and
// must follow the field order of SettingsValues.
SettingsValues settingsValues(const sequencer::GridSettings& settings) noexcept {
    return {settings.spawnLimit, settings.cursorLimit, settings.spawnSteal, settings.bypassWall};
}

// An empty value leaves the kernel's setting as it is, while 0 and false are passed on like any
// other value.
void applySettings(sequencer::WendlethornSequencerKernel& kernel,
                   const SettingsValues& settings) noexcept {
    if (settings.spawnLimit) {
        kernel.setSpawnLimit(*settings.spawnLimit);
    }
    if (settings.cursorLimit) {
        kernel.setCursorLimit(*settings.cursorLimit);
    }
    if (settings.spawnSteal) {
        kernel.setSpawnSteal(*settings.spawnSteal);
    }
    if (settings.bypassWall) {
        kernel.setBypassWall(*settings.bypassWall);
    }
}

LV2_Atom_Forge_Ref writeSettings(LV2_Atom_Forge& forge, const SequencerUIURIDs& u,
                                 const SettingsValues& settings) noexcept {
    LV2_Atom_Forge_Frame frame;
    const LV2_Atom_Forge_Ref ref = lv2_atom_forge_object(&forge, &frame, 0, u.settings);
    forgeSettings(forge, u, settings);
    lv2_atom_forge_pop(&forge, &frame);
    return ref;
}

LV2_Atom_Forge_Ref writeStateRequest(LV2_Atom_Forge& forge, const SequencerUIURIDs& u) noexcept {
    LV2_Atom_Forge_Frame frame;
    const LV2_Atom_Forge_Ref ref = lv2_atom_forge_object(&forge, &frame, 0, u.stateRequest);
    lv2_atom_forge_pop(&forge, &frame);
    return ref;
}

LV2_Atom_Forge_Ref writeSnapshot(LV2_Atom_Forge& forge, const SequencerUIURIDs& u,
                                 const sequencer::WendlethornSequencerKernel& kernel) noexcept {
    std::array<double, kSnapshotValues> values{};
    // Every cursor slot is sent, because the decoder accepts only the full vector length. Each
    // takes consecutive values in the order node, edge, phase, wrap; with four per cursor, cursor
    // 2 fills 8 to 11. The vector carries no names, so a reader depends on this order.
    for (std::int64_t s = 0; s < sequencer::kMaxCursors; ++s) {
        const auto i = static_cast<std::size_t>(s) * kSnapshotValuesPerCursor;
        values[i] = kernel.cursorNode(s);
        values[i + 1] = kernel.cursorEdge(s);
        values[i + 2] = kernel.cursorPhase(s);
        values[i + 3] = kernel.cursorWrap(s);
    }
    LV2_Atom_Forge_Frame frame;
    const LV2_Atom_Forge_Ref ref = lv2_atom_forge_object(&forge, &frame, 0, u.snapshot);
    lv2_atom_forge_key(&forge, u.playing);
    lv2_atom_forge_bool(&forge, kernel.playingSnapshot() != 0.0);
    lv2_atom_forge_key(&forge, u.cursors);
    lv2_atom_forge_vector(&forge, sizeof(double), u.atomDouble,
                          static_cast<std::uint32_t>(values.size()), values.data());
    lv2_atom_forge_pop(&forge, &frame);
    return ref;
}

// Gathers the grid byte by byte from the kernel, then writes it as one chunk followed by all four
// settings. The decoder refuses any grid that is not exactly kGridBytes long, so it is sent whole.
LV2_Atom_Forge_Ref writeFullState(LV2_Atom_Forge& forge, const SequencerUIURIDs& u,
                                  const sequencer::WendlethornSequencerKernel& kernel) noexcept {
    std::array<std::uint8_t, kGridBytes> grid{};
    for (std::int64_t i = 0; i < kGridBytes; ++i) {
        grid[static_cast<std::size_t>(i)] = kernel.gridByte(i);
    }
    const SettingsValues settings = settingsValues(kernel.settings());
    LV2_Atom_Forge_Frame frame;
    const LV2_Atom_Forge_Ref ref = lv2_atom_forge_object(&forge, &frame, 0, u.fullState);
    lv2_atom_forge_key(&forge, u.grid);
    lv2_atom_forge_atom(&forge, static_cast<std::uint32_t>(kGridBytes), u.atomChunk);
    lv2_atom_forge_write(&forge, grid.data(), static_cast<std::uint32_t>(kGridBytes));
    forgeSettings(forge, u, settings);
    lv2_atom_forge_pop(&forge, &frame);
    return ref;
}

} // namespace wendlethorn::extension
