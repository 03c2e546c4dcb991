// The help window: segments, page texts, page switching, reopening and the About card.
#include "host/help/HelpWindowController.h"

#include "host/help/HelpContentPage.h"
#include "wendlethorn/Version.h"

#include <QApplication>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QTabBar>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

using wendlethorn::host::HelpWindowController;

namespace {

// Test discovery runs this binary while building, outside CTest's environment; without a
// display the QApplication would abort, so default to the offscreen platform before main().
const bool kOffscreenByDefault = [] {
    // The check is true for an unset variable and for one set to nothing, so a platform chosen by
    // whoever runs the binary stays in force.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    // The value carries no information. The constant exists so that its initialiser runs during
    // static initialisation.
    return true;
}();

// Every label of a page, in reading order (title first, a parameter's name before its
// description).
QStringList labelTexts(const QWidget* page) {
    // findChildren searches the whole subtree and follows the order of the child lists, not
    // positions on screen. The comparison by index in the page text test therefore depends on the
    // order in which the page's labels sit in the object tree.
    QStringList texts;
    for (const QLabel* label : page->findChildren<QLabel*>()) {
        // A label that shows a pixmap has an empty text, so images leave no gaps in the list.
        if (!label->text().isEmpty()) {
            texts << label->text();
        }
    }
    return texts;
}

// Finds windows by title among all top-level widgets of the application instead of asking one
// controller, so a second help window would be counted even if no pointer led to it. Changing the
// window title means changing it here too, or the count stays at zero.
int visibleHelpWindows() {
    int count = 0;
    for (const QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget->isVisible() && widget->windowTitle() == QStringLiteral("Wendlethorn Help")) {
            ++count;
        }
    }
    return count;
}

// Lists the indices of the pages not marked hidden, in ascending order. Comparing the result with
// a one-element vector proves both that the wanted page shows and that its siblings do not.
std::vector<int> visiblePages(const HelpWindowController& help) {
    std::vector<int> shown;
    for (std::size_t i = 0; i < help.pages.size(); ++i) {
        // isHidden reads the page's own state, while isVisible also needs the window to be on
        // screen. This keeps the helper usable on a controller whose window was never shown, as in
        // the first test.
        if (!help.pages[i]->isHidden()) {
            shown.push_back(static_cast<int>(i));
        }
    }
    return shown;
}

// Clicks the middle of a tab through the tab bar's own mouse handling, so the path from click to
// page switch is tested, which a direct selectPage call would bypass. The index must name an
// existing tab, because tabRect returns a null rectangle for others.
void clickSegment(HelpWindowController& help, int index) {
    QTest::mouseClick(help.segmented, Qt::LeftButton, Qt::NoModifier,
                      help.segmented->tabRect(index).center());
}

} // namespace

// Checks the state the constructor leaves behind. showWindow is not called, so the segments, the
// window title and the choice of page 0 must be in place before the window first appears.
TEST(HelpWindow, HasFourSegmentsAboutOverviewSynthEtcAndStartsOnAbout) {
    HelpWindowController help;
    ASSERT_NE(help.segmented, nullptr);
    // Asserted, not just expected, because the loop below reads four tabs and relies on the bar
    // having them.
    ASSERT_EQ(help.segmented->count(), 4);
    const QStringList expected = {QStringLiteral("About"), QStringLiteral("Overview"),
                                  QStringLiteral("Synth"), QStringLiteral("Etc")};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(help.segmented->tabText(i), expected[i]);
    }
    EXPECT_EQ(help.segmented->currentIndex(), 0);
    EXPECT_EQ(visiblePages(help), std::vector<int>{0});
    EXPECT_EQ(help.window()->windowTitle(), QStringLiteral("Wendlethorn Help"));
}

