// The program's pieces wired on a JACK server as the program wires them, and what a test of
// following the JACK transport watches them with.
#pragma once

#include "AudioThreadAllocations.h"
#include "EngineStudio.h"
#include "JackMidiClients.h"

#include "host/audio/AudioEngine.h"
#include "host/core/HostTransport.h"
#include "host/core/WendlethornDriver.h"
#include "instrument/WendlethornInstrumentAudioUnit.h"
#include "presets/WendlethornFactory.h"
#include "sequencer/Tempo.h"
#include "sequencer/WendlethornSequencerAudioUnit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace wendlethorn::test {

inline constexpr std::size_t kStudioMaxEvents = 200000;

// The program's pieces, wired as the program wires them: the engine on JACK, the driver with
// the engine's MIDI output as its tap, the host transport on the sequencer. `tap` logs what the
// sequencer hands the driver: the instrument's events (with play-through on), which the MIDI
// output carries with a note-off added before each retrigger.
struct Studio : EngineStudio {
    SentMidiLog tap{kStudioMaxEvents};

    // Starts the engine and configures the driver; the preset is applied, stopped.
    [[nodiscard]] testing::AssertionResult wire(std::size_t preset) {
        if (auto wired = wireEngine(); !wired) {
            return wired;
        }
        // The grid is still empty: nothing is sent while the log goes in.
        sequencer->setMIDIOutputEventBlock(tap.wrap(sequencer->MIDIOutputEventBlock()));
        sequencer->setCurrentPreset(sequencer->factoryPresets().at(preset));
        instrument->setCurrentPreset(instrument->factoryPresets().at(preset));
        const double tempo = presets::WendlethornFactory::entries().at(preset).tempo;
        sequencer->setTempo(sequencer::clampedTempo(tempo));
        sequencer->setPlaying(false);
        return testing::AssertionSuccess();
    }

    // The engine stops before the log it writes goes.
    ~Studio() override { engine.stop(); }
};

[[nodiscard]] inline bool startsNote(const std::array<std::uint8_t, 3>& b) {
    return (b[0] & 0xF0) == 0x90 && b[2] > 0;
}

// What the render thread saw at each render of the instrument: its sample time and the
// transport's frame, for mapping the notes' sample times onto the transport.
struct TransportLog {
    struct Entry {
        std::int64_t sampleTime = 0;
        std::int64_t frame = 0;
        bool rolling = false;
    };
    std::vector<Entry> entries = std::vector<Entry>(200000);
    std::atomic<std::size_t> count{0};
    plugin::ObserverToken token{};

    TransportLog(instrument::WendlethornInstrumentAudioUnit& instrument,
                 host::AudioEngine& engine) {
        token = instrument
                    .tokenByAddingRenderObserver(
                        [this, &engine](plugin::AudioUnitRenderActionFlags flags,
                                        const plugin::AudioTimeStamp& timestamp,
                                        plugin::AUAudioFrameCount, std::int64_t) {
                            const std::size_t n = count.load(std::memory_order_relaxed);
                            host::TransportPosition p;
                            if ((flags & plugin::kRenderActionPreRender) == 0 ||
                                n == entries.size() || !engine.queryTransport(p)) {
                                return;
                            }
                            entries[n] = {static_cast<std::int64_t>(timestamp.sampleTime), p.frame,
                                          p.rolling};
                            count.store(n + 1, std::memory_order_release);
                        })
                    .value();
    }
    // The transport frame at a sample time; -1 when no rolling render began at or before it.
    [[nodiscard]] std::int64_t frameAt(std::int64_t sampleTime) const {
        const std::size_t n = count.load(std::memory_order_acquire);
        for (std::size_t i = n; i-- > 0;) {
            if (entries[i].sampleTime <= sampleTime) {
                return entries[i].rolling ? entries[i].frame + (sampleTime - entries[i].sampleTime)
                                          : -1;
            }
        }
        return -1;
    }
};

// What a test of following watches the studio with, the studio set to follow: a timebase
// master, a client that counts xruns, the audio thread's allocations and the transport per
// render.
struct FollowWatch {
    JackTimebaseMaster master;
    JackMidiRecorder xruns{"xruns", 16};
    AllocationWatch allocations;
    TransportLog log;

    FollowWatch(Studio& studio, double bpm)
        : master("master", bpm), allocations(*studio.instrument),
          log(*studio.instrument, studio.engine) {
        studio.transport->setFollowing(true);
    }
    [[nodiscard]] bool open() const { return master.open() && xruns.open(); }
    void detach(Studio& studio) {
        studio.instrument->removeRenderObserver(log.token);
        studio.instrument->removeRenderObserver(allocations.token);
    }
};

} // namespace wendlethorn::test
