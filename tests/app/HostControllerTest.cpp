// The host window's start-up, tempo, play/stop and first-run help.
#include "AppTestSupport.h"

#include "editors/sequencer/PatternView.h"
#include "host/app/Stepper.h"
#include "host/app/UserDefaults.h"
#include "sequencer/WendlethornSequencerAudioUnit.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabBar>
#include <QTest>
#include <QToolButton>
#include <QWheelEvent>

#include <QSettings>

#include <atomic>
#include <thread>

namespace wendlethorn::test {
namespace {

using editors::PatternView;
using host::HostViewController;
using State = HostViewController::WiringState;

// The glyph names what the next click does: the play sign shows while the sequencer is stopped,
// the stop sign while it runs.
const QString kPlay = QStringLiteral("\u25B6");
const QString kStop = QStringLiteral("\u25A0");

// Each test first fills controller, through createController() or by hand from services(). The
// helpers below dereference it without a check, so they come after that.
class HostController : public HostFixture {
protected:
    // The tempo as the field, the stepper, the controller and the sequencer engine hold it.
    void expectTempoEverywhere(double bpm) {
        // The comparisons are exact, which holds because the tempo in force is a whole number.
        // Pass a whole bpm: the field check truncates it, so 99.5 would look for "99".
        EXPECT_EQ(controller->tempoBPM, bpm);
        EXPECT_EQ(controller->tempoField->text(), QString::number(static_cast<int>(bpm)));
        EXPECT_EQ(controller->tempoStepper->value(), bpm);
        // Guards the dereference below. A fatal assertion in a helper leaves the helper and not
        // the test that called it.
        ASSERT_TRUE(controller->audioUnit);
        EXPECT_EQ(controller->audioUnit->kernel->internalTempo.load(), bpm);
    }

    // The controller as the active window, where keys reach it.
    void showActive() {
        // Focus changes reach a widget for real only in an active window, so tests that end an
        // edit by losing focus start here. They wrap the call in ASSERT_NO_FATAL_FAILURE, since a
        // failed wait would otherwise return here and let the test run on.
        controller->show();
        controller->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(controller.get()));
    }

    // Ctrl+A selects the old text, so the first typed character replaces it. Without that, "90"
    // would be added to the "120" already there.
    void typeTempo(const QString& text) {
        QLineEdit* field = controller->tempoField;
        field->setFocus();
        QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(field, text);
        QTest::keyClick(field, Qt::Key_Return);
    }
};

TEST_F(HostController, WiringEnablesPlayStopsTheSequencerAndShowsBothEditors) {
    // Capturing starts before the controller exists, because the engine's message is printed while
    // it is being created and wired.
    testing::internal::CaptureStdout();
    createController();
    const std::string out = testing::internal::GetCapturedStdout();

    // A failed engine start does not fail the wiring: the state is still wired and play is
    // enabled, although no sound can come out.
    EXPECT_EQ(controller->wiringState(), State::wired);
    EXPECT_EQ(out, "Engine start error: no audio system to open\n");
    ASSERT_TRUE(controller->driver);
    EXPECT_TRUE(controller->driver->renderObserverToken.has_value());
    EXPECT_TRUE(controller->playButton->isEnabled());
    EXPECT_EQ(controller->playButton->text(), kPlay);
    EXPECT_FALSE(controller->audioUnit->kernel->internalPlaying.load());
    // Of the two units, the instrument is the one attached to the engine. The sequencer is held
    // beside it and stays unattached.
    EXPECT_TRUE(controller->engine.isAttached(controller->avInstrument));
    EXPECT_FALSE(controller->engine.isAttached(controller->avSequencer));
    ASSERT_TRUE(controller->auViewController);
    // The editor works on the same unit object as the controller, so an edit in the grid can be
    // read back through controller->audioUnit.
    EXPECT_EQ(controller->auViewController->audioUnit(), controller->audioUnit);
    EXPECT_EQ(controller->auViewController->parentWidget(), controller->auContainerView);
    ASSERT_TRUE(controller->instrumentVC);
    EXPECT_EQ(controller->instrumentVC->parentWidget(), controller.get());
    expectTempoEverywhere(120);
}

TEST_F(HostController, WithoutAnAudioDeviceTheTopBarSaysWhyAndEditingGoesOn) {
    testing::internal::CaptureStdout();
    createController();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "Engine start error: no audio system to open\n");
    controller->show();

