// The content of the desktop program's window: the audio engine, both plug-ins, the render
// driver, the top bar (presets, play/stop, tempo, help) and the two editors below it.
#pragma once

#include "editors/common/HostColors.h"
#include "editors/instrument/WendlethornInstrumentAUViewControllerMac.h"
#include "editors/sequencer/WendlethornAUViewControllerMac.h"
#include "host/app/ExportDialog.h"
#include "host/app/HostLayout.h"
#include "host/app/StudioControls.h"
#include "host/app/TempoField.h"
#include "host/audio/AudioEngine.h"
#include "host/audio/LinkSync.h"
#include "host/core/CatchUpWorker.h"
#include "host/core/ClockSync.h"
#include "host/core/HostTransport.h"
#include "host/core/MidiInputRouter.h"
#include "host/core/WendlethornDriver.h"
#include "host/help/HelpWindowController.h"
#include "plugin/ComponentRegistry.h"
#include "sequencer/PatternText.h"

#include <QColor>
#include <QMenu>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

class QAction;
class QLabel;
class QPushButton;
class QToolButton;

namespace wendlethorn::host {

class FileMenu;
class KnobLearnMenu;
class PatternMenu;
class SessionKeeper;
class Stepper;

// What the controller is built from; the defaults are the program's own. Tests swap in their
// own registry, failing factories, an engine without audio systems and a scripted name prompt.
struct HostServices {
    // Null: the process's registry.
    plugin::ComponentRegistry* registry = nullptr;
    // Empty: the plug-ins' own create().
    plugin::AUAudioUnitFactory sequencerFactory;
    plugin::AUAudioUnitFactory instrumentFactory;
    AudioEngineOptions engineOptions;
    // Asks for a preset name, starting from the given text; none when cancelled. Empty: the
    // modal "Save Preset" dialog.
    std::function<std::optional<QString>(QWidget* parent, const QString& initialName)>
        presetNamePrompt;
    // Asks for a file name to save to (the export dialog's "Choose…", "Save Recent MIDI…").
    // Empty: the platform's save dialog.
    SaveFileChooser saveFileChooser;
    // Under a session manager: the session file in the folder the manager gave. It is then
    // written only when the manager asks (SessionKeeper::save), never by itself or at quit.
    // Empty: the user's own session file, kept on disk by itself.
    std::optional<std::filesystem::path> managedSessionFile;
};

// Main thread only. Plug-in instantiation completes on the registry's worker thread; each
// completion only hops back to the main thread, holding the controller weakly.
class HostViewController : public QWidget {
    Q_OBJECT

public:
    static constexpr int kInitialWidth = 880;
    static constexpr int kInitialHeight = 604;

    // How far start-up has come.
    enum class WiringState { loading, instrumentReady, wired, failed };

    explicit HostViewController(HostServices services = {}, QWidget* parent = nullptr);
    ~HostViewController() override;

    // Fields, in this order.
    AudioEngine engine;
    std::shared_ptr<plugin::AUAudioUnit> avSequencer; // never attached to the engine
    std::shared_ptr<sequencer::WendlethornSequencerAudioUnit> audioUnit;
    std::shared_ptr<plugin::AUAudioUnit> avInstrument;
    std::shared_ptr<instrument::WendlethornInstrumentAudioUnit> instrumentUnit;
    std::unique_ptr<WendlethornDriver> driver;
    // Widgets are owned by their parents.
    QWidget* topBar = nullptr;
    QPushButton* playButton = nullptr;
    QPushButton* helpButton = nullptr;
    QLabel* tempoLabel = nullptr;
    TempoField* tempoField = nullptr;
    Stepper* tempoStepper = nullptr;
    QToolButton* presetButton = nullptr;
    // "No audio output: " and the reason, in the top bar's free space; hidden while the audio
    // output works.
    QLabel* audioStatusLabel = nullptr;
    // "Link: N peers" in the top bar's other free space while the clock is Ableton Link.
    QLabel* linkStatusLabel = nullptr;
    std::optional<std::string> currentPresetName;
    double tempoBPM = 120.0;
    QWidget* auContainerView = nullptr;
    QPointer<editors::WendlethornAUViewControllerMac> auViewController;
    QPointer<editors::WendlethornInstrumentAUViewControllerMac> instrumentVC;
    std::unique_ptr<HelpWindowController> helpWindowController;
    // In a studio: the sequencer's host transport (the JACK transport while following) and
    // the MIDI menu with the engine's loss and return (a child of this controller).
    std::shared_ptr<HostTransport> hostTransport;
    // The MIDI clock followed and sent, called by the engine in every cycle.
    std::shared_ptr<ClockSync> clockSync;
    // Catches the locked pattern up to the song position a followed clock jumps to.
    std::unique_ptr<CatchUpWorker> catchUpWorker;
    // The MIDI input's notes, transposing keys and program changes, routed in every cycle.
    std::shared_ptr<MidiInputRouter> midiInputRouter;
    // The Ableton Link session, which the clock sync runs in every cycle (made with it).
    std::shared_ptr<LinkSync> linkSync;
    StudioControls* studioControls = nullptr;
    // MIDI learn for the knobs, with its submenu in the MIDI menu (a child of this controller).
    KnobLearnMenu* knobLearnMenu = nullptr;
    // The "File" menu with export and recent MIDI (a child of this controller).
    FileMenu* fileMenu = nullptr;
    // The "Pattern" menu: lock, seed, copy and paste (a child of this controller).
    PatternMenu* patternMenu = nullptr;
    // Space: play and stop from anywhere in the window, except where a text field takes the
    // key as text (the tempo field).
    QAction* playKey = nullptr;
    // "New", the File menu's first item: back to Default.
    QAction* newItem = nullptr;
    // The last session, restored once wired and kept on disk (a child of this controller).
    SessionKeeper* sessionKeeper = nullptr;

