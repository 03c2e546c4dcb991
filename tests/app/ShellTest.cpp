// The program's shell: the main window and its menus.
#include "AppTestSupport.h"

#include "host/AppDelegate.h"

#include <QAction>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QTabBar>
#include <QTest>

namespace wendlethorn::test {
namespace {

class Shell : public HostFixture {
protected:
    void launch() {
        auto s = services();
        delegate = std::make_unique<host::AppDelegate>(s);
        delegate->applicationDidFinishLaunching();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(delegate->window.get()));
        ASSERT_TRUE(QTest::qWaitFor([this] {
            return delegate->hostVC->wiringState() == host::HostViewController::WiringState::wired;
        }));
    }

    void TearDown() override {
        delegate.reset();
        HostFixture::TearDown();
    }

    [[nodiscard]] QMenu* menu(const QString& title) const {
        for (QAction* a : delegate->window->menuBar()->actions())
            if (a->text() == title)
                return a->menu();
        return nullptr;
    }

    std::unique_ptr<host::AppDelegate> delegate;
};

TEST_F(Shell, TheWindowOpensAt880By604AndCannotShrinkBelow480By404) {
    testing::internal::CaptureStdout();
    launch();
    (void)testing::internal::GetCapturedStdout();
    QMainWindow& window = *delegate->window;
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Wendlethorn"));
    EXPECT_EQ(window.centralWidget(), delegate->hostVC);
    EXPECT_EQ(delegate->hostVC->size(), QSize(880, 604));
    EXPECT_TRUE(window.isVisible());

    window.resize(100, 100);
    QTest::qWait(10);
    EXPECT_GE(delegate->hostVC->width(), 480);
    EXPECT_GE(delegate->hostVC->height(), 404);
}

TEST_F(Shell, TheMenusCarryTheirTitlesAndControlKeys) {
    testing::internal::CaptureStdout();
    launch();
    (void)testing::internal::GetCapturedStdout();
    const auto entries = [](QMenu* m) {
        QStringList list;
        for (QAction* a : m->actions())
            list << (a->isSeparator() ? QStringLiteral("---")
                                      : a->text() + QLatin1Char('|') +
                                            a->shortcut().toString(QKeySequence::PortableText));
        return list;
    };
    ASSERT_NE(menu(QStringLiteral("Wendlethorn")), nullptr);
    EXPECT_EQ(entries(menu(QStringLiteral("Wendlethorn"))),
              (QStringList{QStringLiteral("About Wendlethorn|"), QStringLiteral("---"),
                           QStringLiteral("Hide Wendlethorn|Ctrl+H"), QStringLiteral("---"),
                           QStringLiteral("Quit Wendlethorn|Ctrl+Q")}));
    ASSERT_NE(menu(QStringLiteral("Edit")), nullptr);
    EXPECT_EQ(entries(menu(QStringLiteral("Edit"))),
              (QStringList{QStringLiteral("Undo|Ctrl+Z"), QStringLiteral("Redo|Ctrl+Shift+Z"),
                           QStringLiteral("---"), QStringLiteral("Cut|Ctrl+X"),
                           QStringLiteral("Copy|Ctrl+C"), QStringLiteral("Paste|Ctrl+V"),
                           QStringLiteral("Select All|Ctrl+A")}));
}

TEST_F(Shell, AboutOpensTheHelpWindowOnItsFirstPage) {
    testing::internal::CaptureStdout();
    launch();
    (void)testing::internal::GetCapturedStdout();
    menu(QStringLiteral("Wendlethorn"))->actions().front()->trigger();
    auto& help = delegate->hostVC->helpWindowController;
    ASSERT_TRUE(help);
    EXPECT_TRUE(help->window()->isVisible());
    EXPECT_EQ(help->segmented->currentIndex(), 0);
    help->window()->hide();
}

TEST_F(Shell, EditItemsActOnTheFocusedTextField) {
    testing::internal::CaptureStdout();
    launch();
    (void)testing::internal::GetCapturedStdout();
    QLineEdit* field = delegate->hostVC->tempoField;
    delegate->window->activateWindow();
    field->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([field] { return field->hasFocus(); }));
    field->deselect();
    QAction* selectAll = menu(QStringLiteral("Edit"))->actions().last();
    selectAll->trigger();
    EXPECT_EQ(field->selectedText(), QStringLiteral("120"));
}

} // namespace
} // namespace wendlethorn::test
