// The help window's keys.
#include "host/help/HelpWindowKeys.h"

#include "host/help/HelpWindowController.h"

#include <QAction>
#include <QKeySequence>
#include <QList>
#include <QTabBar>

#include <functional>

namespace wendlethorn::host {

namespace {

// A window-wide key for the help window: window shortcuts come before the focused widget's own
// use of the key, so a scrolling page does not take Page Up and Page Down for itself.
void addKeys(QWidget* window, const QList<QKeySequence>& keys, std::function<void()> act) {
    auto* action = new QAction(window);
    action->setShortcuts(keys);
    action->setShortcutContext(Qt::WindowShortcut);
    QObject::connect(action, &QAction::triggered, window, std::move(act));
    window->addAction(action);
}

} // namespace

void installHelpWindowKeys(HelpWindowController& help) {
    QWidget* window = help.window();
    addKeys(window, {QKeySequence(Qt::Key_Escape), QKeySequence(Qt::CTRL | Qt::Key_W)},
            [window] { window->close(); });
    // The first and the last page stay put: the keys do not wrap around.
    addKeys(window, {QKeySequence(Qt::Key_Left), QKeySequence(Qt::Key_PageUp)},
            [&help] { help.selectPage(help.segmented->currentIndex() - 1); });
    addKeys(window, {QKeySequence(Qt::Key_Right), QKeySequence(Qt::Key_PageDown)},
            [&help] { help.selectPage(help.segmented->currentIndex() + 1); });
}

} // namespace wendlethorn::host
