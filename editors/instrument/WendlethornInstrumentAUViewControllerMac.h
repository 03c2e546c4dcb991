// The instrument's editor: eight knobs on a teal panel, one per instrument parameter.
#pragma once

#include "editors/instrument/InstrumentParameterAccess.h"
#include "editors/instrument/KnobLearnAccess.h"

#include <QMenu>
#include <QPointer>
#include <QRectF>
#include <QWidget>

#include <array>
#include <memory>
#include <optional>
#include <vector>

namespace wendlethorn::editors {

class AURotaryControl;

// Turning a knob sets its parameter; a parameter set elsewhere (automation, a preset, a restored
// state) turns its knob. Knob k edits parameter address k: 0 Earth, 1 Air, 2 Fire, 3 Water,
// 4 Alacrity, 5 Bravado, 6 Chemistry, 7 Dispersion. Main thread only; the parameter observer it
// registers may be called on any thread and only posts to the main thread.
class WendlethornInstrumentAUViewControllerMac : public QWidget {
    Q_OBJECT

public:
    static constexpr int kKnobCount = 8;

    explicit WendlethornInstrumentAUViewControllerMac(QWidget* parent = nullptr);
    ~WendlethornInstrumentAUViewControllerMac() override;

    // Largest knob size in points; 0 = no limit. Set by the host, followed by layoutKnobs().
    double fixedKnobSize = 0;
    // Margin handed over by the host; the knob layout does not use it.
    double fixedMargin = 0;
    // The eight knobs, index = parameter address; owned by this view.
    std::vector<AURotaryControl*> allKnobs;
    // Registration with the plug-in's parameters, once connected.
    std::optional<InstrumentParameterAccess::ObserverToken> paramObserverToken;

    [[nodiscard]] const std::shared_ptr<InstrumentParameterAccess>& audioUnit() const {
        return audioUnit_;
    }
    // Sets the plug-in being edited and connects the knobs to it.
    void setAudioUnit(std::shared_ptr<InstrumentParameterAccess> audioUnit);

    // Sets every knob from its parameter (default when missing) and registers the parameter
    // observer once. Does nothing without a plug-in.
    void connectToAudioUnit();

    // MIDI learn, where the program offers it: a right-click on a knob opens a menu with
    // "Learn MIDI Controller" and, while a controller drives the knob or it waits for one,
    // "Forget"; the hover readout names the controller ("CC 74"). Null: no menu.
    void setKnobLearning(std::shared_ptr<KnobLearnAccess> learning);
    [[nodiscard]] const std::shared_ptr<KnobLearnAccess>& knobLearning() const {
        return knobLearning_;
    }
    // Shows each knob's controller (or its wait for one) in its hover readout again; the owner
    // calls it when the learnt controllers change.
    void showLearntControllers();
    // The knob menu while it is open, else null.
    [[nodiscard]] QMenu* knobMenu() const { return knobMenu_.data(); }
    // The hover readout's note for a knob: "CC 74", "Learning…" or empty.
    [[nodiscard]] static QString learnNote(std::optional<int> controller, bool learning);

    // Places the knobs for the view's current size.
    void layoutKnobs();

    // Knob frames for a w x h view, by knob index, with the origin at the bottom left.
    [[nodiscard]] static std::array<QRectF, kKnobCount> knobFrames(double w, double h,
                                                                   double fixedKnobSize);

    // The parameter's default: 0 for Earth, Air, Fire and Water, 0.5 for the other four.
    [[nodiscard]] static float defaultValue(int address) { return address < 4 ? 0.0F : 0.5F; }

    [[nodiscard]] QSize sizeHint() const override { return {400, 220}; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void buildKnobs();
    void openKnobMenu(int knob, const QPoint& globalPosition);

    std::shared_ptr<InstrumentParameterAccess> audioUnit_;
    std::shared_ptr<KnobLearnAccess> knobLearning_;
    QPointer<QMenu> knobMenu_;
};

} // namespace wendlethorn::editors
