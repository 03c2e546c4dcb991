// A lilv host for the sequencer bundle's tests: an instance with its control ports, an event
// input that takes MIDI and host positions, and a MIDI output of a chosen capacity whose events
// are collected at absolute frames.
#pragma once

#include "LilvTestHost.h"
#include "extension/SequencerLV2Description.h"
#include "presets/Entry.h"

#include <lv2/atom/atom.h>
#include <lv2/worker/worker.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace wendlethorn::test {

// One MIDI message at an absolute frame (sample time).
struct LV2MidiEvent {
    std::int64_t frame = 0;
    std::vector<std::uint8_t> bytes;
    friend bool operator==(const LV2MidiEvent&, const LV2MidiEvent&) = default;
};

// What a time:Position carries; fields left empty are not sent.
struct HostPositionAtom {
    std::optional<std::int64_t> bar;
    std::optional<float> barBeat;
    std::optional<float> beatsPerMinute;
    std::optional<float> speed;
    std::optional<float> beatsPerBar = 4.0F;
    std::optional<std::int32_t> beatUnit = 4;
    std::optional<std::int64_t> frame;
};

// A host's worker thread: every schedule_work wakes it, and it runs the plug-in's work() once
// for each.
class TestHostWorker {
public:
    TestHostWorker();
    ~TestHostWorker();
    TestHostWorker(const TestHostWorker&) = delete;
    TestHostWorker& operator=(const TestHostWorker&) = delete;

    [[nodiscard]] const LV2_Feature* feature() const { return &feature_; }
    // Starts the thread for an instance that was made with feature().
    void start(LilvInstance* instance);
    // Waits until every job scheduled so far has run.
    void drain();
    // Ends the thread (before the instance goes).
    void stop();

private:
    static LV2_Worker_Status schedule(LV2_Worker_Schedule_Handle handle, std::uint32_t size,
                                      const void* data);
    void loop();

    LV2_Worker_Schedule schedule_{};
    LV2_Feature feature_{};
    LilvInstance* instance_ = nullptr;
    const LV2_Worker_Interface* interface_ = nullptr;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::uint64_t scheduled_ = 0;
    std::uint64_t done_ = 0;
    bool stop_ = false;
    std::thread thread_;
};

class SequencerLilvInstance {
public:
    static constexpr std::size_t kInputCapacity = 1 << 16;
    static constexpr std::size_t kDefaultOutputCapacity = 1 << 16;

    // outputCapacity: the bytes of the output sequence's body (what the host offers).
    SequencerLilvInstance(LilvTestWorld& world, double rate, std::int32_t maxBlockLength,
                          std::size_t outputCapacity = kDefaultOutputCapacity,
                          TestHostWorker* worker = nullptr);
    ~SequencerLilvInstance();
    SequencerLilvInstance(const SequencerLilvInstance&) = delete;
    SequencerLilvInstance& operator=(const SequencerLilvInstance&) = delete;

    [[nodiscard]] bool ok() const { return instance_ != nullptr; }
    [[nodiscard]] LilvInstance* instance() const { return instance_.get(); }

    // Events for the next run, at frames within it, appended in time order.
    void sendMidi(std::int64_t frame, std::vector<std::uint8_t> bytes);
    void sendPosition(std::int64_t frame, const HostPositionAtom& position);
    // Any atom (type, body) for the next run.
    void sendAtom(std::int64_t frame, LV2_URID type, const void* body, std::uint32_t size);
    // Runs frames frames, collects the output into `output` and clears the input.
    void run(std::uint32_t frames);
    // The same without collecting the output (nothing here allocates: for allocation counts).
    void runOnly(std::uint32_t frames);

    float play = 1.0F;
    float tempo = 120.0F;
    float outputChannel = 1.0F;
    float transpose = 0.0F; // off
    float transposeChannel = 1.0F;
    float transposeScale = 0.0F;
    float transposeRoot = 0.0F;
    float lock = 0.0F;
    float newSeed = 0.0F;             // every change picks a new seed
    float freeWheel = 0.0F;           // the host renders faster than real time
    std::vector<LV2MidiEvent> output; // everything the plug-in sent, at absolute frames
    // Every atom the plug-in sent on its notify output (header and body), at absolute frames.
    std::vector<std::pair<std::int64_t, std::vector<std::uint64_t>>> notifications;
    std::int64_t sampleTime = 0; // of the next run's first frame
    std::uint32_t lastOutputBytes = 0;

    // The state property the plug-in saves (type URID, bytes), and a restore from one (or none).
    [[nodiscard]] std::optional<std::pair<LV2_URID, std::string>> savedProperty();
    void restoreProperty(std::optional<std::pair<LV2_URID, std::string>> property);
    // Restores a state as a host loads it: the plug-in's property through its state interface,
    // and the state's control port values into this instance's ports.
    void restoreState(const LilvState* state);
    // The state a host saves of this instance: the plug-in's property and every control port.
    // The caller frees it (lilv_state_free).
    [[nodiscard]] LilvState* saveState();
    // The control port with that symbol, or null.
    [[nodiscard]] float* controlPort(std::string_view symbol);

    // The output buffer as the host allocated it: header plus capacity bytes, nothing more.
    std::vector<std::uint8_t>& outputStorage() { return outputStorage_; }

private:
    // Hands the plug-in empty output and notify buffers and runs it.
    void runPlugin(std::uint32_t frames);

    LilvTestWorld& world_;
    TestHostFeatures features_;
    std::vector<std::uint64_t> inputStorage_;
    LV2_Atom_Sequence* input_ = nullptr;
    std::vector<std::uint8_t> outputStorage_;
    std::vector<std::uint64_t> notifyStorage_;
    std::size_t outputCapacity_ = 0;
    TestHostWorker* worker_ = nullptr;
    ActiveLilvInstance instance_; // last: it goes first
};

// The events with, before each note-on of a pitch still sounding on its channel, that pitch's
// note-off at the same frame: the engine's events as the plug-in's MIDI output carries them.
[[nodiscard]] std::vector<LV2MidiEvent>
withRetriggerNoteOffs(const std::vector<LV2MidiEvent>& events);

// The factory presets as the preset files in the source tree give them, read once.
[[nodiscard]] const std::vector<presets::Entry>& factoryEntries();

} // namespace wendlethorn::test