// Compares the labels of pages 1 to 3 with full copies of their texts, character by character,
// including dashes and symbols. An edit to the help content needs the same edit here, and so does
// a change in the number or order of labels.
TEST(HelpWindow, TextPagesShowTheirTitleAndEveryItemAsWritten) {
    HelpWindowController help;
    // Adjacent literals are joined with nothing between them, so each fragment that ends between
    // words carries its own trailing space. Dropping one when rewrapping the text makes the
    // comparison fail.
    const QString overviewSecond = QStringLiteral(
        "The sequencer is an 8×8 grid of nodes, swept left to right in a loop. Columns are eighth "
        "notes — eight of them, so the loop is one bar long. Each node carries its own note, "
        "loudness, and — optionally — a direction command that steers any passing sweep (turn, "
        "reverse, head off north/south/east/west, or wander at random, wrapping around the grid "
        "edges), a drop chance that lets a sounding node sit out some hits at random, a speed "
        "command that quickens or slows passing sweeps (in note lengths, from 1/32 up to a whole "
        "note per step), a spawn rule that launches new sweeps (once, every few bars, or "
        "whenever a sweep passes — up to sixteen in flight), and an absorb chance that swallows "
        "arriving sweeps. A node can also be bypassed entirely: it vanishes from the grid, and "
        "what it does to passing sweeps is a grid-wide choice — as a bridge (the default) they "
        "skip over it in no time at all, while as a wall they can't cross it at all, looping "
        "instead within the stretch of nodes between walls; either way it's handy for oddball "
        "lattices and stashing works in progress (bypassed nodes can still be selected in the "
        "editor, which is also the only way to bring them back). The gear button beside the grid "
        "holds grid-wide settings: a cap on how many sweeps can run at once, whether a full "
        "house steals the oldest sweep or turns new ones away, a limit that stops each node "
        "spawning after a set number of sweeps per play-through, and the bridge-or-wall choice "
        "for bypassed nodes. The music-notes button opens a scale fill: pick a scale (arpeggios, "
        "pentatonics, and the modes included), a root note and octave, and the compass "
        "direction the scale climbs, then Apply retunes every node in one go — or use Apply to "
        "Selected, live while the node editor has a selection, to retune only those nodes (they "
        "take the same pitches a full fill would give them). The lasso button selects nodes by "
        "pattern — all, everything unselected, the active or bypassed ones, every node carrying "
        "a speed, direction, spawn, or absorb setting, or alternating rows, columns, or a "
        "checkerboard — and the sliders button opens the node editor for whatever is selected, "
        "no press-and-hold needed. The strip's ✕ button sweeps every panel away, clears the "
        "selection, and gets back to toggling. A node doesn't have to be sounding to do any of "
        "that. Click a circle to toggle it on or off. Press and hold one (or right-click it) to "
        "open the node editor: while it is open, clicking flips nodes in and out of the "
        "selection instead of toggling them (drag across several to grab a batch; mixed values "
        "show as —; the lasso menu's top item switches to starting a fresh selection with each "
        "press instead), the panel's controls set the whole selection immediately, and the "
        "panel can be dragged out of the way. Close it with its ✕ to get back to toggling. "
        "Fresh nodes start pitched by their row, lowest at the bottom. Tempo follows the host "
        "when there is one, and free-runs at the BPM set in the top bar otherwise. The "
        "instrument plays whatever MIDI it receives on a plain square-wave voice.");

    // Four labels: the title, then three paragraphs, with the long text above as the second of
    // them.
    const QStringList overview = {
        QStringLiteral("What is going on?"),
        QStringLiteral("Wendlethorn is a generative music plugin for Linux — a pair of plugins, "
                       "really: a sequencer that grows patterns and a synth that plays them. It "
                       "is still in development, so details may shift under you."),
        overviewSecond,
        QStringLiteral("This app is a minimal wrapper that plays the plugin through the system "
                       "audio. Wendlethorn is really two LV2 plugins — a MIDI sequencer and a "
                       "companion instrument that turns its notes into sound — and this app "
                       "loads and connects both for you. To use them in a host like Ardour, "
                       "Carla or Qtractor, add the Wendlethorn MIDI plugin and route it to the "
                       "Wendlethorn instrument, or to any instrument you like."),
    };
    // Nineteen labels: title and introduction, then eight knobs with a name and a description
    // each, then one closing line, so 2 + 16 + 1.
    const QStringList synth = {
        QStringLiteral("Instrument"),
        QStringLiteral("The eight knobs control the built-in instrument — the part that actually "
                       "makes the sound: three detunable square-wave oscillators per voice, plus "
                       "a sub-oscillator and pink noise, through a pitch-tracking filter, a "
                       "morphable envelope, a stereo spreader and an echo."),
        QStringLiteral("Earth"),
        QStringLiteral("Blends in a saw-wave sub-oscillator an octave below each note — none at "
                       "the left, all sub at the right."),
        QStringLiteral("Air"),
        QStringLiteral("Blends pink noise into the oscillators, before the filter — pure square "
                       "at the left, pure noise at the right, with fine control over small "
                       "amounts."),
        QStringLiteral("Fire"),
        QStringLiteral("Stereo width: each note lands slightly earlier in one ear than the "
                       "other, by a random amount up to this much (100 ms at full)."),
        QStringLiteral("Water"),
        QStringLiteral("Echo — a stereo delay where one knob raises both the level and how long "
                       "the repeats ring on. Dispersion sets its time (up to a second) and "
                       "Chemistry bleeds repeats between the ears."),
        QStringLiteral("Alacrity"),
        QStringLiteral("Envelope shape, from a slow-swelling sustained pad at the left to a "
                       "sharp dying pluck at the right. Takes effect from the next note."),
        QStringLiteral("Bravado"),
        QStringLiteral("Resonance of a bandpass filter tuned to each note's pitch — broad and "
                       "airy at the left, honking and hollow at the right."),
        QStringLiteral("Chemistry"),
        QStringLiteral("Rate of the modulation LFOs: Dispersion's swirl (0.05–5 Hz), the "
                       "sub-oscillator's vibrato (0.1–20 Hz) and the noise tremolo (0.01–15 "
                       "Hz). Also how much the echo bleeds between channels."),
        QStringLiteral("Dispersion"),
        QStringLiteral("Detunes each voice's oscillators — none at the centre, up to 25 cents "
                       "at either end. Below centre the spread is fixed; above, it swirls "
                       "around the note at the Chemistry rate. Either way it also adds a little "
                       "vibrato to the sub-oscillator and a slow breathing tremolo to the noise "
                       "— and sets the echo time, zero to one second across the knob."),
        QStringLiteral("Double-click any knob to reset it to its default value."),
    };
    // Eleven labels: title and introduction, four name and description pairs, and a closing line.
    const QStringList etcetera = {
        QStringLiteral("Etcetera"),
        QStringLiteral("The controls at the top are part of this wrapper app, not the plugin "
                       "itself."),
        QStringLiteral("Presets"),
        QStringLiteral("Factory patterns plus your own saved setups — a preset captures both "
                       "plugins' settings and the tempo in one go. Loading one while playing "
                       "restarts the pattern from the top. Saved presets live in the folder "
                       "~/.local/share/Wendlethorn/Presets, so you can back them up or share "
                       "them from your file manager."),
        QStringLiteral("Play / Stop"),
        QStringLiteral("Starts and stops the sequencer's internal clock. In an external host "
                       "the sequencer follows the host transport instead."),
        QStringLiteral("BPM"),
        QStringLiteral("Tempo of the internal clock, 40–240. In an external host the host's "
                       "tempo is used instead."),
        QStringLiteral("Help"),
        QStringLiteral("Click the ? button at any time to reopen this help."),
        QStringLiteral("To dismiss this help, just close the window."),
    };

    ASSERT_EQ(help.pages.size(), 4U);
    // Page 0, the About page, has no entry here, so the array is offset by one: page 1 reads
    // expected[0] and page 3 reads expected[2].
    const QStringList* expected[] = {&overview, &synth, &etcetera};
    for (int page = 1; page <= 3; ++page) {
        const QStringList shown = labelTexts(help.pages[static_cast<std::size_t>(page)]);
        const QStringList& want = *expected[page - 1];
        // The sizes must agree before the loop indexes both lists. A mismatch leaves the whole
        // test at once, so the pages after it are not compared in that run.
        ASSERT_EQ(shown.size(), want.size()) << "page " << page;
        for (qsizetype i = 0; i < want.size(); ++i) {
            EXPECT_EQ(shown[i], want[i]) << "page " << page << " label " << i;
        }
    }
}