    QLabel* status = controller->audioStatusLabel;
    ASSERT_NE(status, nullptr);
    EXPECT_TRUE(status->isVisible());
    const QString full = QStringLiteral("No audio output: no audio system to open");
    EXPECT_EQ(status->toolTip(), full);
    // Shown whole where it fits, else elided at the end.
    const QString shown = status->text();
    // chopped(1) takes off the ellipsis, and what is left must be a prefix of the full message.
    // "No audio output: no au…" passes, while a text shortened in the middle does not.
    EXPECT_TRUE(shown == full ||
                (shown.endsWith(QChar(0x2026)) && full.startsWith(shown.chopped(1))))
        << shown.toStdString();
    // Even when elided, the label must keep enough room for this whole prefix; a bare ellipsis
    // would pass the check above.
    EXPECT_TRUE(shown.startsWith(QStringLiteral("No audio output: "))) << shown.toStdString();
    EXPECT_EQ(status->parentWidget(), controller->topBar);
    // In the free space of the bar, one line, clear of every control.
    for (QWidget* control : std::initializer_list<QWidget*>{
             controller->presetButton, controller->playButton, controller->tempoLabel,
             controller->tempoField, controller->tempoStepper, controller->helpButton}) {
        // geometry() is relative to the parent widget, so the two rectangles compare directly when
        // both widgets lie in the top bar.
        EXPECT_FALSE(status->geometry().intersects(control->geometry()))
            << control->metaObject()->className();
    }
    // Measures the text as drawn against the label's own size, which catches a text that is cut
    // off without an ellipsis.
    EXPECT_LE(status->fontMetrics().horizontalAdvance(status->text()), status->width());
    EXPECT_LE(status->fontMetrics().height(), status->height());

    // Editing still works: a click on a node switches it on.
    PatternView& grid = *controller->auViewController->patternView();
    // nodeCenter() may give no point, hence the assertion before it is dereferenced. The point is
    // relative to the pattern, and adding viewOrigin() below turns it into widget coordinates for
    // the click.
    const auto centre = grid.nodeCenter(4, 4);
    ASSERT_TRUE(centre);
    QTest::mouseClick(&grid, Qt::LeftButton, Qt::NoModifier,
                      (*centre + grid.viewOrigin()).toPoint());
    EXPECT_TRUE(controller->audioUnit->nodeInfo(4, 4).enabled);
}

TEST_F(HostController, SetTempoRoundsHalvesAwayFromZeroAndClampsToFortyTo240) {
    createController();
    // 120.5 must give 121, where rounding halves to the even number would give 120. 39.5 rounds up
    // to the lower limit, 240.4 rounds down to the upper one, and 20, 500 and -3 are clamped.
    const struct {
        double bpm;
        double expected;
    } cases[] = {{120.4, 120}, {120.5, 121}, {20, 40}, {500, 240},
                 {39.5, 40},   {240.4, 240}, {-3, 40}, {90, 90}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bpm);
        controller->setTempo(c.bpm);
        expectTempoEverywhere(c.expected);
    }
}

// Showing the window is enough here, since keyClick hands the keys straight to the field and
// Return commits the text without a focus change.
TEST_F(HostController, TypingAWholeTempoAndPressingReturnSetsItEverywhere) {
    createController();
    controller->show();
    typeTempo(QStringLiteral("90"));
    expectTempoEverywhere(90);
}

