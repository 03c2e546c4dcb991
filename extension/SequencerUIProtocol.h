// The messages between the sequencer's UI and its DSP, as atom objects. The UI sends its edits
// (node records as the editor wrote them, the grid-wide settings) and asks for the full state on
// the event input; the DSP sends snapshots of the play heads (at most 60 a second) and the full
// state on its notify output. Every message is bounded: decoding reads nothing outside the atom
// and allocates nothing, so the DSP decodes on the audio thread.
#pragma once

#include "sequencer/NodeRecord.h"
#include "sequencer/WendlethornSequencerKernel.h"

#include <lv2/atom/atom.h>
#include <lv2/atom/forge.h>
#include <lv2/urid/urid.h>

#include <array>
#include <cstdint>
#include <optional>
#include <span>

namespace wendlethorn::extension {

// URIs of the message types and their properties.
inline constexpr const char* kNodeRecordsURI = "urn:hollowmere:wendlethorn:sequencer#NodeRecords";
inline constexpr const char* kSettingsURI = "urn:hollowmere:wendlethorn:sequencer#Settings";
inline constexpr const char* kStateRequestURI = "urn:hollowmere:wendlethorn:sequencer#StateRequest";
inline constexpr const char* kSnapshotURI = "urn:hollowmere:wendlethorn:sequencer#Snapshot";
inline constexpr const char* kFullStateURI = "urn:hollowmere:wendlethorn:sequencer#FullState";
inline constexpr const char* kRecordsURI = "urn:hollowmere:wendlethorn:sequencer#records";
inline constexpr const char* kGridURI = "urn:hollowmere:wendlethorn:sequencer#grid";
inline constexpr const char* kSpawnLimitURI = "urn:hollowmere:wendlethorn:sequencer#spawnLimit";
inline constexpr const char* kCursorLimitURI = "urn:hollowmere:wendlethorn:sequencer#cursorLimit";
inline constexpr const char* kSpawnStealURI = "urn:hollowmere:wendlethorn:sequencer#spawnSteal";
inline constexpr const char* kBypassWallURI = "urn:hollowmere:wendlethorn:sequencer#bypassWall";
inline constexpr const char* kCursorsURI = "urn:hollowmere:wendlethorn:sequencer#cursors";
inline constexpr const char* kPlayingURI = "urn:hollowmere:wendlethorn:sequencer#playing";

// One node's record in a NodeRecords message: the node index (row * 8 + column), then its bytes.
inline constexpr std::size_t kNodeRecordEntryBytes = 1 + sequencer::kRecordBytes;
// Values per play head in a snapshot: node, edge, phase, wrap (as the snapshot blocks hold them).
inline constexpr std::size_t kSnapshotValuesPerCursor = 4;
inline constexpr std::size_t kSnapshotValues =
    static_cast<std::size_t>(sequencer::kMaxCursors) * kSnapshotValuesPerCursor;
// Room one message of any kind takes in a sequence, event header included.
inline constexpr std::uint32_t kLargestMessageBytes = 1024;

struct SequencerUIURIDs {
    LV2_URID atomChunk = 0;
    LV2_URID atomBool = 0;
    LV2_URID atomInt = 0;
    LV2_URID atomLong = 0;
    LV2_URID atomDouble = 0;
    LV2_URID atomVector = 0;
    LV2_URID atomObject = 0;
    LV2_URID atomBlank = 0;
    LV2_URID nodeRecords = 0;
    LV2_URID settings = 0;
    LV2_URID stateRequest = 0;
    LV2_URID snapshot = 0;
    LV2_URID fullState = 0;
    LV2_URID records = 0;
    LV2_URID grid = 0;
    LV2_URID spawnLimit = 0;
    LV2_URID cursorLimit = 0;
    LV2_URID spawnSteal = 0;
    LV2_URID bypassWall = 0;
    LV2_URID cursors = 0;
    LV2_URID playing = 0;

    // Instantiation thread (the map may allocate).
    [[nodiscard]] static SequencerUIURIDs mapped(const LV2_URID_Map& map);
};

// The grid-wide settings a message carries; absent ones stay as they are.
struct SettingsValues {
    std::optional<std::int64_t> spawnLimit;
    std::optional<std::int64_t> cursorLimit;
    std::optional<bool> spawnSteal;
    std::optional<bool> bypassWall;

    friend bool operator==(const SettingsValues&, const SettingsValues&) = default;
};

// All four settings as they stand in an engine (any thread).
[[nodiscard]] SettingsValues settingsValues(const sequencer::GridSettings& settings) noexcept;
// Sets the settings a message carries; the others stay (main thread, or the render thread
// between render calls).
void applySettings(sequencer::WendlethornSequencerKernel& kernel,
                   const SettingsValues& settings) noexcept;

// A decoded message. Large enough for any message; decoding fills only its kind's fields.
struct SequencerUIMessage {
    enum class Kind { nodeRecords, settings, stateRequest, snapshot, fullState };
    Kind kind = Kind::stateRequest;
    std::size_t recordCount = 0;
    std::array<std::uint8_t, sequencer::kNodeCount> recordNodes{};
    std::array<sequencer::NodeRecord, sequencer::kNodeCount> records{};
    SettingsValues settings;
    std::array<double, kSnapshotValues> cursors{};
    bool playing = false;
    std::array<std::uint8_t, sequencer::kGridBytes> grid{};
};

// Reads the atom at `atom`, of which `available` bytes (header included) may be read. False,
// with `message` in an unspecified state, for anything that is not a complete message of a known
// kind: wrong types, sizes past `available`, node indices outside the grid, more than 64 records,
// a grid of the wrong size. Any thread; allocates nothing.
[[nodiscard]] bool decodeSequencerUIMessage(const LV2_Atom* atom, std::size_t available,
                                            const SequencerUIURIDs& urids,
                                            SequencerUIMessage& message) noexcept;

// Writers into a forge (which must have kLargestMessageBytes free, or the write fails with the
// forge's 0 reference). Each writes one complete object atom. Any thread; allocate nothing.
LV2_Atom_Forge_Ref writeNodeRecords(LV2_Atom_Forge& forge, const SequencerUIURIDs& urids,
                                    std::span<const std::uint8_t> nodes,
                                    std::span<const sequencer::NodeRecord> records) noexcept;
LV2_Atom_Forge_Ref writeSettings(LV2_Atom_Forge& forge, const SequencerUIURIDs& urids,
                                 const SettingsValues& settings) noexcept;
LV2_Atom_Forge_Ref writeStateRequest(LV2_Atom_Forge& forge, const SequencerUIURIDs& urids) noexcept;
// The engine's snapshot blocks and playing flag, as the engine published them.
LV2_Atom_Forge_Ref writeSnapshot(LV2_Atom_Forge& forge, const SequencerUIURIDs& urids,
                                 const sequencer::WendlethornSequencerKernel& kernel) noexcept;
// The engine's grid and settings.
LV2_Atom_Forge_Ref writeFullState(LV2_Atom_Forge& forge, const SequencerUIURIDs& urids,
                                  const sequencer::WendlethornSequencerKernel& kernel) noexcept;

} // namespace wendlethorn::extension
