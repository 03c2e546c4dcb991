// The instrument plug-in behind the LV2 plug-in interface: control ports become parameter events,
// the atom input's MIDI becomes the render call's event list, and the plug-in model renders it.
#pragma once

#include "extension/InstrumentLV2Description.h"
#include "instrument/WendlethornInstrumentAudioUnit.h"

#include <lv2/atom/atom.h>
#include <lv2/core/lv2.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace wendlethorn::extension {

class InstrumentLV2Plugin {
public:
    static constexpr const char* kURI = kPluginURI;
    // Most events one render call carries; more in one run are split into further calls.
    static constexpr std::size_t kEventCapacity = 2048;
    // Largest block length taken from the host; longer runs are rendered in pieces.
    static constexpr std::uint32_t kLargestBlockLength = 65536;

    // Host thread (LV2 instantiation). Nothing when the host offers no URID map, or the
    // plug-in cannot be built or allocated at this rate. bundlePath may be null.
    [[nodiscard]] static std::unique_ptr<InstrumentLV2Plugin>
    create(double sampleRate, const char* bundlePath, const LV2_Feature* const* features);

    // Audio thread or instantiation thread, as LV2 allows; stores the pointer only.
    void connectPort(std::uint32_t port, void* data) noexcept;

    // Instantiation thread: (re)starts rendering from silence at sample time 0.
    void activate();
    // Instantiation thread: releases the voices and echoes.
    void deactivate();

    // Audio thread: applies changed knob ports, then renders frames through the plug-in model
    // with the atom input's MIDI at its frames. Allocates nothing, takes no lock.
    void run(std::uint32_t frames) noexcept;

    // State extension; any thread but the audio thread, concurrently with run. A restore sets
    // the knobs from the saved dictionary (its defaults where it has none), and the next run
    // then sets every knob from its port again: the ports are what the host saves and shows,
    // so after any restore what sounds is what the ports say.
    LV2_State_Status save(LV2_State_Store_Function store, LV2_State_Handle handle);
    LV2_State_Status restore(LV2_State_Retrieve_Function retrieve, LV2_State_Handle handle);

    [[nodiscard]] std::uint32_t maxBlockLength() const noexcept { return maxBlockLength_; }
    [[nodiscard]] const instrument::WendlethornInstrumentAudioUnit& unit() const { return *unit_; }

private:
    struct Key {
        explicit Key() = default;
    };

public:
    // Use create().
    explicit InstrumentLV2Plugin(Key) {}

private:
    struct URIDs {
        LV2_URID atomSequence = 0;
        LV2_URID atomString = 0;
        LV2_URID atomBeatTime = 0;
        LV2_URID midiEvent = 0;
        LV2_URID paramsState = 0;
    };

    void renderPiece(std::uint32_t start, std::uint32_t length) noexcept;

    URIDs urids_;
    std::shared_ptr<instrument::WendlethornInstrumentAudioUnit> unit_;
    plugin::AURenderBlock renderBlock_;
    std::uint32_t maxBlockLength_ = kFallbackMaxBlockLength;

    std::array<const float*, kKnobPortCount> knobPorts_{};
    std::array<float, kKnobPortCount> lastKnobPortValues_{};
    // Set by restore: the next run applies every knob port, changed or not.
    std::atomic<bool> reapplyKnobPorts_{false};
    const LV2_Atom_Sequence* eventIn_ = nullptr;
    float* leftOut_ = nullptr;
    float* rightOut_ = nullptr;

    std::vector<plugin::AURenderEvent> events_; // kEventCapacity slots, filled from the front
    std::size_t eventCount_ = 0;
    std::int64_t sampleTime_ = 0;
};

} // namespace wendlethorn::extension