TEST_F(HostController, TheTempoFieldCommitsOnReturnAndFocusLossAndClampsWholeNumbers) {
    createController();
    ASSERT_NO_FATAL_FAILURE(showActive());
    QLineEdit* field = controller->tempoField;
    PatternView& grid = *controller->auViewController->patternView();
    // Like typeTempo but without Return, so the edit is still open and each row below chooses what
    // ends it.
    const auto typeOnly = [field](const QString& text) {
        field->setFocus();
        QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(field, text);
    };
    enum class End { returnKey, clickOnGrid, stepUp };
    // The rows run in order and build on each other. An empty field gives 40 on Return, but after
    // a click elsewhere it keeps the tempo in force, which is 151 from the row before. In "9x0"
    // the letter is refused, leaving 90.
    const struct {
        const char* typed;
        End end;
        double expected;
    } cases[] = {
        {"150", End::clickOnGrid, 150}, {"300", End::returnKey, 240}, {"20", End::returnKey, 40},
        {"0", End::returnKey, 40},      {"", End::returnKey, 40},     {"9x0", End::returnKey, 90},
        {"2400", End::returnKey, 240},  {"150", End::stepUp, 151},    {"", End::clickOnGrid, 151},
        {"90", End::stepUp, 91},
    };
    // Sets a known tempo before the first row; there is no reset between rows.
    controller->setTempo(100);
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.typed) + " then " + std::to_string(static_cast<int>(c.end)));
        typeOnly(QString::fromLatin1(c.typed));
        switch (c.end) {
        case End::returnKey:
            QTest::keyClick(field, Qt::Key_Return);
            break;
        case End::clickOnGrid:
            // The grid takes no keyboard focus; the click still ends the edit.
            QTest::mouseClick(&grid, Qt::RightButton, Qt::NoModifier, QPoint(2, 2));
            EXPECT_FALSE(field->hasFocus());
            break;
        case End::stepUp:
            // The typed text must be committed before the step is taken. With "150" typed over 240
            // the result is 151; a step from the old tempo would have stopped at 240.
            QTest::mouseClick(controller->tempoStepper->upButton(), Qt::LeftButton);
            break;
        }
        expectTempoEverywhere(c.expected);
    }
}

TEST_F(HostController, ATypedDecimalShowsAsTypedAndRoundsToAWholeTempoOnReturn) {
    createController();
    ASSERT_NO_FATAL_FAILURE(showActive());
    QLineEdit* field = controller->tempoField;
    // The field filters keys as they arrive. The second point of "99.5.1" is dropped, leaving
    // 99.51, which rounds to 100; "1e2" becomes 12 and is clamped to 40; "-90" loses its sign. A
    // comma counts as a decimal point. 240.5 rounds to 241 and is then clamped to 240.
    const struct {
        const char* typed;
        const char* shown; // what the field shows before Return
        double expected;
    } cases[] = {
        {"99.5", "99.5", 100},    {"99.4", "99.4", 99},   {"120.5", "120.5", 121},
        {"99,5", "99,5", 100},    {"39.5", "39.5", 40},   {"240.4", "240.4", 240},
        {"240.5", "240.5", 240},  {"150.", "150.", 150},  {".5", ".5", 40},
        {"99.5.1", "99.51", 100}, {"1e2", "12", 40},      {"-90", "90", 90},
        {" 120", "120", 120},     {"99.5x", "99.5", 100}, {"88.0001", "88.000", 88},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        // Puts the same tempo back before each row, so that no row depends on the one before it.
        controller->setTempo(100);
        field->setFocus();
        QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(field, QString::fromLatin1(c.typed));
        // Read before Return, because the commit replaces the typed text with the whole tempo:
        // "99.4" turns into "99".
        EXPECT_EQ(field->text(), QString::fromLatin1(c.shown));
        QTest::keyClick(field, Qt::Key_Return);
        expectTempoEverywhere(c.expected);
    }
    // A lone point keeps the tempo in force.
    controller->setTempo(100);
    field->setFocus();
    QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
    // A point alone is not a number and is ignored on Return, unlike the empty field, which Return
    // turns into 40.
    QTest::keyClicks(field, QStringLiteral("."));
    QTest::keyClick(field, Qt::Key_Return);
    expectTempoEverywhere(100);
}

