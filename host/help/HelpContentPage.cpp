// The help texts. They are the program's own wording, typographic characters included.
#include "host/help/HelpContentPage.h"

namespace wendlethorn::host {

namespace {

// Builds the help window's text pages from string literals. Three private functions each fill one
// page in the field order of HelpContentPage, and helpContentPages gathers them in the order of
// the segments. The type of an item decides its look later, in makeItemView: a paragraph, a bold
// name over a dimmer description, or a filled box. The labels there show plain text, so markup
// typed into a string would appear as it stands. The texts are not tied to the plug-ins'
// parameters: a figure that changes there must be changed here by hand.
HelpContentPage overviewPage() {
    // The compiler joins neighbouring literals without a separator, so the space before a closing
    // quote belongs to the sentence, and losing it would run two words together. Each HelpBody
    // becomes one wrapped label, so a new paragraph needs a HelpBody of its own rather than a
    // longer string. Some figures depend on each other: eight columns of an eighth note are 8 ×
    // 1/8, one whole note, which is the one bar the text gives for the loop in 4/4 time. With
    // sixteen columns the same sentence would have to say two bars.
    return {
        QStringLiteral("Overview"),
        QStringLiteral("What is going on?"),
        {
            HelpBody{QStringLiteral(
                "Wendlethorn is a generative music plugin for Linux — a pair of plugins, really: "
                "a sequencer that grows patterns and a synth that plays them. It is still in "
                "development, so details may shift under you.")},
            HelpBody{QStringLiteral(
                "The sequencer is an 8×8 grid of nodes, swept left to right in a loop. Columns "
                "are eighth notes — eight of them, so the loop is one bar long. Each node "
                "carries its own note, loudness, and — optionally — a direction command that "
                "steers any passing sweep (turn, reverse, head off north/south/east/west, or "
                "wander at random, wrapping around the grid edges), a drop chance that lets a "
                "sounding node sit out some hits at random, a speed command that quickens or "
                "slows passing sweeps (in note lengths, from 1/32 up to a whole note per step), "
                "a spawn rule that launches new sweeps (once, every few bars, or whenever a "
                "sweep passes — up to sixteen in flight), and an absorb chance that swallows "
                "arriving sweeps. A node can also be bypassed entirely: it vanishes from the "
                "grid, and what it does to passing sweeps is a grid-wide choice — as a bridge "
                "(the default) they skip over it in no time at all, while as a wall they can't "
                "cross it at all, looping instead within the stretch of nodes between walls; "
                "either way it's handy for oddball lattices and stashing works in progress "
                "(bypassed nodes can still be selected in the editor, which is also the only "
                "way to bring them back). The gear button beside the grid holds grid-wide "
                "settings: a cap on how many sweeps can run at once, whether a full house "
                "steals the oldest sweep or turns new ones away, a limit that stops each node "
                "spawning after a set number of sweeps per play-through, and the "
                "bridge-or-wall choice for bypassed nodes. The music-notes button opens a scale "
                "fill: pick a scale (arpeggios, pentatonics, and the modes included), a root "
                "note and octave, and the compass direction the scale climbs, then Apply "
                "retunes every node in one go — or use Apply to Selected, live while the node "
                "editor has a selection, to retune only those nodes (they take the same pitches "
                "a full fill would give them). The lasso button selects nodes by pattern — all, "
                "everything unselected, the active or bypassed ones, every node carrying a "
                "speed, direction, spawn, or absorb setting, or alternating rows, columns, or a "
                "checkerboard — and the sliders button opens the node editor for whatever is "
                "selected, no press-and-hold needed. The strip's ✕ button sweeps every panel "
                "away, clears the selection, and gets back to toggling. A node doesn't have to "
                "be sounding to do any of that. Click a circle to toggle it on or off. Press "
                "and hold one (or right-click it) to open the node editor: while it is open, "
                "clicking flips nodes in and out of the selection instead of toggling them "
                "(drag across several to grab a batch; mixed values show as —; the lasso "
                "menu's top item switches to starting a fresh selection with each press "
                "instead), the panel's controls set the whole selection immediately, and the "
                "panel can be dragged out of the way. Close it with its ✕ to get back to "
                "toggling. Fresh nodes start pitched by their row, lowest at the bottom. Tempo "
                "follows the host when there is one, and free-runs at the BPM set in the top "
                "bar otherwise. The instrument plays whatever MIDI it receives on a plain "
                "square-wave voice.")},
            HelpBody{QStringLiteral(
                "This app is a minimal wrapper that plays the plugin through the system audio. "
                "Wendlethorn is really two LV2 plugins — a MIDI sequencer and a companion "
                "instrument that turns its notes into sound — and this app loads and connects "
                "both for you. To use them in a host like Ardour, Carla or Qtractor, add the "
                "Wendlethorn MIDI plugin and route it to the Wendlethorn instrument, or to any "
                "instrument you like.")},
        },
    };
}

// Describes the knobs as an introduction, one HelpParamRow for each knob and a closing tip. The
// introduction gives their number in words, and eight rows follow it, so adding or removing a row
// means changing that word too. The rows appear in the order written here, as nothing sorts them
// later.
HelpContentPage synthPage() {
    // Several rows refer to other knobs by name, so renaming one takes more than its own row:
    // Water mentions Dispersion and Chemistry, Chemistry mentions Dispersion, and Dispersion
    // mentions Chemistry. Some facts are also told twice and must stay in step. The echo time is
    // "up to a second" under Water and "zero to one second" under Dispersion, and the bleed
    // between the channels stands under both Water and Chemistry. The ranges, such as 0.05–5 Hz or
    // 25 cents, are part of the text and are not formatted from values.
    return {
        QStringLiteral("Synth"),
        QStringLiteral("Instrument"),
        {
            HelpBody{QStringLiteral(
                "The eight knobs control the built-in instrument — the part that actually makes "
                "the sound: three detunable square-wave oscillators per voice, plus a "
                "sub-oscillator and pink noise, through a pitch-tracking filter, a morphable "
                "envelope, a stereo spreader and an echo.")},
            HelpParamRow{QStringLiteral("Earth"),
                         QStringLiteral("Blends in a saw-wave sub-oscillator an octave below "
                                        "each note — none at the left, all sub at the right.")},
            HelpParamRow{QStringLiteral("Air"),
                         QStringLiteral("Blends pink noise into the oscillators, before the "
                                        "filter — pure square at the left, pure noise at the "
                                        "right, with fine control over small amounts.")},
            HelpParamRow{QStringLiteral("Fire"),
                         QStringLiteral("Stereo width: each note lands slightly earlier in one "
                                        "ear than the other, by a random amount up to this much "
                                        "(100 ms at full).")},
            HelpParamRow{QStringLiteral("Water"),
                         QStringLiteral("Echo — a stereo delay where one knob raises both the "
                                        "level and how long the repeats ring on. Dispersion "
                                        "sets its time (up to a second) and Chemistry bleeds "
                                        "repeats between the ears.")},
            HelpParamRow{QStringLiteral("Alacrity"),
                         QStringLiteral("Envelope shape, from a slow-swelling sustained pad at "
                                        "the left to a sharp dying pluck at the right. Takes "
                                        "effect from the next note.")},
            HelpParamRow{QStringLiteral("Bravado"),
                         QStringLiteral("Resonance of a bandpass filter tuned to each note's "
                                        "pitch — broad and airy at the left, honking and "
                                        "hollow at the right.")},
            HelpParamRow{QStringLiteral("Chemistry"),
                         QStringLiteral("Rate of the modulation LFOs: Dispersion's swirl "
                                        "(0.05–5 Hz), the sub-oscillator's vibrato (0.1–20 Hz) "
                                        "and the noise tremolo (0.01–15 Hz). Also how much the "
                                        "echo bleeds between channels.")},
            HelpParamRow{
                QStringLiteral("Dispersion"),
                QStringLiteral("Detunes each voice's oscillators — none at the centre, up to 25 "
                               "cents at either end. Below centre the spread is fixed; above, "
                               "it swirls around the note at the Chemistry rate. Either way it "
                               "also adds a little vibrato to the sub-oscillator and a slow "
                               "breathing tremolo to the noise — and sets the echo time, zero "
                               "to one second across the knob.")},
            HelpTip{QStringLiteral("Double-click any knob to reset it to its default value.")},
        },
    };
}

// Explains the wrapper app's own controls, as the first paragraph tells the reader, so what
// belongs to the plug-ins is better placed on the other two pages. The rows for Play / Stop and
// BPM each say what replaces the control in an external host; a change to how the tempo or
// transport is followed touches both, and the end of the long paragraph in overviewPage as well.
HelpContentPage etceteraPage() {
    // The first string is the short segment label and the second the heading above the column,
    // which is why they differ here. The preset folder and the range 40–240 are fixed text: the
    // path is not looked up, so moving the folder or widening the range elsewhere leaves this page
    // unchanged until it is edited. The tilde is likewise shown as typed.
    return {
        QStringLiteral("Etc"),
        QStringLiteral("Etcetera"),
        {
            HelpBody{QStringLiteral(
                "The controls at the top are part of this wrapper app, not the plugin itself.")},
            HelpParamRow{
                QStringLiteral("Presets"),
                QStringLiteral("Factory patterns plus your own saved setups — a preset captures "
                               "both plugins' settings and the tempo in one go. Loading one "
                               "while playing restarts the pattern from the top. Saved presets "
                               "live in the folder ~/.local/share/Wendlethorn/Presets, so you "
                               "can back them up or share them from your file manager.")},
            HelpParamRow{QStringLiteral("Play / Stop"),
                         QStringLiteral("Starts and stops the sequencer's internal clock. In an "
                                        "external host the sequencer follows the host transport "
                                        "instead.")},
            HelpParamRow{QStringLiteral("BPM"),
                         QStringLiteral("Tempo of the internal clock, 40–240. In an external "
                                        "host the host's tempo is used instead.")},
            HelpParamRow{QStringLiteral("Help"),
                         QStringLiteral("Click the ? button at any time to reopen this help.")},
            HelpTip{QStringLiteral("To dismiss this help, just close the window.")},
        },
    };
}

} // namespace

// The caller gets a vector of its own, so changing a page in it does not affect later calls.
// Nothing is cached, which suits a list read when the window's pages are built but not one read in
// every paint.
std::vector<HelpContentPage> helpContentPages() {
    // The position in this list is the page's index. Inserting a page in front moves the others up
    // by one, so code that picks a page by number has to move with it. A braced list copies its
    // elements into the vector; the strings share their data when copied, so the long texts are
    // not duplicated.
    return {overviewPage(), synthPage(), etceteraPage()};
}

} // namespace wendlethorn::host
