// The sequencer plug-in behind the LV2 plug-in interface: the control ports drive its internal
// transport, a host's time:Position switches it to the host's transport, and the MIDI it plays
// leaves on the atom output merged in time order with the MIDI that came in (a retriggered note
// first gets its note-off there, so every note-on of the pattern has its own note-off, and
// notes leave on the output channel port's channel). A note-on on the transpose channel that
// comes in becomes the key that transposes the pattern, from its frame on, while the transpose
// port is not off. Its UI talks to it
// through messages on the event input and the notify output (SequencerUIProtocol.h).
//
// The implementation is split by concept: SequencerLV2Plugin.cpp (creation, ports, run, state),
// SequencerLV2Transport.cpp (host position and bar-true following), SequencerLV2Output.cpp (MIDI
// output, the UI's messages and the notifications).
//
// Activation keeps the transport the host last gave: once a host has sent a time:Position the
// pattern plays only while that transport rolls (re-activation counts as stopped until the host
// says otherwise); before any, the play and tempo ports drive it. Notes sounding when the plug-in
// is deactivated get their note-offs at frame 0 of the first run after re-activation. An edit
// from the UI that changes the saved state sends state:StateChanged on the notify output.
//
// Threads. create, activate and deactivate run on the instantiation thread; run on the audio
// thread; save and restore on any other thread, concurrently with run. run allocates nothing
// and takes no lock.
#pragma once

#include "extension/SequencerLV2Description.h"
#include "extension/SequencerUIProtocol.h"
#include "sequencer/BalancedNoteOutput.h"
#include "sequencer/WendlethornSequencerAudioUnit.h"
#include "sync/BarLineFollower.h"

#include <lv2/atom/atom.h>
#include <lv2/atom/forge.h>
#include <lv2/core/lv2.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>
#include <lv2/worker/worker.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

namespace wendlethorn::extension {

class SequencerLV2Plugin {
public:
    static constexpr const char* kURI = kSequencerPluginURI;
    // The sequencer's own events one run holds before merging; more are dropped and counted.
    static constexpr std::size_t kPatternEventCapacity = 8192;
    // Largest block length taken from the host; longer runs are rendered in pieces.
    static constexpr std::uint32_t kLargestBlockLength = 65536;
    static constexpr std::uint32_t kFallbackBlockLength = 4096;

    // Instantiation thread. Nothing when the host offers no URID map or the rate is unusable.
    // bundlePath is not used (the presets live in the Turtle).
    [[nodiscard]] static std::unique_ptr<SequencerLV2Plugin>
    create(double sampleRate, const char* bundlePath, const LV2_Feature* const* features);

    // Audio thread or instantiation thread, as LV2 allows; stores the pointer only.
    void connectPort(std::uint32_t port, void* data) noexcept;

    // Instantiation thread: (re)starts from sample time 0, on the control ports' transport until
    // the host sends a position, else on the host's transport, stopped until it rolls.
    void activate();
    // Instantiation thread: keeps the sounding notes for their note-offs in the next run.
    void deactivate();

    // Audio thread: frames frames of the pattern, split at the host's position events.
    void run(std::uint32_t frames) noexcept;

    // Worker extension (the host's worker thread): catches a locked pattern up to the song
    // position the host jumped to (SongPositionCatchUp). Without the host's worker, and while
    // the host freewheels, run catches up itself.
    void work() noexcept;

    // State extension; any thread but the audio thread, concurrently with run.
    LV2_State_Status save(LV2_State_Store_Function store, LV2_State_Handle handle);
    LV2_State_Status restore(LV2_State_Retrieve_Function retrieve, LV2_State_Handle handle);

    // Any thread: events not written since creation because the host's output buffer (or the
    // pattern's own event store) was full.
    [[nodiscard]] std::uint64_t droppedEvents() const noexcept {
        return droppedEvents_.load(std::memory_order_relaxed);
    }
    [[nodiscard]] std::uint32_t maxBlockLength() const noexcept { return maxBlockLength_; }
    [[nodiscard]] sequencer::WendlethornSequencerAudioUnit& unit() const { return *unit_; }

private:
    struct Key {
        explicit Key() = default;
    };

public:
    // Use create().
    explicit SequencerLV2Plugin(Key) {}

private:
    struct URIDs {
        LV2_URID atomSequence = 0;
        LV2_URID atomString = 0;
        LV2_URID atomInt = 0;
        LV2_URID atomLong = 0;
        LV2_URID atomFloat = 0;
        LV2_URID atomDouble = 0;
        LV2_URID atomObject = 0;
        LV2_URID atomBlank = 0;
        LV2_URID atomBeatTime = 0;
        LV2_URID midiEvent = 0;
        LV2_URID timePosition = 0;
        LV2_URID timeBar = 0;
        LV2_URID timeBarBeat = 0;
        LV2_URID timeBeatsPerBar = 0;
        LV2_URID timeBeatUnit = 0;
        LV2_URID timeBeatsPerMinute = 0;
        LV2_URID timeSpeed = 0;
        LV2_URID timeFrame = 0;
        LV2_URID sequencerState = 0;
        LV2_URID stateChanged = 0;
    };