TEST_F(HostController, UpDownAndTheWheelOverTheTempoFieldStepByOneWithin40To240) {
    createController();
    ASSERT_NO_FATAL_FAILURE(showActive());
    QLineEdit* field = controller->tempoField;
    // Sends one wheel event straight to the field, wherever the real pointer is. The delta counts
    // eighths of a degree, so 120 is one ordinary notch of 15 degrees.
    const auto turnWheel = [field](int delta) {
        const QPointF centre = QRectF(field->rect()).center();
        QWheelEvent wheel(centre, field->mapToGlobal(centre), QPoint(), QPoint(0, delta),
                          Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(field, &wheel);
    };
    enum class Input { up, down, wheel };
    // Typed text is committed before the step: "99.5" becomes 100, and one step down gives 99.
    // Wheel turns add up across events: three of 40 make 120 and one step, two make 80 and none,
    // and a single 360 makes three steps.
    const struct {
        double start;
        const char* typed; // typed and not committed before the input; null: nothing typed
        Input input;
        int wheelDelta; // eighths of a degree, per event
        int events;
        double expected;
    } cases[] = {
        {120, nullptr, Input::up, 0, 1, 121},       {120, nullptr, Input::down, 0, 1, 119},
        {120, nullptr, Input::up, 0, 5, 125},       {239, nullptr, Input::up, 0, 3, 240},
        {41, nullptr, Input::down, 0, 3, 40},       {120, "150", Input::up, 0, 1, 151},
        {120, "99.5", Input::down, 0, 1, 99},       {120, nullptr, Input::wheel, 120, 1, 121},
        {120, nullptr, Input::wheel, -120, 1, 119}, {120, nullptr, Input::wheel, 360, 1, 123},
        {120, nullptr, Input::wheel, 40, 3, 121},   {120, nullptr, Input::wheel, 40, 2, 120},
        {240, nullptr, Input::wheel, 120, 2, 240},  {40, nullptr, Input::wheel, -120, 2, 40},
        {120, "130", Input::wheel, 120, 1, 131},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.start) + (c.typed ? std::string(" typed ") + c.typed : "") +
                     " input " + std::to_string(static_cast<int>(c.input)) + " x" +
                     std::to_string(c.events) + " delta " + std::to_string(c.wheelDelta));
        controller->setTempo(c.start);
        field->setFocus();
        // Leaves the typed text uncommitted, so the input that follows has to commit it.
        if (c.typed != nullptr) {
            QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
            QTest::keyClicks(field, QString::fromLatin1(c.typed));
        }
        for (int i = 0; i < c.events; ++i) {
            switch (c.input) {
            case Input::up:
                QTest::keyClick(field, Qt::Key_Up);
                break;
            case Input::down:
                QTest::keyClick(field, Qt::Key_Down);
                break;
            case Input::wheel:
                turnWheel(c.wheelDelta);
                break;
            }
        }
        expectTempoEverywhere(c.expected);
        // What a partial turn left over does not carry into the next case.
        if (c.input == Input::wheel && c.wheelDelta % 120 != 0) {
            // Turns the wheel back by the unused remainder. After two events of 40 this is -80 %
            // 120 = -80, which brings the sum to zero without a step. After three it is -120 % 120
            // = 0, an event that turns nothing.
            turnWheel(-(c.wheelDelta * c.events) % 120);
        }
    }
    // The wheel steps the field without its having the focus.
    controller->setTempo(100);
    field->clearFocus();
    turnWheel(120);
    expectTempoEverywhere(101);
}

TEST_F(HostController, TheStepperStepsByOneAndStopsAtTheLimits) {
    createController();
    controller->show();
    // Starts from the initial tempo of 120: one step up gives 121, and the two down give 119.
    QTest::mouseClick(controller->tempoStepper->upButton(), Qt::LeftButton);
    expectTempoEverywhere(121);
    QTest::mouseClick(controller->tempoStepper->downButton(), Qt::LeftButton);
    QTest::mouseClick(controller->tempoStepper->downButton(), Qt::LeftButton);
    expectTempoEverywhere(119);

    controller->setTempo(240);
    QTest::mouseClick(controller->tempoStepper->upButton(), Qt::LeftButton);
    expectTempoEverywhere(240);
    controller->setTempo(40);
    QTest::mouseClick(controller->tempoStepper->downButton(), Qt::LeftButton);
    expectTempoEverywhere(40);
}

TEST_F(HostController, PlayBeforeWiringDoesNothing) {
    // An instrument that never arrives keeps the controller unwired.
    std::atomic<bool> release{false};
    auto s = services();
    // The factory holds its thread until release is set, so the test can go on only if the
    // controller calls it off the main thread. It captures release by reference, which must
    // therefore outlive the wait; the test waits for the failed state before it returns.
    s.instrumentFactory = [&release](const plugin::AudioComponentDescription&,
                                     plugin::AudioComponentInstantiationOptions)
        -> plugin::Result<std::shared_ptr<plugin::AUAudioUnit>> {
        while (!release.load()) {
            std::this_thread::yield();
        }
        return plugin::Error{plugin::ErrorCode::instantiationFailed, "released"};
    };
    // Built directly, since the other tests count on createController() coming back with the
    // wiring settled, which cannot happen while the factory is held.
    controller = std::make_unique<HostViewController>(s);
    controller->show();
    EXPECT_FALSE(controller->playButton->isEnabled());
    QTest::mouseClick(controller->playButton, Qt::LeftButton);
    // A disabled button swallows the click, so the two direct calls are what reach the
    // controller's own handling of play before wiring.
    controller->togglePlay();
    controller->playTapped();
    EXPECT_EQ(controller->playButton->text(), kPlay);
    EXPECT_FALSE(controller->driver);

    // Capturing has to start before the release, because the factory may return and the failure be
    // printed right after it.
    testing::internal::CaptureStdout();
    release = true;
    // qWaitFor runs the event loop while it waits, so the result can be delivered to the main
    // thread.
    ASSERT_TRUE(QTest::qWaitFor([&] { return controller->wiringState() == State::failed; }));
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Failed to instantiate instrument: released\n");
}