// Works on the content data instead of the widgets, so it needs no window and covers each item of
// every page that helpContentPages returns.
TEST(HelpWindow, TextsNameThisPlatformNotAnother) {
    for (const auto& page : wendlethorn::host::helpContentPages()) {
        for (const auto& item : page.items) {
            std::visit(
                [](const auto& content) {
                    QString all;
                    // The branch is picked at compile time for each alternative of the variant:
                    // one with a text member is searched through that, and any other must offer
                    // name and description. A new alternative with neither set of members would
                    // not compile.
                    if constexpr (requires { content.text; }) {
                        all = content.text;
                    } else {
                        all = content.name + content.description;
                    }
                    for (const char* word : {"iOS", "macOS", "AUv3", "GarageBand", "Logic Pro",
                                             "Documents folder", "Files app"}) {
                        // The search is case-sensitive and matches inside longer words too. The
                        // word is streamed so that a failure tells which one was found.
                        EXPECT_FALSE(all.contains(QString::fromLatin1(word))) << word;
                    }
                },
                item);
        }
    }
}

// Starts from page 2 on purpose of the values below: an index clamped to the valid range would
// land on page 3 or page 0, and both differ from 2.
TEST(HelpWindow, SegmentsSwitchPagesAndOutOfRangePagesAreIgnored) {
    HelpWindowController help;
    help.showWindow();
    clickSegment(help, 2);
    EXPECT_EQ(help.segmented->currentIndex(), 2);
    EXPECT_EQ(visiblePages(help), std::vector<int>{2});

    // 4 is the first index past the last page and -1 the one before the first. Each must leave
    // both the segment and the page alone, so the two cannot drift apart.
    for (const int outOfRange : {4, 5, 100, -1}) {
        help.selectPage(outOfRange);
        EXPECT_EQ(help.segmented->currentIndex(), 2) << outOfRange;
        EXPECT_EQ(visiblePages(help), std::vector<int>{2}) << outOfRange;
    }

    // The last valid index still works after the refused ones.
    help.selectPage(3);
    EXPECT_EQ(help.segmented->currentIndex(), 3);
    EXPECT_EQ(visiblePages(help), std::vector<int>{3});
}

