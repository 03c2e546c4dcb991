// The host window's start-up: registering and instantiating both plug-ins, then wiring them
// to the audio engine, the render driver and the editors.
#include "host/app/HostViewController.h"

#include "host/app/FileMenu.h"
#include "host/app/KnobLearnMenu.h"
#include "host/app/SessionKeeper.h"

#include <QCoreApplication>
#include <QLabel>
#include <QPushButton>

#include <iostream>
#include <string_view>

namespace wendlethorn::host {

using namespace wendlethorn::plugin;
using instrument::WendlethornInstrumentAudioUnit;
using sequencer::WendlethornSequencerAudioUnit;

namespace {

// Host-side failures: one line on standard output.
void printFailure(std::string_view prefix, const std::string& reason) {
    // std::endl also flushes, so the line is out at once even when the output is buffered.
    std::cout << prefix << reason << std::endl;
}

} // namespace

// The registry answers through a callback, which posts the result to the application object's
// thread. There the next step runs if the result holds a unit and the controller still exists;
// otherwise the failure is printed and, if there is a controller left, its state becomes failed.
void HostViewController::instantiateThenOnMainThread(const AudioComponentDescription& description,
                                                     std::string_view failurePrefix,
                                                     InstantiatedStep then) {
    // The controller may be destroyed while the plug-in is being instantiated, so the callbacks
    // hold a weak pointer and not this.
    const QPointer<HostViewController> weak(this);
    services_.registry->instantiate(
        description, kInstantiationLoadInProcess,
        [weak, prefix = std::string(failurePrefix),
         then = std::move(then)](Result<std::shared_ptr<AUAudioUnit>> result) {
            // Worker thread: only the hop to the main thread happens here.
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [weak, prefix, then, result = std::move(result)] {
                    // Read once, on the main thread, where the controller lives: it cannot vanish
                    // between the check and the call.
                    HostViewController* self = weak.data();
                    if (self != nullptr && result.ok() && result.value()) {
                        then(*self, result.value());
                        return;
                    }
                    // "unknown" stands for a result that is ok but does not lead to the next step:
                    // it holds no unit, or the controller has gone.
                    printFailure(prefix, result.ok() ? std::string("unknown")
                                                     : result.error().description());
                    if (self != nullptr) {
                        self->wiringState_ = WiringState::failed;
                    }
                },
                Qt::QueuedConnection);
        });
}

void HostViewController::registerAndInstantiatePlugins() {
    ComponentRegistry& registry = *services_.registry;
    // Both classes are registered before the first instantiation, because the second one starts
    // from the callback of the first.
    registry.registerSubclass(services_.sequencerFactory, sequencer::kSequencerComponentDescription,
                              sequencer::kSequencerComponentName,
                              sequencer::kSequencerComponentVersion);
    registry.registerSubclass(
        services_.instrumentFactory, instrument::kInstrumentComponentDescription,
        instrument::kInstrumentComponentName, instrument::kInstrumentComponentVersion);
    // The instrument first; the sequencer only once the instrument is there.
    instantiateThenOnMainThread(instrument::kInstrumentComponentDescription,
                                "Failed to instantiate instrument: ",
                                [](HostViewController& self, std::shared_ptr<AUAudioUnit> node) {
                                    self.instrumentInstantiated(std::move(node));
                                });
}

void HostViewController::instrumentInstantiated(std::shared_ptr<AUAudioUnit> instrumentNode) {
    wiringState_ = WiringState::instrumentReady;
    instantiateThenOnMainThread(
        sequencer::kSequencerComponentDescription, "Failed to instantiate sequencer: ",
        [instrumentNode](HostViewController& self, std::shared_ptr<AUAudioUnit> node) {
            self.connectPlugins(std::move(node), instrumentNode);
        });
}