TEST_F(HostController, PlayThenPlayAgainLeavesTheSequencerStopped) {
    createController();
    controller->show();
    auto& playing = controller->audioUnit->kernel->internalPlaying;

    QTest::mouseClick(controller->playButton, Qt::LeftButton);
    EXPECT_TRUE(playing.load());
    EXPECT_EQ(controller->playButton->text(), kStop);

    QTest::mouseClick(controller->playButton, Qt::LeftButton);
    EXPECT_FALSE(playing.load());
    EXPECT_EQ(controller->playButton->text(), kPlay);
}

TEST_F(HostController, AFailedInstrumentPrintsOneLineAndNeverAsksForTheSequencer) {
    // Atomic because a factory may be called on a thread other than the test's.
    std::atomic<int> sequencerRequests{0};
    auto s = services();
    s.instrumentFactory = [](const plugin::AudioComponentDescription&,
                             plugin::AudioComponentInstantiationOptions)
        -> plugin::Result<std::shared_ptr<plugin::AUAudioUnit>> {
        return plugin::Error{plugin::ErrorCode::outOfMemory, "no room for voices"};
    };
    // This factory would succeed, so a count of zero shows that the controller never asked, and
    // not that the request failed.
    s.sequencerFactory = [&sequencerRequests](const plugin::AudioComponentDescription& d,
                                              plugin::AudioComponentInstantiationOptions o) {
        ++sequencerRequests;
        return plugin::Result<std::shared_ptr<plugin::AUAudioUnit>>(
            sequencer::WendlethornSequencerAudioUnit::create(d, o));
    };

    testing::internal::CaptureStdout();
    createController(s);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Failed to instantiate instrument: no room for voices\n");
    EXPECT_EQ(controller->wiringState(), State::failed);
    EXPECT_EQ(sequencerRequests.load(), 0);
    EXPECT_FALSE(controller->playButton->isEnabled());
    EXPECT_FALSE(controller->avInstrument);
    EXPECT_FALSE(controller->auViewController);
    EXPECT_FALSE(controller->instrumentVC);

    // The controls still work on their own.
    controller->setTempo(133);
    // Checks the field alone: expectTempoEverywhere() also needs the sequencer's unit, which was
    // never requested here.
    EXPECT_EQ(controller->tempoField->text(), QStringLiteral("133"));
}

TEST_F(HostController, AFailedSequencerPrintsOneLineAndWiresNothing) {
    auto s = services();
    // The null pointer converts to a Result that holds a value, not an Error, so the failure has
    // to be noticed after the factory has returned.
    s.sequencerFactory = [](const plugin::AudioComponentDescription&,
                            plugin::AudioComponentInstantiationOptions)
        -> plugin::Result<std::shared_ptr<plugin::AUAudioUnit>> { return nullptr; };

    testing::internal::CaptureStdout();
    createController(s);
    // A factory that returns no plug-in fails with the registry's own error.
    const std::string out = testing::internal::GetCapturedStdout();
    // rfind with position 0 can match only at the start, which makes this a prefix test. The rest
    // of the message is left open.
    EXPECT_EQ(out.rfind("Failed to instantiate sequencer: ", 0), 0U) << out;
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1);
    EXPECT_EQ(controller->wiringState(), State::failed);
    EXPECT_FALSE(controller->playButton->isEnabled());
    // The instrument was obtained before the sequencer failed, yet it is not kept: wiring takes
    // both units or neither.
    EXPECT_FALSE(controller->avInstrument);
    EXPECT_FALSE(controller->engine.isRunning());
    EXPECT_FALSE(controller->auViewController);
    EXPECT_FALSE(controller->instrumentVC);
}

