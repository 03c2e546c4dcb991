// The sequencer plug-in's editor: the grid, the strip of five buttons, the three floating
// panels, the tick that mirrors the engine into the grid, and the selection workflow.
#pragma once

#include "editors/sequencer/GridHistory.h"
#include "editors/sequencer/NodeEditorViewMac.h"
#include "editors/sequencer/PatternView.h"
#include "editors/sequencer/ScaleFillViewMac.h"
#include "editors/sequencer/SelectPattern.h"
#include "editors/sequencer/SequencerSettingsViewMac.h"
#include "editors/sequencer/SequencerUnitFactory.h"
#include "sequencer/WendlethornSequencerKernel.h"

#include <QMenu>
#include <QPointer>
#include <QRectF>
#include <QTimer>
#include <QToolButton>
#include <QWidget>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class QAction;

namespace wendlethorn::editors {

// What the editor shows at one moment, for tests and tools that look at it from outside: its
// parts, its layout as last computed and its history. A pointer is null while its part is
// closed; frames are exact, in the editor's coordinates unless stated.
struct EditorInspection {
    // The strip's buttons in strip order: select, node editor, scale fill, settings, dismiss.
    std::array<QToolButton*, 5> stripButtons{};
    // The same buttons' frames in the strip's own coordinates, whose y axis points up.
    std::array<QRectF, 5> buttonFrames{};
    QWidget* auxStripView = nullptr;
    QRectF auxStripFrame;
    bool stripOnLeft = true;
    // The icons' size in points.
    double symbolPointSize = 0;
    QSize preferredContentSize;
    ScaleFillViewMac* scaleFillPanel = nullptr;
    SequencerSettingsViewMac* settingsPanel = nullptr;
    NodeEditorViewMac* nodeEditor = nullptr;
    // The select-by-pattern menu while it is open.
    QMenu* selectMenu = nullptr;
    const QTimer* tickTimer = nullptr;
    double tickInterval = 0;
    const GridHistory* history = nullptr;

    [[nodiscard]] QToolButton* selectButton() const noexcept { return stripButtons[0]; }
    [[nodiscard]] QToolButton* nodeButton() const noexcept { return stripButtons[1]; }
    [[nodiscard]] QToolButton* scaleFillButton() const noexcept { return stripButtons[2]; }
    [[nodiscard]] QToolButton* settingsButton() const noexcept { return stripButtons[3]; }
    [[nodiscard]] QToolButton* dismissButton() const noexcept { return stripButtons[4]; }
};

// The editor widget is its own root view (origin top-left, y down), painted in the host's teal.
// Clicks on the grid toggle nodes (toggle mode) or build a selection for the panels
// (selection mode, held in the grid view's editMode). Every request of the grid and the panels
// becomes one change of the engine; the engine is read and written one byte or scalar at a time
// through its relaxed atomics while the render thread runs.
//
// Every grid edit made here (toggles, node editor changes, scale fills, settings) is one step of
// the undo history: a click or a pop-up choice is one step, a slider drag from press to release
// is one. The owner adds its own edits of the engine (preset loads) with beginGridEdit and
// endGridEdit.
//
// Without an engine the editor lays out and draws an unconnected grid; clicks and panel
// controls then change nothing. Main thread only.
class WendlethornAUViewControllerMac : public QWidget {
    Q_OBJECT

public:
    static constexpr QSize kInitialContentSize{480, 360};
    static constexpr QSize kMinimumContentSize{432, 324};
    // The tick while playing: the display's frame time, at most 60 ticks a second.
    static constexpr double kPlayingTickSeconds = 1.0 / 60.0;
    static constexpr double kStoppedTickSeconds = 0.1;

    explicit WendlethornAUViewControllerMac(QWidget* parent = nullptr);
    ~WendlethornAUViewControllerMac() override;

    // The plug-in and the engine being edited; none until connected.
    [[nodiscard]] const std::shared_ptr<sequencer::WendlethornSequencerAudioUnit>&
    audioUnit() const noexcept {
        return audioUnit_;
    }
    // Stores the plug-in and connects the grid view to its engine at once.
    void setAudioUnit(std::shared_ptr<sequencer::WendlethornSequencerAudioUnit> unit);
    [[nodiscard]] sequencer::WendlethornSequencerKernel* kernel() const noexcept { return kernel_; }
    // Edits an engine without a plug-in around it (tests, benchmarks). The engine must outlive
    // the editor or be replaced first; none disconnects the grid view.
    void setKernel(sequencer::WendlethornSequencerKernel* kernel);

    // Factory role.
    // How the plug-in is made; empty means defaultSequencerUnitMaker().
    SequencerUnitMaker audioUnitMaker;
    // Creates the plug-in for a host, stores it (connecting the grid view) and connects the grid
    // once more on the next turn of the event loop. The maker's error comes back unchanged and
    // leaves the editor as it was.
    [[nodiscard]] plugin::Result<std::shared_ptr<sequencer::WendlethornSequencerAudioUnit>>
    createAudioUnitWithComponentDescription(const plugin::AudioComponentDescription& description);