// showHelp takes the owning pointer by reference: it fills an empty one and reuses the controller
// in a filled one. The test follows one pointer through opening, opening again while visible, and
// opening after a close.
TEST(HelpWindow, OpeningHelpTwiceKeepsOneWindowAndReturnsToTheAboutPage) {
    std::unique_ptr<HelpWindowController> help;
    wendlethorn::host::showHelp(help, 0);
    ASSERT_NE(help, nullptr);
    // A plain copy of the address, kept to tell reuse from replacement. Ownership stays with the
    // unique_ptr.
    const HelpWindowController* first = help.get();
    EXPECT_TRUE(help->window()->isVisible());
    // Moves off the first page, as the return to About after the next showHelp would otherwise
    // prove nothing.
    clickSegment(*help, 1);
    ASSERT_EQ(visiblePages(*help), std::vector<int>{1});

    wendlethorn::host::showHelp(help, 0);
    EXPECT_EQ(help.get(), first);
    EXPECT_EQ(visibleHelpWindows(), 1);
    EXPECT_EQ(help->segmented->currentIndex(), 0);
    EXPECT_EQ(visiblePages(*help), std::vector<int>{0});

    // Closing only hides the window; help opens it again, still the same one.
    help->window()->close();
    EXPECT_EQ(visibleHelpWindows(), 0);
    wendlethorn::host::showHelp(help, 0);
    EXPECT_EQ(help.get(), first);
    EXPECT_EQ(visibleHelpWindows(), 1);
    // The size after reopening is checked as well, so a close and reopen must not shrink or reset
    // the window to something else.
    EXPECT_EQ(help->window()->size(), QSize(760, 640));
}