TEST_F(HostController, APlugInOfAnotherClassGetsNoEditorAndLeavesPlayDisabled) {
    auto s = services();
    // Hands out a working sequencer unit where an instrument is expected. The request itself
    // succeeds, so the state below is wired, but instrumentUnit stays empty, and with it the
    // driver, the play button and the instrument's editor.
    s.instrumentFactory = [](const plugin::AudioComponentDescription&,
                             plugin::AudioComponentInstantiationOptions o) {
        return plugin::Result<std::shared_ptr<plugin::AUAudioUnit>>(
            sequencer::WendlethornSequencerAudioUnit::create(
                sequencer::kSequencerComponentDescription, o));
    };
    createController(s);
    EXPECT_EQ(controller->wiringState(), State::wired);
    EXPECT_FALSE(controller->instrumentUnit);
    EXPECT_FALSE(controller->driver);
    EXPECT_FALSE(controller->playButton->isEnabled());
    EXPECT_FALSE(controller->instrumentVC);
    EXPECT_TRUE(controller->auViewController);
}

TEST_F(HostController, TheHelpButtonOpensTheHelpWindowOnItsFirstPage) {
    createController();
    controller->show();
    // Checked after show(), so the help window seen below comes from the click.
    EXPECT_FALSE(controller->helpWindowController);
    QTest::mouseClick(controller->helpButton, Qt::LeftButton);
    ASSERT_TRUE(controller->helpWindowController);
    EXPECT_TRUE(controller->helpWindowController->window()->isVisible());
    EXPECT_EQ(controller->helpWindowController->segmented->currentIndex(), 0);
    controller->helpWindowController->window()->hide();
}

// Records, whenever a window other than the host's is shown, whether the first-run flag was
// already stored at that moment.
class ShowWatcher : public QObject {
public:
    explicit ShowWatcher(QWidget* host) : host_(host) {}
    std::vector<bool> flagAtShow;

protected:
    // Installed on the application, the filter sees events for all objects of the main thread, so
    // non-widgets, child widgets and the host window are sorted out first.
    bool eventFilter(QObject* watched, QEvent* event) override {
        auto* widget = qobject_cast<QWidget*>(watched);
        if (event->type() == QEvent::Show && widget != nullptr && widget->isWindow() &&
            widget != host_) {
            // The filter runs before the widget handles its show event, so the flag is read at the
            // moment of showing.
            flagAtShow.push_back(hasShownHelpFlag());
        }
        // Returning false lets the event go on to its receiver; true would swallow it.
        return false;
    }

private:
    // Not owned, and used just for comparing addresses.
    QWidget* host_;
};

TEST_F(HostController, HelpOpensByItselfOnlyOnTheFirstLaunchWithTheFlagStoredFirst) {
    setHasShownHelpFlag(false);
    {
        // Removing the key restores a true first launch, where the flag is missing and not merely
        // false. The inner block ends the QSettings object, which writes the change out before the
        // controller is created.
        QSettings settings = host::userDefaults();
        settings.remove(QString::fromLatin1(kHasShownHelpKey));
    }
    createController();
    ShowWatcher watcher(controller.get());
    qApp->installEventFilter(&watcher);
    controller->show();
    ASSERT_TRUE(QTest::qWaitFor([this] { return controller->helpWindowController != nullptr; }));
    qApp->removeEventFilter(&watcher);

    ASSERT_TRUE(controller->helpWindowController);
    EXPECT_TRUE(controller->helpWindowController->window()->isVisible());
    EXPECT_EQ(controller->helpWindowController->segmented->currentIndex(), 0);
    EXPECT_TRUE(hasShownHelpFlag());
    // Fatal, because front() on an empty vector is undefined.
    ASSERT_FALSE(watcher.flagAtShow.empty());
    EXPECT_TRUE(watcher.flagAtShow.front());

    // Closing it unread and launching again: it stays closed.
    controller->helpWindowController->window()->close();
    // The first controller is gone before the second is built, as in a real relaunch; what carries
    // over is the stored flag.
    controller.reset();
    createController();
    controller->show();
    controller->hide();
    controller->show();
    // Help may open from the event loop after show() has returned, so the loop runs for a while
    // before its absence is checked.
    QTest::qWait(50);
    EXPECT_FALSE(controller->helpWindowController);
}

} // namespace
} // namespace wendlethorn::test