    [[nodiscard]] WiringState wiringState() const noexcept { return wiringState_; }
    [[nodiscard]] const HostServices& services() const noexcept { return services_; }
    // The preset pull-down's menu; its first, hidden item is the button's title.
    [[nodiscard]] QMenu* presetMenu() const noexcept { return presetMenu_; }

    // Actions.
    void playTapped();
    void helpTapped();
    void tempoStepped();
    void tempoFieldDone();
    // The tempo field's Up and Down keys and wheel: whole BPM, positive up.
    void tempoFieldStepped(int steps);
    void factoryPresetChosen(QAction* item);
    void userPresetChosen(QAction* item);
    void savePresetTapped();
    void deletePresetTapped();
    // A program change's choice: the n-th preset of the preset menu (0 on), the factory
    // presets first, then the user's; a number past them changes nothing.
    void choosePresetNumbered(int n);
    // "File ▸ New": Default's grid, settings and knobs, 120 BPM and no preset name; one undo
    // step, as a preset load is.
    void newSessionTapped();
    // The Edit menu's Undo and Redo: one step of the sequencer editor's grid history (grid
    // edits and preset loads; the knobs, the tempo and the play state are not in it).
    void undoTapped();
    void redoTapped();
    [[nodiscard]] bool canUndo() const;
    [[nodiscard]] bool canRedo() const;

    // Operations.
    // Rounds (halves away from zero) and clamps to 40-240, then sets the field, the stepper
    // and the sequencer engine's tempo.
    void setTempo(double bpm);
    // Sets the pattern's lock and seed as one undo step of the grid; with restartPattern the
    // pattern starts again from the top (and does so again when the step is undone or redone).
    void editPatternLock(const sequencer::PatternLock& lock, bool restartPattern);
    // Puts a pasted pattern's grid, settings, lock and tempo in place as a preset load does:
    // one undo step, the pattern restarts, no preset name.
    void applyPatternText(const sequencer::PatternText& pattern);
    // Starts or stops the sequencer; nothing before the driver exists.
    void togglePlay();
    void registerAndInstantiatePlugins();
    void connectPlugins(std::shared_ptr<plugin::AUAudioUnit> sequencerNode,
                        std::shared_ptr<plugin::AUAudioUnit> instrumentNode);
    void layoutViews();
    void rebuildPresetMenu();
    void applyFactoryPreset(QAction* item);
    void applyUserPreset(QAction* item);
    // Brackets a preset load (or New) as one undo step of the grid, the settings and the
    // preset name; the name is set inside the bracket.
    void beginPresetLoad();
    void endPresetLoad();
    void showSavePresetDialog();
    void showHelp(int page);
    void embedSequencerEditor();
    void embedInstrumentEditor();
    // Opens the help window once per user: the stored flag is set before the window opens.
    void firstRunHelpCheck();
    // The top bar's status line (elided to fit, the full text as its tool tip); empty hides it.
    void showAudioStatus(const QString& text);
    // The top bar's Link line ("Link: 2 peers"); empty hides it.
    void showLinkStatus(const QString& text);
    // Whether the program has audio systems to play on but none of them runs now (no device
    // found yet, or the server went away): play stays off and the grid shows no sweeps.
    [[nodiscard]] bool audioOutputMissing() const;

signals:
    // canUndo() or canRedo() may have changed.
    void gridHistoryChanged();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // What happens on the main thread once a plug-in has been instantiated.
    using InstantiatedStep =
        std::function<void(HostViewController& self, std::shared_ptr<plugin::AUAudioUnit> node)>;

    // Instantiates a component in-process; the result comes back to the main thread, where
    // `then` runs while the controller still exists, or "<failurePrefix><reason>" is printed and
    // start-up ends.
    void instantiateThenOnMainThread(const plugin::AudioComponentDescription& description,
                                     std::string_view failurePrefix, InstantiatedStep then);
    void buildTopBar();
    void showAudioFailure(const std::string& reason);
    // The preset button's title: the current preset's name (or "Presets"), elided to fit.
    void showPresetTitle();
    void layoutAudioStatus(const TopBarFrames& bar);
    void buildAUContainer();
    void instrumentInstantiated(std::shared_ptr<plugin::AUAudioUnit> instrumentNode);

    HostServices services_;
    WiringState wiringState_ = WiringState::loading;
    QPointer<QMenu> presetMenu_;
    // The full text behind audioStatusLabel, which shows it elided.
    QString audioStatus_;
};

// The top bar's line while no audio system has a device.
inline const QString kNoAudioDeviceText = QStringLiteral(
    "No audio output: no JACK, PulseAudio or ALSA device found (start JACK or PulseAudio; "
    "editing and File \u25B8 Export still work)");

// A name as a menu item or button title shows it: "&" stands for itself, not for a mnemonic.
[[nodiscard]] QString menuText(const QString& name);

} // namespace wendlethorn::host
