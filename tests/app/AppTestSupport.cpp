// The host window test fixture.
#include "AppTestSupport.h"

#include "host/app/StudioControls.h"
#include "host/app/UserDefaults.h"

#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QSettings>
#include <QTest>
#include <QTimer>

#include <cmath>

namespace wendlethorn::test {

// Drives the host window in tests with real mouse and key events, while the user's data and
// settings stay in a temporary directory. SetUp moves those folders first; createController or
// launchWired then builds the host from services() and runs the event loop until the wiring has
// settled. The click helpers aim at positions the widgets report, so the host must be up by then.
// TearDown destroys the host while the fixture's registry and prompt answers still exist, because
// the services point at both.
QString shownText(const QString& title) {
    QString shown;
    for (qsizetype i = 0; i < title.size(); ++i) {
        // The character after a marker is appended unexamined, so "A&&B" gives "A&B". A "&" at the
        // very end has nothing after it and is kept.
        if (title[i] == QLatin1Char('&') && i + 1 < title.size()) {
            ++i;
        }
        shown += title[i];
    }
    return shown;
}

void useTemporaryUserFolders(const QTemporaryDir& dir) {
    qputenv("XDG_DATA_HOME", (dir.path() + QStringLiteral("/data")).toUtf8());
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope,
                       dir.path() + QStringLiteral("/config"));
}

void clickGridNode(host::HostViewController& host, std::int64_t row, std::int64_t col) {
    editors::PatternView* view = host.auViewController->patternView();
    // The node's centre is relative to the view's origin, which is added to get widget
    // coordinates. The result is dereferenced as it comes, so row and col must name a node on the
    // grid.
    const QPointF p = *view->nodeCenter(row, col) + view->viewOrigin();
    QTest::mouseClick(
        view, Qt::LeftButton, Qt::NoModifier,
        QPoint(static_cast<int>(std::lround(p.x())), static_cast<int>(std::lround(p.y()))));
}

void typeTempo(host::HostViewController& host, const QString& text) {
    QLineEdit* field = host.tempoField;
    field->setFocus();
    // Select all first, so that the first key replaces the old tempo instead of adding digits to
    // it.
    QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(field, text);
    QTest::keyClick(field, Qt::Key_Return);
}

bool hasShownHelpFlag() {
    return host::userDefaults().value(QString::fromLatin1(kHasShownHelpKey), false).toBool();
}

void setHasShownHelpFlag(bool value) {
    QSettings settings = host::userDefaults();
    settings.setValue(QString::fromLatin1(kHasShownHelpKey), value);
    // Written out at once, so that settings objects made later read the new value.
    settings.sync();
}

void HostFixture::SetUp() {
    // An invalid QTemporaryDir has an empty path, and the folders below would become "/data" and
    // "/config".
    ASSERT_TRUE(temp.isValid());
    useTemporaryUserFolders(temp);
    // Must follow the redirection above, or the flag would go to the user's own settings.
    setHasShownHelpFlag(true);
}

void HostFixture::TearDown() {
    // Left to the destructor, the controller would outlive promptAnswers, which is declared after
    // it and which the prompt reads through `this`.
    controller.reset();
}

host::HostServices HostFixture::services() {
    host::HostServices s;
    s.registry = &registry;
    s.engineOptions.apis = {};
    s.presetNamePrompt = [this](QWidget*, const QString& start) -> std::optional<QString> {
        lastPromptStart = start;
        // With no answers left the prompt counts as cancelled; the suggested name is recorded
        // either way.
        if (promptAnswers.empty()) {
            return std::nullopt;
        }
        const QString answer = promptAnswers.front();
        promptAnswers.pop_front();
        if (answer.isNull()) {
            return std::nullopt;
        }
        return answer;
    };
    return s;
}

void HostFixture::createController(host::HostServices s) {
    using State = host::HostViewController::WiringState;
    controller = std::make_unique<host::HostViewController>(std::move(s));
    ASSERT_TRUE(QTest::qWaitFor(
        [this] {
            const State state = controller->wiringState();
            return state == State::wired || state == State::failed;
        },
        10000));
}

void AppFixture::TearDown() {
    delegate.reset();
    HostFixture::TearDown();
}

void AppFixture::launchWired(host::HostServices s) {
    testing::internal::CaptureStdout();
    delegate = std::make_unique<host::AppDelegate>(std::move(s));
    delegate->applicationDidFinishLaunching();
    const bool shown = QTest::qWaitForWindowExposed(delegate->window.get());
    const bool wired =
        shown && QTest::qWaitFor([this] {
            return delegate->hostVC->wiringState() == host::HostViewController::WiringState::wired;
        });
    (void)testing::internal::GetCapturedStdout();
    // Checked only after the capture has ended: a failed ASSERT_ returns at once and would leave
    // standard output captured for the next test.
    ASSERT_TRUE(shown) << "the window never showed";
    ASSERT_TRUE(wired) << "the plug-ins were never wired";
}

QString HostFixture::presetsFolder() const {
    return temp.path() + QStringLiteral("/data/Wendlethorn/Presets");
}

void clickMidiMenuItem(host::AppDelegate& app, QAction* item) {
    QMenuBar* bar = app.window->menuBar();
    QMenu* midi = app.hostVC->studioControls->midiMenu();
    QTest::mouseClick(bar, Qt::LeftButton, {}, bar->actionGeometry(midi->menuAction()).center());
    ASSERT_TRUE(QTest::qWaitFor([midi] { return midi->isVisible(); }, 2000));
    QTest::mouseClick(midi, Qt::LeftButton, {}, midi->actionGeometry(item).center());
    ASSERT_TRUE(QTest::qWaitFor([midi] { return !midi->isVisible(); }, 2000));
}

bool chooseWithTheMouse(QWidget* opener, const QString& shown, QPoint at) {
    bool clicked = false;
    bool gaveUp = false;
    QTimer poll;
    poll.setInterval(10);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        // No menu is up yet: try again at the next tick.
        if (menu == nullptr) {
            return;
        }
        // Stopped before the click, so that events handled during it cannot run this search again.
        poll.stop();
        for (QAction* a : menu->actions()) {
            if (a->isVisible() && !a->isSeparator() && a->text() == shown) {
                QTest::mouseClick(menu, Qt::LeftButton, Qt::NoModifier,
                                  menu->actionGeometry(a).center());
                clicked = true;
                return;
            }
        }
        gaveUp = true;
        // Closing the menu ends its event loop, if it runs one; otherwise the click on the opener
        // would never return.
        menu->close();
    });
    poll.start();
    // A null `at` makes QTest click the middle of the widget.
    QTest::mouseClick(opener, Qt::LeftButton, Qt::NoModifier, at);
    // A menu bar's menu does not block: wait for the scripted click.
    (void)QTest::qWaitFor([&] { return clicked || gaveUp; }, 2000);
    poll.stop();
    EXPECT_TRUE(clicked) << shown.toStdString();
    return clicked;
}

} // namespace wendlethorn::test
