// The program's keys, as a user presses them: one table of the widget with the keyboard focus,
// the key, and what the key does.
#include "AppTestSupport.h"

#include "editors/instrument/AURotaryControl.h"
#include "editors/sequencer/NodeEditorViewMac.h"
#include "editors/sequencer/PatternView.h"
#include "host/app/Stepper.h"
#include "sequencer/WendlethornSequencerAudioUnit.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTabBar>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace wendlethorn::test {
namespace {

const QString kPlay = QStringLiteral("\u25B6");
const QString kStop = QStringLiteral("\u25A0");

// Where the keyboard focus is when the key is pressed.
enum class Focus {
    nothing,         // the main window is active and no widget in it has the focus
    tempoField,      // the top bar's text field
    playButton,      // ▶
    helpButton,      // ?
    presetButton,    // the preset pull-down
    grid,            // the pattern view
    knob,            // the instrument's first knob
    nodeEditorPopup, // the node editor's note pop-up
    helpPage,        // the help window, open on its second page, its scrolling page
};

// What the key does.
enum class Effect {
    togglesPlay,      // the sequencer starts, the button shows ■
    nothing,          // play state, tempo and field text stay as they were
    tempoUp,          // one BPM more, everywhere
    tempoDown,        // one BPM less, everywhere
    opensAppMenu,     // the "Wendlethorn" menu pops up
    opensFileMenu,    // "File"
    opensEditMenu,    // "Edit"
    opensMidiMenu,    // "MIDI"
    closesHelp,       // the help window goes away
    nextHelpPage,     // the help window shows the next page
    previousHelpPage, // the help window shows the previous page
    scrollsHelpPage,  // the help page scrolls down, on the same page
};

const char* const kFocusNames[] = {"nothing",     "tempo field",        "play button",
                                   "help button", "preset button",      "grid",
                                   "knob",        "node editor pop-up", "help page"};
const char* const kEffectNames[] = {"toggles play",
                                    "nothing",
                                    "tempo up",
                                    "tempo down",
                                    "opens Wendlethorn menu",
                                    "opens File menu",
                                    "opens Edit menu",
                                    "opens MIDI menu",
                                    "closes help",
                                    "next help page",
                                    "previous help page",
                                    "scrolls help page"};

class KeyTable : public AppFixture {
protected:
    void SetUp() override {
        AppFixture::SetUp();
        ASSERT_NO_FATAL_FAILURE(launchWired());
        makeMainWindowActive();
    }

    host::HostViewController& host() const { return *delegate->hostVC; }
    bool playing() const { return host().audioUnit->kernel->internalPlaying.load(); }

    // The offscreen platform leaves a closed pop-up as the active window, which a desktop
    // does not: the main window is made active again.
    void makeMainWindowActive() {
        QMainWindow* window = delegate->window.get();
        window->activateWindow();
        QApplication::setActiveWindow(window);
        ASSERT_TRUE(QTest::qWaitFor([window] { return QApplication::activeWindow() == window; }));
    }

    QMenu* menuBarMenu(const QString& shown) const {
        for (QAction* a : delegate->window->menuBar()->actions()) {
            if (shownText(a->text()) == shown) {
                return a->menu();
            }
        }
        return nullptr;
    }

    // The page's scroll area in the help window.
    QAbstractScrollArea* helpScroll(int page) const {
        return host()
            .helpWindowController->pages[static_cast<std::size_t>(page)]
            ->findChild<QScrollArea*>();
    }

    // Puts the focus where the row says and returns the window that receives the key.
    QWindow* focus(Focus where) {
        makeMainWindowActive();
        QWidget* target = nullptr;
        switch (where) {
        case Focus::nothing:
            if (QWidget* focused = QApplication::focusWidget(); focused != nullptr) {
                focused->clearFocus();
            }
            break;
        case Focus::tempoField:
            target = host().tempoField;
            break;
        case Focus::playButton:
            target = host().playButton;
            break;
        case Focus::helpButton:
            target = host().helpButton;
            break;
        case Focus::presetButton:
            target = host().presetButton;
            break;
        case Focus::grid:
            target = host().auViewController->patternView();
            break;
        case Focus::knob:
            target = host().instrumentVC->allKnobs.front();
            break;
        case Focus::nodeEditorPopup: {
            editors::WendlethornAUViewControllerMac& editor = *host().auViewController;
            if (!editor.inspect().nodeEditor) {
                editors::PatternView& grid = *editor.patternView();
                const QPointF p = *grid.nodeCenter(3, 3) + grid.viewOrigin();
                QTest::mouseClick(&grid, Qt::RightButton, Qt::NoModifier, p.toPoint());
            }
            EXPECT_TRUE(editor.inspect().nodeEditor);
            target = editor.inspect().nodeEditor->notePopup;
            break;
        }
        case Focus::helpPage: {
            host().showHelp(0);
            auto& help = *host().helpWindowController;
            help.selectPage(1);
            QWidget* window = help.window();
            QApplication::setActiveWindow(window);
            EXPECT_TRUE(
                QTest::qWaitFor([window] { return QApplication::activeWindow() == window; }));
            helpScroll(1)->verticalScrollBar()->setValue(0);
            target = helpScroll(1);
            break;
        }
        }
        if (target != nullptr) {
            target->setFocus();
            EXPECT_TRUE(QTest::qWaitFor([target] { return target->hasFocus(); }))
                << target->metaObject()->className();
        }
        return QApplication::activeWindow()->windowHandle();
    }

