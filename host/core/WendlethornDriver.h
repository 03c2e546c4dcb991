// Runs the sequencer inside the instrument's render cycle, so that the notes it emits in a
// cycle play in that same cycle at their exact frames.
#pragma once

#include "host/core/HostTransport.h"
#include "host/core/PatternCueSource.h"
#include "instrument/WendlethornInstrumentAudioUnit.h"
#include "plugin/AudioPCMBuffer.h"
#include "plugin/Error.h"
#include "sequencer/BalancedNoteOutput.h"
#include "sequencer/WendlethornSequencerAudioUnit.h"

#include <atomic>
#include <memory>
#include <optional>

namespace wendlethorn::host {

// Main thread: created with both plug-ins, configured once, torn down when destroyed. The
// observer it installs, the sequencer's render and the MIDI forwarding run on the instrument's
// render thread and neither allocate nor lock.
class WendlethornDriver {
public:
    WendlethornDriver(std::shared_ptr<sequencer::WendlethornSequencerAudioUnit> sequencer,
                      std::shared_ptr<instrument::WendlethornInstrumentAudioUnit> instrument);
    ~WendlethornDriver();
    WendlethornDriver(const WendlethornDriver&) = delete;
    WendlethornDriver& operator=(const WendlethornDriver&) = delete;

    // Gives the sequencer the instrument's format and block size, allocates its render
    // resources unless they already are, routes its MIDI into the instrument's MIDI scheduling
    // and installs the render observer (last, so that its first call finds everything ready).
    // Fails with the sequencer's bus or allocation error; nothing is installed then.
    [[nodiscard]] plugin::Result<void> configure();

    // Main thread, while nothing renders the instrument: when the instrument's format or block
    // limit is no longer the sequencer's (the audio output came back at another rate), gives
    // the sequencer the instrument's again and installs everything anew, so the pattern keeps
    // its tempo and the notes their pitch. Nothing happens when they still agree.
    [[nodiscard]] plugin::Result<void> followInstrument();

    // Main thread: whether the instrument plays the sequencer's notes. Off, only the MIDI
    // output carries them and the instrument is silenced at once (All Sound Off).
    void setPlayThrough(bool on);
    [[nodiscard]] bool playThrough() const noexcept {
        return playThrough_->load(std::memory_order_relaxed);
    }

    const std::shared_ptr<sequencer::WendlethornSequencerAudioUnit> sequencer;
    const std::shared_ptr<instrument::WendlethornInstrumentAudioUnit> instrument;
    std::optional<plugin::ObserverToken> renderObserverToken;
    std::shared_ptr<plugin::AudioPCMBuffer> scratchBuffer;
    // Set before configure: where every note the sequencer sends also goes (the audio engine's
    // MIDI output), the same bytes at the same sample times as the instrument gets them, with
    // one addition for receivers that give each note-on a voice: a retrigger of a sounding note
    // is preceded, at its sample time, by that note's note-off (BalancedNoteOutput.h), so every
    // note-on on the tap has its note-off. The instrument gets the engine's events unchanged.
    plugin::AUMIDIOutputEventBlock midiTap;
    // Set before configure: the transport the sequencer may follow. While it follows, it renders
    // the sequencer's cycles bar-true (HostTransport::renderFollowing); otherwise, and without
    // one, the sequencer renders on its internal clock.
    std::shared_ptr<HostTransport> hostTransport;
    // Set before configure: a clock the pattern may follow (the MIDI clock received). In every
    // cycle it gives a cue for (and the transport does not render), the cue renders the
    // sequencer instead of its render block.
    std::shared_ptr<PatternCueSource> cueSource;

private:
    std::shared_ptr<std::atomic<bool>> playThrough_ = std::make_shared<std::atomic<bool>>(true);
    // The tap's sounding notes; render thread only, kept across reconfigurations.
    std::shared_ptr<sequencer::BalancedNoteOutput> tapNotes_ =
        std::make_shared<sequencer::BalancedNoteOutput>();
};

} // namespace wendlethorn::host