void HostViewController::connectPlugins(std::shared_ptr<AUAudioUnit> sequencerNode,
                                        std::shared_ptr<AUAudioUnit> instrumentNode) {
    avSequencer = std::move(sequencerNode);
    avInstrument = std::move(instrumentNode);
    // The casts give null for a unit of another class. The driver and its helpers are then not
    // made, but the engine, the editors and the rest of the wiring still go ahead.
    audioUnit = std::dynamic_pointer_cast<WendlethornSequencerAudioUnit>(avSequencer);
    instrumentUnit = std::dynamic_pointer_cast<WendlethornInstrumentAudioUnit>(avInstrument);

    engine.attachNode(avInstrument);
    // The engine is started only once the instrument is connected. A failure of either step is
    // shown and the wiring continues, so a missing device does not stop the program from being
    // used.
    if (auto connected = engine.connectToMainMixer(avInstrument); !connected) {
        showAudioFailure(connected.error().description());
    } else if (auto started = engine.start(); !started) {
        showAudioFailure(started.error().description());
    }

    if (audioUnit && instrumentUnit) {
        audioUnit->setPlaying(false);
        driver = std::make_unique<WendlethornDriver>(audioUnit, instrumentUnit);
        // What the sequencer sends is kept for "Save Recent MIDI…" and goes to the MIDI output.
        driver->midiTap = fileMenu->recentMidiTap(engine.midiOutputBlock());
        hostTransport = std::make_shared<HostTransport>(engine, audioUnit->kernel);
        hostTransport->install(*audioUnit);
        driver->hostTransport = hostTransport;
        catchUpWorker = std::make_unique<CatchUpWorker>(audioUnit);
        linkSync = std::make_shared<LinkSync>();
        // Made after the transport and the link, since it is given both.
        clockSync = std::make_shared<ClockSync>(audioUnit->kernel, hostTransport, linkSync);
        (void)engine.addRenderCycleClient(clockSync);
        driver->cueSource = clockSync;
        midiInputRouter = std::make_shared<MidiInputRouter>(
            audioUnit->kernel, instrumentUnit->scheduleMIDIEventBlock());
        (void)engine.addRenderCycleClient(midiInputRouter);
        // Configured once the tap, the transport and the cue source are in place. The clock learns
        // that the sequencer is ready only if this succeeds.
        if (auto configured = driver->configure(); !configured) {
            printFailure("Bridge configure error: ", configured.error().description());
        } else {
            clockSync->setSequencerReady(true);
        }
        // A later start of the output (a server that appeared or came back) may bring another
        // rate or block size; the sequencer takes it before anything renders.
        engine.setFormatObserver([this] {
            if (!driver) {
                return;
            }
            if (auto followed = driver->followInstrument(); !followed) {
                printFailure("Bridge configure error: ", followed.error().description());
            }
        });
    }
    // Play needs a driver, and also a running engine if there are audio systems.
    playButton->setEnabled(driver != nullptr && !audioOutputMissing());
    setTempo(tempoBPM);
    embedSequencerEditor();
    embedInstrumentEditor();
    // After the editors are embedded: it hands the learning to the instrument's editor, which must
    // exist by then.
    knobLearnMenu->pluginsConnected();
    sessionKeeper->restore();
    studioControls->pluginsConnected();
    // Also reached when the engine or the driver reported an error; in the code here, only a
    // failed instantiation leads to the failed state.
    wiringState_ = WiringState::wired;
}

// The line on standard output, and in the top bar what a user without an audio device can do
// about it; editing goes on as usual. The engine keeps looking for a device.
void HostViewController::showAudioFailure(const std::string& reason) {
    printFailure("Engine start error: ", reason);
    showAudioStatus(engine.hasAudioSystems()
                        ? kNoAudioDeviceText
                        : QStringLiteral("No audio output: ") + QString::fromStdString(reason));
}

// An engine without any audio systems does not count as missing its output, so that alone leaves
// the play button enabled.
bool HostViewController::audioOutputMissing() const {
    return engine.hasAudioSystems() && !engine.isRunning();
}

void HostViewController::showLinkStatus(const QString& text) {
    // Skips the layout when neither the text nor the visibility would change. isVisible is also
    // false while the window itself is hidden, so a text that is not empty is then set again.
    if (linkStatusLabel->text() == text && linkStatusLabel->isVisible() == !text.isEmpty()) {
        return;
    }
    linkStatusLabel->setText(text);
    linkStatusLabel->setVisible(!text.isEmpty());
    layoutViews();
}

void HostViewController::showAudioStatus(const QString& text) {
    audioStatus_ = text;
    audioStatusLabel->setText(text);
    // The tool tip repeats the text in full, for when the label has too little room for it.
    audioStatusLabel->setToolTip(text);
    audioStatusLabel->setVisible(!text.isEmpty());
    layoutViews();
}

} // namespace wendlethorn::host