TEST(HelpWindow, AboutPageShowsTheArtworkAndTheProjectVersion) {
    HelpWindowController help;
    const QWidget* about = help.pages.at(0);
    // Looked up by object name, so the page must give its version label exactly this name.
    const auto* version = about->findChild<QLabel*>(QStringLiteral("versionLine"));
    ASSERT_NE(version, nullptr);
    const QString projectVersion = QString::fromUtf8(wendlethorn::kVersionString);
    // The project version stands in both places, so a version of 1.2 would read "v1.2 (1.2)".
    EXPECT_EQ(version->text(), QStringLiteral("v") + projectVersion + QStringLiteral(" (") +
                                   projectVersion + QStringLiteral(")"));

    const QStringList texts = labelTexts(about);
    EXPECT_TRUE(texts.contains(QStringLiteral("Generative sequencer + instrument")));
    EXPECT_TRUE(texts.contains(QStringLiteral("LV2 — runs in any compatible host")));

    int artworkImages = 0;
    for (const QLabel* label : about->findChildren<QLabel*>()) {
        // Labels that hold text have a null pixmap and are passed over.
        if (!label->pixmap().isNull()) {
            // This size is the pixel size divided by the device pixel ratio: a 320×320 image with
            // ratio 2 passes just like a 160×160 one with ratio 1.
            EXPECT_EQ(label->pixmap().deviceIndependentSize(), QSizeF(160, 160));
            ++artworkImages;
        }
    }
    EXPECT_EQ(artworkImages, 2) << "the splash underlay with the knob overlay on top";
}

TEST(HelpWindow, AboutCardIsACentredColumnWithItsItemsApartAndNoOverlap) {
    HelpWindowController help;
    help.showWindow();
    // Lets pending layout work finish, since the geometry read below is meaningful only after it.
    QApplication::processEvents();
    QWidget* about = help.pages.at(0);
    // The page gets the window height less the 52 pixels above the page container: 640 - 52 = 588.
    ASSERT_EQ(about->size(), QSize(760, 640 - 52));

    std::vector<QRect> frames;
    // Direct children only, so whatever is nested inside the artwork counts as one item. Their
    // order in the child list must match their order from top to bottom, because the checks below
    // go by index.
    for (const QWidget* item : about->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        frames.push_back(item->geometry());
    }
    ASSERT_EQ(frames.size(), 5U) << "artwork, version, divider, two lines of text";
    EXPECT_EQ(frames[0].size(), QSize(160, 160));
    EXPECT_EQ(frames[2].size(), QSize(180, 1));
    // QRect::bottom is the last row inside the rectangle, hence the extra 1. Artwork from row 100
    // to 259 with the version line at 272 gives 272 - 259 - 1 = 12.
    EXPECT_EQ(frames[1].top() - frames[0].bottom() - 1, 12) << "12 points after the artwork";
    // Starts at 2 because the gap between items 0 and 1 is the wider one checked above.
    for (std::size_t i = 2; i < frames.size(); ++i) {
        EXPECT_EQ(frames[i].top() - frames[i - 1].bottom() - 1, 6) << "item " << i;
    }
    for (const QRect& frame : frames) {
        // Centres are whole numbers, so an odd width can put them one pixel off.
        EXPECT_NEAR(frame.center().x(), about->width() / 2, 1);
        // At the width of 760 an item may take up to 646 pixels.
        EXPECT_LE(frame.width(), static_cast<int>(0.85 * about->width()));
    }
    const int above = frames.front().top();
    // The number of free rows under the last item: with a height of 588 and a last row of 487, 588
    // - 1 - 487 = 100.
    const int below = about->height() - 1 - frames.back().bottom();
    EXPECT_NEAR(above, below, 1) << "centred vertically";
}