    // Views.
    [[nodiscard]] PatternView* patternView() const noexcept { return patternView_; }

    // Whether something renders the engine now (the host's audio output runs). While not, the
    // grid shows no sweeps: the engine's snapshot keeps the last ones it rendered.
    bool engineRendering = true;

    // Tick.
    void startTick(double seconds);
    [[nodiscard]] double playingTickSeconds() const;
    void tick();

    // Layout.
    [[nodiscard]] QSize sizeHint() const override { return preferredContentSize_; }
    void layoutEditor();
    void layoutContent(const QRectF& content);

    // Panels and selection.
    void connectPatternView();
    void openNodeEditor(std::int64_t row, std::int64_t col, bool centred);
    [[nodiscard]] QPointF nodeEditorOrigin(std::int64_t row, std::int64_t col) const;
    void refreshNodeEditor();
    void endSelectionIfIdle();
    void showScaleFill();
    void showSettings();
    void showSelectMenu();
    void applySelectPattern(SelectPattern pattern);
    void openNodeEditorForSelection();
    void dismissAll();

    // Everything the editor shows, as it is now.
    [[nodiscard]] EditorInspection inspect() const;

    // Undo and redo of grid edits.
    [[nodiscard]] bool canUndo() const noexcept { return kernel_ != nullptr && history_.canUndo(); }
    [[nodiscard]] bool canRedo() const noexcept { return kernel_ != nullptr && history_.canRedo(); }
    // Puts the grid and the settings back as they were before the last edit (or after the last
    // undone one) and shows them at once. A slider still held is let go of first.
    void undoGridEdit();
    void redoGridEdit();
    // Brackets an edit of the engine that becomes one undo step; nested brackets join the
    // outermost one, and an edit that changes nothing leaves no step. restartsPattern: the edit
    // restarted the pattern (a preset load), so that undoing and redoing it restarts it too.
    void beginGridEdit();
    void endGridEdit(bool restartsPattern = false);
    // The owner's own part of every undo step (the desktop program's preset name): read with the
    // grid when an edit begins, ends and is undone or redone, and handed back when a step is
    // undone or redone. Either may be empty.
    std::function<std::string()> captureOwnerState;
    std::function<void(const std::string&)> restoreOwnerState;

    // Button and menu actions.
    void selectTapped();
    void selectMenuChosen(QAction* item);
    void modifySelectionToggled();
    void nodeButtonTapped();
    void scaleFillTapped();
    void settingsTapped();
    void dismissTapped();

signals:
    // The history gained or lost a step: canUndo() or canRedo() may have changed.
    void historyChanged();
    // A tick has run: the main thread is awake, and work that need not be punctual can share
    // the wake (sixty a second while a pattern plays, ten while stopped).
    void ticked();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void connectKernel(sequencer::WendlethornSequencerKernel* kernel);
    void installNodeEditorCallbacks(NodeEditorViewMac& editor);
    void closeNodeEditor();
    void setEditMode(bool on);
    void leaveSelectionMode();
    void updateApplySelectedButton();
    void placeButtons(double cell);
    // Moves a panel so that it lies inside the root view, at most at its top-left corner.
    void clampInside(QWidget* panel) const;
    // Button i (1-5, strip order) in the strip's own coordinates, whose y axis points up.
    [[nodiscard]] QRectF buttonFrame(int i) const;
    // Applies one grid write to every selected node, then refreshes the node editor.
    template <typename Write> void applyToSelection(Write write);
    // Runs an edit of the engine as one undo step.
    void recordGridEdit(const std::function<void()>& edit);
    void startSliderGesture();
    void finishSliderGesture();
    void stepHistory(bool forward);
    // The engine's grid and settings with the owner's state.
    [[nodiscard]] GridState captureEditState() const;

    std::shared_ptr<sequencer::WendlethornSequencerAudioUnit> audioUnit_;
    sequencer::WendlethornSequencerKernel* kernel_ = nullptr;
    PatternView* patternView_;
    QWidget* auxStripView_;
    std::array<QToolButton*, 5> buttons_{};
    QPointer<ScaleFillViewMac> scaleFillPanel_;
    QPointer<SequencerSettingsViewMac> settingsPanel_;
    QPointer<NodeEditorViewMac> nodeEditor_;
    QPointer<QMenu> selectMenu_;
    QTimer* tickTimer_ = nullptr;
    double tickInterval_ = 0;

    GridHistory history_;
    // The open edit bracket: its depth, the state before it and whether it restarted the pattern.
    int editDepth_ = 0;
    GridState editStart_;
    bool editRestarts_ = false;
    // A node editor slider is held: its values join one step.
    bool sliderGesture_ = false;

    QSize preferredContentSize_ = kInitialContentSize;
    QRectF stripFrame_;
    bool stripOnLeft_ = true;
    double cell_ = 0;
    double symbolPointSize_ = 0;
    int iconPixels_ = 0;
};

} // namespace wendlethorn::editors
