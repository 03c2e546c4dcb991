// The MIDI menu's items for the MIDI input: transposing the pattern from a key and program
// changes that select a preset.
#pragma once

#include <QObject>
#include <QStringList>

#include <memory>
#include <vector>

class QAction;
class QActionGroup;
class QMenu;

namespace wendlethorn::host {

class HostViewController;
class HousekeepingTimer;

// User-defaults keys of the items.
inline constexpr const char* kTransposeFromMidiInputKey = "WendlethornTransposeFromMidiInput";
inline constexpr const char* kTransposeModeKey =
    "WendlethornTransposeMode"; // 1 chromatic, 2 in scale
inline constexpr const char* kTransposeChannelKey = "WendlethornTransposeChannel"; // 1-16
inline constexpr const char* kTransposeScaleKey = "WendlethornTransposeScale";     // scale index
inline constexpr const char* kTransposeRootKey = "WendlethornTransposeRoot";       // 0-11, 0 = C
inline constexpr const char* kProgramChangeSelectsPresetKey =
    "WendlethornProgramChangeSelectsPreset";

// One submenu of checkable items of which exactly one is checked, its value remembered.
struct ChoiceSubmenu {
    std::unique_ptr<QMenu> menu;
    QActionGroup* group = nullptr;
    std::vector<QAction*> items;
    // The checked item's place (0 on).
    [[nodiscard]] int chosen() const;
};

// Main thread only. A child of the studio controls; the items belong to the MIDI menu, which
// they join in this order: "Transpose From MIDI Input" (checkable, off by default), the
// submenus "Transpose Mode" ("Chromatic", "In Scale"), "Transpose Channel" ("1" to "16"),
// "Transpose Scale" (the scale fill's scales) and "Transpose Root" ("C" to "B"), then "Program
// Change Selects Preset" (checkable, off by default). Every choice is remembered.
//
// The keys on the transpose channel steer the pattern only: they do not play the built-in
// synth (the input's other channels play it). A program change n selects the n-th entry of
// the preset menu: the factory presets first, then the user's presets; a number past them
// changes nothing.
class MidiInputMenu : public QObject {
    Q_OBJECT

public:
    // Adds the items to the menu, checked as the user left them; the poll timer's ticks take
    // the program changes received.
    MidiInputMenu(HostViewController& host, QMenu& midiMenu, const HousekeepingTimer& poll,
                  QObject* parent);
    ~MidiInputMenu() override;

    QAction* transposeItem = nullptr;
    ChoiceSubmenu mode;    // item 0 chromatic, 1 in scale
    ChoiceSubmenu channel; // item c - 1 for MIDI channel c
    ChoiceSubmenu scale;   // item i for the scale table's entry i
    ChoiceSubmenu root;    // item p for pitch class p
    QAction* programChangeItem = nullptr;

    // After the controller wired the plug-ins: the sequencer and the router take the items.
    void pluginsConnected();
    // The poll's work: the preset the last program change asked for, if any.
    void takeProgramChange();

private:
    // A checkable item, off unless the user turned it on; each toggle is remembered and applied.
    [[nodiscard]] QAction* rememberedSwitch(QMenu& midiMenu, const QString& title, const char* key);
    [[nodiscard]] ChoiceSubmenu choiceSubmenu(QMenu& midiMenu, const QString& title,
                                              const QStringList& names, const char* key,
                                              int rememberedOffset);
    void apply();

    HostViewController& host_;
};

} // namespace wendlethorn::host