// Each of the two strings falls back to a question mark on its own, so a known version is still
// shown when the part in brackets is missing.
TEST(HelpWindow, VersionLineShowsQuestionMarksForMissingStrings) {
    EXPECT_EQ(wendlethorn::host::helpVersionLine({}, {}), QStringLiteral("v? (?)"));
    EXPECT_EQ(wendlethorn::host::helpVersionLine(QStringLiteral("1.2"), {}),
              QStringLiteral("v1.2 (?)"));
}

TEST(HelpWindow, SmallestWindowKeepsTheSegmentsInPlaceAndLongPagesScroll) {
    HelpWindowController help;
    help.showWindow();
    help.window()->resize(480, 380);
    QApplication::processEvents();
    // The bar keeps 14 pixels on either side, 480 - 2 × 14 = 452, and the container takes what is
    // left under the top 52 rows, 380 - 52 = 328.
    EXPECT_EQ(help.segmented->geometry(), QRect(14, 14, 452, 24));
    EXPECT_EQ(help.pageContainer->geometry(), QRect(0, 52, 480, 328));

    help.selectPage(1);
    QApplication::processEvents();
    const auto* scroll = help.pages[1]->findChild<QScrollArea*>();
    ASSERT_NE(scroll, nullptr);
    // The geometry is relative to the page, so this says that the scroll area fills it completely.
    EXPECT_EQ(scroll->geometry(), QRect(0, 0, 480, 328));
    EXPECT_GT(scroll->verticalScrollBar()->maximum(), 0) << "the overview does not fit";
    // The document follows the visible width and ends 32 points below the text column.
    const QWidget* document = scroll->widget();
    EXPECT_EQ(document->width(), scroll->viewport()->width());
    // With no name given, this takes the first child widget found, so the text column must come
    // first among the document's children.
    const QWidget* column = document->findChild<QWidget*>();
    ASSERT_NE(column, nullptr);
    EXPECT_EQ(column->y(), 24);
    // The + 1 turns the last row into the edge below it. A column at y 24 with a height of 900
    // ends on row 923, which calls for a document height of 956.
    EXPECT_NEAR(document->height(), column->geometry().bottom() + 1 + 32, 1);
    EXPECT_LE(column->width(), document->width() - 56);
}

TEST(HelpWindow, ArrowAndPageKeysTurnThePagesAndStopAtTheFirstAndTheLast) {
    std::unique_ptr<HelpWindowController> help;
    wendlethorn::host::showHelp(help, 0);
    QWidget* window = help->window();
    // Key events are handled according to focus and shortcuts, which need an active window.
    // Activation may arrive later, hence the wait before the first key.
    QApplication::setActiveWindow(window);
    ASSERT_TRUE(QTest::qWaitFor([window] { return QApplication::activeWindow() == window; }));
    // The rows form one walk, each starting on the page where the previous one ended: 0, 0, 1, 2,
    // 3, 3, 3, 2, 1, 0. Adding, removing or moving a row changes what the later ones should
    // expect. Both keys of each direction are tried at their end of the range.
    const struct {
        Qt::Key key;
        int expected;
    } presses[] = {
        {Qt::Key_Left, 0},   {Qt::Key_PageUp, 0}, {Qt::Key_Right, 1},    {Qt::Key_PageDown, 2},
        {Qt::Key_Right, 3},  {Qt::Key_Right, 3},  {Qt::Key_PageDown, 3}, {Qt::Key_Left, 2},
        {Qt::Key_PageUp, 1}, {Qt::Key_PageUp, 0},
    };
    for (const auto& press : presses) {
        SCOPED_TRACE(QKeySequence(press.key).toString().toStdString() + " to page " +
                     std::to_string(press.expected));
        // The key goes to the native window, not to a chosen widget, so Qt delivers it by focus as
        // it would a real key press. windowHandle is null until that window exists, so showHelp
        // has to come first.
        QTest::keyClick(window->windowHandle(), press.key);
        EXPECT_EQ(help->segmented->currentIndex(), press.expected);
        EXPECT_EQ(visiblePages(*help), std::vector<int>{press.expected});
        // A text page takes the keyboard, so that Up and Down scroll what shows.
        if (auto* scroll =
                help->pages[static_cast<std::size_t>(press.expected)]->findChild<QScrollArea*>();
            scroll != nullptr) {
            // A page without a scroll area gives null above and skips this check.
            EXPECT_TRUE(scroll->hasFocus());
        }
    }
    EXPECT_TRUE(window->isVisible());
}

