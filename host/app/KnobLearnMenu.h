// MIDI learn for the instrument's knobs in the program: the MIDI menu's "Learn MIDI Controller"
// submenu, the learnt controllers kept in the user's settings, and the knobs on screen following
// the controllers' moves.
#pragma once

#include "host/core/KnobLearning.h"

#include <QObject>
#include <QTimer>

#include <array>
#include <memory>
#include <optional>

class QAction;
class QMenu;

namespace wendlethorn::editors {
class KnobLearnAccess;
}

namespace wendlethorn::host {

class HostViewController;

// User-defaults group of the learnt controllers: one key per knob, its identifier ("water"),
// holding the controller number.
inline constexpr const char* kLearntControllersGroup = "WendlethornLearntControllers";

// Main thread only. A child of the controller; the submenu is added to the menu given.
//
// The render thread applies a learnt controller's move to the instrument in the cycle it
// arrives in (KnobLearning). Every kFollowMilliseconds this turns the knob on screen to the
// last move (while any knob has a controller or waits for one), and the knob sets its parameter as
// when it is turned by hand: a sweep of a controller is, like a drag, no step of the Edit menu's
// history (which holds the grid only), and the knob's value goes into presets and the session as a
// turned knob's does.
class KnobLearnMenu : public QObject {
    Q_OBJECT

public:
    // How often the knobs on screen catch up with the controllers' moves.
    static constexpr int kFollowMilliseconds = 20;

    KnobLearnMenu(HostViewController& host, QMenu& midiMenu);
    ~KnobLearnMenu() override;

    // "Learn MIDI Controller": one item a knob (its name, and the controller that drives it),
    // then "Forget All".
    [[nodiscard]] QMenu* menu() const noexcept { return menu_.get(); }
    std::array<QAction*, KnobLearning::kKnobCount> knobItems{};
    QAction* forgetAllItem = nullptr;

    // After the controller wired the plug-ins and embedded the instrument's editor: the
    // learning joins the engine's cycles with the remembered controllers, and the editor's
    // knobs get their learn menu.
    void pluginsConnected();

    // The next controller that arrives (any channel, 0-119) drives the knob (0-7).
    void learn(int knob);
    // The knob's controller no longer drives it; the knob no longer waits for one.
    void forget(int knob);
    void forgetAll();
    [[nodiscard]] std::optional<int> controllerOf(int knob) const;
    [[nodiscard]] bool isLearning(int knob) const;
    // The render thread's side; null before the plug-ins are wired.
    [[nodiscard]] const std::shared_ptr<KnobLearning>& learning() const noexcept {
        return learning_;
    }

    // The timer's work: the knobs follow the moves, a controller learnt is remembered.
    void follow();

private:
    void restore();
    void remember();
    // The menu items and the editor's hover readouts for the present map.
    void showControllers();
    void turnKnob(int knob, float value);

    HostViewController& host_;
    std::unique_ptr<QMenu> menu_;
    std::shared_ptr<KnobLearning> learning_;
    std::shared_ptr<editors::KnobLearnAccess> access_;
    std::uint64_t learntSeen_ = 0;
    QTimer timer_;
};

} // namespace wendlethorn::host
