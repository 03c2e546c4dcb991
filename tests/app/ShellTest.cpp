// The program's shell: the main window and its menus.
#include "AppTestSupport.h"

#include "host/app/AppDelegate.h"

#include <QAction>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QTabBar>
#include <QTest>

namespace wendlethorn::test {
namespace {

// Checks the main window's size limits, the menu bar's titles and shortcuts, and what a few menu
// items do in a launched program. Each test begins with launchWired(), because menu() and the
// checks read the window and hostVC through the fixture's delegate. Menu items are found as
// QActions and triggered directly, without mouse clicks.
class Shell : public AppFixture {
protected:
    // Compares the title as shownText() gives it, so a caller passes "Edit" although the action's
    // raw text is "&Edit". Returns null when no title matches.
    [[nodiscard]] QMenu* menu(const QString& title) const {
        for (QAction* a : delegate->window->menuBar()->actions()) {
            if (shownText(a->text()) == title) {
                return a->menu();
            }
        }
        return nullptr;
    }
};

TEST_F(Shell, TheWindowOpensAt880By604AndCannotShrinkBelow480By404) {
    launchWired();
    QMainWindow& window = *delegate->window;
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Wendlethorn"));
    EXPECT_EQ(window.centralWidget(), delegate->hostVC);
    EXPECT_EQ(delegate->hostVC->size(), QSize(880, 604));
    EXPECT_TRUE(window.isVisible());

    // Asks for far less than the minimum, then lets the event loop run for 10 ms so the resize can
    // settle. The limits are checked on the central widget, since the window's own height also
    // covers the menu bar.
    window.resize(100, 100);
    QTest::qWait(10);
    EXPECT_GE(delegate->hostVC->width(), 480);
    EXPECT_GE(delegate->hostVC->height(), 404);
}

TEST_F(Shell, TheMenusCarryTheirTitlesAndControlKeys) {
    launchWired();
    // Flattens a menu to one string per action, so order, separators and shortcuts are compared in
    // one go: Cut becomes "Cut|Ctrl+X", and an item without a shortcut ends at the bar, as "About
    // Wendlethorn|" does.
    const auto entries = [](QMenu* m) {
        QStringList list;
        for (QAction* a : m->actions()) {
            list << (a->isSeparator() ? QStringLiteral("---")
                                      : a->text() + QLatin1Char('|') +
                                            a->shortcut().toString(QKeySequence::PortableText));
        }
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

TEST_F(Shell, EveryMenuTitleCarriesItsOwnMnemonic) {
    launchWired();
    QStringList titles;
    QList<QKeySequence> mnemonics;
    for (QAction* a : delegate->window->menuBar()->actions()) {
        titles << a->text();
        const QKeySequence key = QKeySequence::mnemonic(a->text());
        EXPECT_FALSE(key.isEmpty()) << a->text().toStdString();
        // Two titles sharing a letter would give the same sequence: "&File" gives Alt+F, and
        // "M&IDI" gives Alt+I.
        EXPECT_FALSE(mnemonics.contains(key)) << a->text().toStdString();
        mnemonics << key;
    }
    EXPECT_EQ(titles, (QStringList{QStringLiteral("&Wendlethorn"), QStringLiteral("&File"),
                                   QStringLiteral("&Edit"), QStringLiteral("M&IDI"),
                                   QStringLiteral("&Pattern")}));
}

TEST_F(Shell, AboutOpensTheHelpWindowOnItsFirstPage) {
    launchWired();
    menu(QStringLiteral("Wendlethorn"))->actions().front()->trigger();
    auto& help = delegate->hostVC->helpWindowController;
    ASSERT_TRUE(help);
    EXPECT_TRUE(help->window()->isVisible());
    EXPECT_EQ(help->segmented->currentIndex(), 0);
    help->window()->hide();
}

TEST_F(Shell, EditItemsActOnTheFocusedTextField) {
    launchWired();
    QLineEdit* field = delegate->hostVC->tempoField;
    delegate->window->activateWindow();
    field->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([field] { return field->hasFocus(); }));
    // Drops any selection that taking the focus made, so the selected text below has to come from
    // the menu item.
    field->deselect();
    // Relies on Select All being the last entry of the Edit menu.
    QAction* selectAll = menu(QStringLiteral("Edit"))->actions().last();
    selectAll->trigger();
    EXPECT_EQ(field->selectedText(), QStringLiteral("120"));
}

} // namespace
} // namespace wendlethorn::test