TEST(HelpWindow, UpAndDownScrollTheShownPageAfterAClickOnItsSegment) {
    std::unique_ptr<HelpWindowController> help;
    wendlethorn::host::showHelp(help, 0);
    QWidget* window = help->window();
    // At this size the overview is longer than its viewport, which gives the arrow keys something
    // to scroll.
    window->resize(480, 380);
    QApplication::setActiveWindow(window);
    ASSERT_TRUE(QTest::qWaitFor([window] { return QApplication::activeWindow() == window; }));
    clickSegment(*help, 1);
    QScrollBar* bar = help->pages[1]->findChild<QScrollArea*>()->verticalScrollBar();
    // The scroll range is set only once the layout has run. While the maximum is 0 the bar cannot
    // move, and the key presses would show nothing.
    ASSERT_TRUE(QTest::qWaitFor([bar] { return bar->maximum() > 0; }));
    bar->setValue(0);
    QTest::keyClick(window->windowHandle(), Qt::Key_Down);
    QTest::keyClick(window->windowHandle(), Qt::Key_Down);
    // Remembered so that Up is judged against the position reached, without fixing a step size.
    const int scrolled = bar->value();
    EXPECT_GT(scrolled, 0);
    QTest::keyClick(window->windowHandle(), Qt::Key_Up);
    EXPECT_LT(bar->value(), scrolled);
    // The vertical arrows must scroll without turning the page.
    EXPECT_EQ(help->segmented->currentIndex(), 1);
}

TEST(HelpWindow, EscapeAndCtrlWCloseTheWindowAndHelpOpensItAgain) {
    std::unique_ptr<HelpWindowController> help;
    const struct {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
    } closers[] = {{Qt::Key_Escape, Qt::NoModifier}, {Qt::Key_W, Qt::ControlModifier}};
    // Both rounds share one controller, so the second showHelp also proves that the window closed
    // by Escape opens again for Ctrl+W.
    for (const auto& closer : closers) {
        SCOPED_TRACE(QKeySequence(closer.key | closer.modifiers).toString().toStdString());
        wendlethorn::host::showHelp(help, 0);
        QWidget* window = help->window();
        // Leaves the first page, so that the final check for index 0 shows a real return.
        help->selectPage(2);
        QApplication::setActiveWindow(window);
        ASSERT_TRUE(QTest::qWaitFor([window] { return QApplication::activeWindow() == window; }));
        ASSERT_TRUE(window->isVisible());
        QTest::keyClick(window->windowHandle(), closer.key, closer.modifiers);
        // Waits because the window may disappear only after further events. The raw pointer stays
        // usable here because closing hides the window and does not delete it.
        EXPECT_TRUE(QTest::qWaitFor([window] { return !window->isVisible(); }));
        EXPECT_EQ(visibleHelpWindows(), 0);
    }
    // Closed, not gone: help opens the same window again, on its first page.
    QWidget* before = help->window();
    wendlethorn::host::showHelp(help, 0);
    EXPECT_EQ(help->window(), before);
    EXPECT_TRUE(help->window()->isVisible());
    EXPECT_EQ(help->segmented->currentIndex(), 0);
    // Ends with the window hidden, as visibleHelpWindows counts across the whole application.
    help->window()->hide();
}