    // The host's last time:Position, at the sample time it arrived. Audio thread only.
    struct HostPosition {
        double beatsPerMinute = 0.0; // 0 until the host gives a tempo
        double speed = 0.0;
        double beatsPerBar = 4.0;
        std::int64_t beatUnit = 4;
        double bar = 0.0;        // bars since the timeline began
        double barBeat = 0.0;    // beats since the bar began
        double frame = 0.0;      // the host's frame position
        bool hasBarBeat = false; // the host has sent time:bar and time:barBeat
        std::int64_t atSampleTime = 0;
    };

    // One MIDI message of the pattern, at a frame of the current run.
    struct PatternEvent {
        std::uint32_t frame = 0;
        std::array<std::uint8_t, 3> bytes{};
    };

    void resetTransport() noexcept;
    void renderPieces(std::uint32_t start, std::uint32_t end) noexcept;
    void applyPosition(const LV2_Atom_Object* position, std::uint32_t frame) noexcept;
    // One piece of the pattern bar-true on the host's transport, as it stands at the piece's
    // first frame (the last position carried on).
    void renderFollowing(std::int64_t sampleTime, std::uint32_t length) noexcept;
    [[nodiscard]] double beatsSincePosition(std::int64_t sampleTime) const noexcept;
    // The host's tempo, or the tempo port's while the host has given none. Beats per minute.
    [[nodiscard]] double tempoInForce() const noexcept;
    // The lock port's value into the engine, and a new seed when the new-seed port changed.
    void readLockPorts() noexcept;
    void writeOutput(std::uint32_t frames) noexcept;
    void applyMessage(const SequencerUIMessage& message) noexcept;
    void writeNotifications(std::uint32_t frames) noexcept;
    // Puts the note-offs of the notes held at deactivation first in this run's events.
    void endHeldNotes() noexcept;
    // Reads the channel and transposition ports into the unit.
    void readMidiPorts() noexcept;
    // Keeps one of the pattern's messages for the output, after the note-off a retrigger needs.
    void keepPatternEvent(std::uint32_t frame, const std::uint8_t* bytes,
                          std::size_t length) noexcept;

    URIDs urids_;
    double sampleRate_ = 44100.0;
    std::shared_ptr<sequencer::WendlethornSequencerAudioUnit> unit_;
    plugin::AURenderBlock renderBlock_;
    std::uint32_t maxBlockLength_ = kFallbackBlockLength;

    const float* playPort_ = nullptr;
    const float* tempoPort_ = nullptr;
    const float* lockPort_ = nullptr;
    const float* newSeedPort_ = nullptr;
    const float* freeWheelPort_ = nullptr;
    const LV2_Worker_Schedule* schedule_ = nullptr; // the host's worker, if it offers one
    const LV2_Atom_Sequence* eventIn_ = nullptr;
    LV2_Atom_Sequence* midiOut_ = nullptr;
    LV2_Atom_Sequence* notify_ = nullptr;
    const float* outputChannelPort_ = nullptr;
    const float* transposePort_ = nullptr;
    const float* transposeChannelPort_ = nullptr;
    const float* transposeScalePort_ = nullptr;
    const float* transposeRootPort_ = nullptr;

    SequencerUIURIDs uiUrids_;
    SequencerUIMessage message_; // decoding space for one incoming message
    LV2_Atom_Forge forge_{};     // initialised at creation; run only points it at the buffer
    std::atomic<bool> stateChanged_{true}; // set by restore: the UI gets the full state
    bool stateRequested_ = false;
    bool savedStateChanged_ = false;    // an edit changed what save() writes: tell the host
    bool hostTransportSeen_ = false;    // the host has sent a time:Position since creation
    std::int64_t snapshotInterval_ = 1; // frames between snapshots at the least

    float lastNewSeedValue_ = 0.0F; // the new-seed port's value at the last run
    bool newSeedValueSeen_ = false; // the first value read picks nothing
    // Set by restore: the new-seed port's next value is the one the host restored with the
    // state, which picks nothing (the state's seed stays).
    std::atomic<bool> newSeedValueRestored_{false};

    HostPosition position_;
    sync::BarLineFollower follower_{0.0}; // made at the plug-in's rate by create
    std::int64_t pieceSampleTime_ = 0;    // sample time of the piece being rendered
    std::int64_t sampleTime_ = 0;         // sample time of the current run's first frame

    // Notes that were sounding at deactivation (status and note), ended by the next run.
    std::array<std::array<std::uint8_t, 2>, sequencer::kMaxActiveNotes> heldNotes_{};
    std::size_t heldNoteCount_ = 0;

    // The notes sounding on the output (audio thread only).
    sequencer::BalancedNoteOutput outputNotes_;
    std::array<PatternEvent, kPatternEventCapacity> patternEvents_{};
    std::size_t patternEventCount_ = 0;
    std::atomic<std::uint64_t> droppedEvents_{0};
};

} // namespace wendlethorn::extension