    void expectMenuOpens(const QString& shown) {
        QMenu* menu = menuBarMenu(shown);
        ASSERT_NE(menu, nullptr) << shown.toStdString();
        ASSERT_TRUE(QTest::qWaitFor([menu] { return menu->isVisible(); }, 2000))
            << shown.toStdString() << " did not open";
        for (const QString& other : {QStringLiteral("Wendlethorn"), QStringLiteral("File"),
                                     QStringLiteral("Edit"), QStringLiteral("MIDI")}) {
            if (other != shown) {
                EXPECT_FALSE(menuBarMenu(other)->isVisible()) << other.toStdString();
            }
        }
        QTest::keyClick(menu, Qt::Key_Escape);
        ASSERT_TRUE(QTest::qWaitFor([menu] { return !menu->isVisible(); }, 2000));
    }
};

TEST_F(KeyTable, EachKeyDoesWhatItsRowSays) {
    const struct {
        Focus focus;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        Effect effect;
    } rows[] = {
        // Space plays and stops, except in a text field.
        {Focus::nothing, Qt::Key_Space, Qt::NoModifier, Effect::togglesPlay},
        {Focus::playButton, Qt::Key_Space, Qt::NoModifier, Effect::togglesPlay},
        {Focus::helpButton, Qt::Key_Space, Qt::NoModifier, Effect::togglesPlay},
        {Focus::presetButton, Qt::Key_Space, Qt::NoModifier, Effect::togglesPlay},
        {Focus::grid, Qt::Key_Space, Qt::NoModifier, Effect::togglesPlay},
        {Focus::knob, Qt::Key_Space, Qt::NoModifier, Effect::togglesPlay},
        {Focus::nodeEditorPopup, Qt::Key_Space, Qt::NoModifier, Effect::togglesPlay},
        {Focus::tempoField, Qt::Key_Space, Qt::NoModifier, Effect::nothing},
        {Focus::helpPage, Qt::Key_Space, Qt::NoModifier, Effect::nothing},
        // The tempo field steps.
        {Focus::tempoField, Qt::Key_Up, Qt::NoModifier, Effect::tempoUp},
        {Focus::tempoField, Qt::Key_Down, Qt::NoModifier, Effect::tempoDown},
        {Focus::tempoField, Qt::Key_Up, Qt::KeypadModifier, Effect::tempoUp},
        // Every menu opens with Alt and its letter, also from the text field.
        {Focus::nothing, Qt::Key_W, Qt::AltModifier, Effect::opensAppMenu},
        {Focus::nothing, Qt::Key_F, Qt::AltModifier, Effect::opensFileMenu},
        {Focus::grid, Qt::Key_F, Qt::AltModifier, Effect::opensFileMenu},
        {Focus::tempoField, Qt::Key_F, Qt::AltModifier, Effect::opensFileMenu},
        {Focus::nothing, Qt::Key_E, Qt::AltModifier, Effect::opensEditMenu},
        {Focus::nothing, Qt::Key_I, Qt::AltModifier, Effect::opensMidiMenu},
        // The help window closes and pages from the keyboard.
        {Focus::helpPage, Qt::Key_Escape, Qt::NoModifier, Effect::closesHelp},
        {Focus::helpPage, Qt::Key_W, Qt::ControlModifier, Effect::closesHelp},
        {Focus::helpPage, Qt::Key_Right, Qt::NoModifier, Effect::nextHelpPage},
        {Focus::helpPage, Qt::Key_PageDown, Qt::NoModifier, Effect::nextHelpPage},
        {Focus::helpPage, Qt::Key_Left, Qt::NoModifier, Effect::previousHelpPage},
        {Focus::helpPage, Qt::Key_PageUp, Qt::NoModifier, Effect::previousHelpPage},
        {Focus::helpPage, Qt::Key_Down, Qt::NoModifier, Effect::scrollsHelpPage},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string("row: ") + kFocusNames[static_cast<int>(row.focus)] + ", " +
                     QKeySequence(row.key | row.modifiers).toString().toStdString() + ", " +
                     kEffectNames[static_cast<int>(row.effect)]);
        // Each row starts stopped at 120 BPM, with the help window closed.
        if (playing()) {
            host().togglePlay();
        }
        host().setTempo(120);
        if (auto& help = host().helpWindowController; help) {
            help->window()->hide();
        }
        QWindow* window = focus(row.focus);
        ASSERT_NE(window, nullptr);
        const QString fieldBefore = host().tempoField->text();
        const bool helpShownBefore =
            host().helpWindowController && host().helpWindowController->window()->isVisible();
        const int pageBefore = host().helpWindowController
                                   ? host().helpWindowController->segmented->currentIndex()
                                   : -1;

        // A key that opens a pop-up it should not (the preset menu runs its own event loop)
        // fails the row instead of hanging the table.
        bool strayPopup = false;
        QTimer closer;
        closer.setInterval(200);
        QObject::connect(&closer, &QTimer::timeout, [&strayPopup, &row] {
            if (row.effect >= Effect::opensAppMenu && row.effect <= Effect::opensMidiMenu) {
                return;
            }
            if (QWidget* popup = QApplication::activePopupWidget(); popup != nullptr) {
                strayPopup = true;
                popup->close();
            }
        });
        closer.start();
        QTest::keyClick(window, row.key, row.modifiers);
        QTest::qWait(0);
        closer.stop();
        EXPECT_FALSE(strayPopup) << "the key opened a pop-up";

        const bool expectPlaying = row.effect == Effect::togglesPlay;
        EXPECT_EQ(playing(), expectPlaying);
        EXPECT_EQ(host().playButton->text(), expectPlaying ? kStop : kPlay);
        switch (row.effect) {
        case Effect::tempoUp:
        case Effect::tempoDown: {
            const double expected = row.effect == Effect::tempoUp ? 121 : 119;
            EXPECT_EQ(host().tempoBPM, expected);
            EXPECT_EQ(host().tempoField->text(), QString::number(expected));
            EXPECT_EQ(host().tempoStepper->value(), expected);
            EXPECT_EQ(host().audioUnit->kernel->internalTempo.load(), expected);
            break;
        }
        case Effect::opensAppMenu:
            expectMenuOpens(QStringLiteral("Wendlethorn"));
            break;
        case Effect::opensFileMenu:
            expectMenuOpens(QStringLiteral("File"));
            break;
        case Effect::opensEditMenu:
            expectMenuOpens(QStringLiteral("Edit"));
            break;
        case Effect::opensMidiMenu:
            expectMenuOpens(QStringLiteral("MIDI"));
            break;
        case Effect::closesHelp:
            EXPECT_TRUE(helpShownBefore);
            EXPECT_TRUE(QTest::qWaitFor(
                [this] { return !host().helpWindowController->window()->isVisible(); }));
            break;
        case Effect::nextHelpPage:
        case Effect::previousHelpPage: {
            const int expected = pageBefore + (row.effect == Effect::nextHelpPage ? 1 : -1);
            const auto& help = *host().helpWindowController;
            EXPECT_EQ(help.segmented->currentIndex(), expected);
            for (int i = 0; i < static_cast<int>(help.pages.size()); ++i) {
                EXPECT_EQ(help.pages[static_cast<std::size_t>(i)]->isVisible(), i == expected)
                    << "page " << i;
            }
            break;
        }
        case Effect::scrollsHelpPage:
            EXPECT_EQ(host().helpWindowController->segmented->currentIndex(), pageBefore);
            EXPECT_GT(helpScroll(pageBefore)->verticalScrollBar()->value(), 0);
            break;
        case Effect::togglesPlay:
        case Effect::nothing:
            break;
        }
        if (row.effect != Effect::tempoUp && row.effect != Effect::tempoDown) {
            EXPECT_EQ(host().tempoBPM, 120);
            EXPECT_EQ(host().tempoField->text(), fieldBefore);
        }
        if (row.effect != Effect::closesHelp && row.focus == Focus::helpPage) {
            EXPECT_TRUE(host().helpWindowController->window()->isVisible());
        }
        if (row.focus != Focus::helpPage && host().helpWindowController) {
            EXPECT_FALSE(host().helpWindowController->window()->isVisible())
                << "the key opened the help window";
        }
    }
}

} // namespace
} // namespace wendlethorn::test
