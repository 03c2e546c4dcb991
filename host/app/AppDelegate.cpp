// The desktop program's shell.
#include "host/app/AppDelegate.h"

#include "editors/common/ResourceFiles.h"
#include "host/app/FileMenu.h"
#include "host/app/PatternMenu.h"

#include <QAction>
#include <QApplication>
#include <QEvent>
#include <QIcon>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QPalette>
#include <QPixmap>
#include <QScreen>
#include <QStyleFactory>
#include <QSvgRenderer>

namespace wendlethorn::host {

namespace {

// The application icon, drawn from its SVG at the sizes window managers ask for; an empty icon
// when the artwork is missing.
QIcon applicationIcon() {
    const QString path =
        editors::ResourceFiles::findFile(QStringLiteral("icons/app/wendlethorn.svg"));
    QSvgRenderer renderer(path);
    QIcon icon;
    // Both checks return the icon before any pixmap is added, so the caller gets a null icon
    // rather than a set of blank ones.
    if (path.isEmpty() || !renderer.isValid()) {
        return icon;
    }
    for (const int side : {16, 32, 48, 64, 128, 256}) {
        QPixmap pixmap(side, side);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        renderer.render(&painter);
        // The painter has to let go of the pixmap before the icon takes its copy.
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

// Edit commands go to whichever widget has the keyboard focus, when it answers them (text
// fields do); otherwise they do nothing.
void sendToFocusWidget(const char* method) {
    QWidget* focus = QApplication::focusWidget();
    if (focus == nullptr) {
        return;
    }
    // The meta-object looks methods up by full signature, "cut()" for "cut", while invokeMethod()
    // below takes the bare name. Looking first keeps Qt from printing a warning for widgets that
    // lack the method.
    const QByteArray signature = QByteArray(method) + "()";
    if (focus->metaObject()->indexOfMethod(signature.constData()) >= 0) {
        QMetaObject::invokeMethod(focus, method);
    }
}

} // namespace

// The services are only stored here; the controller that uses them is created in
// applicationDidFinishLaunching().
AppDelegate::AppDelegate(HostServices services) : services_(std::move(services)) {}

AppDelegate::~AppDelegate() = default;

// Runs before the controller and the window exist, so the actions connected here test those
// pointers when they fire. The bar has no parent yet and belongs to the caller. The application
// menu must stay first and Edit second, because the File menu is later inserted by position.
std::unique_ptr<QMenuBar> AppDelegate::buildMainMenu() {
    auto bar = std::make_unique<QMenuBar>();

    QMenu* app = bar->addMenu(QStringLiteral("&Wendlethorn"));
    connect(app->addAction(QStringLiteral("About Wendlethorn")), &QAction::triggered, this,
            &AppDelegate::showAbout);
    app->addSeparator();
    QAction* hide = app->addAction(QStringLiteral("Hide Wendlethorn"));
    hide->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_H));
    connect(hide, &QAction::triggered, this, [this] {
        if (window) {
            window->showMinimized();
        }
    });
    app->addSeparator();
    QAction* quit = app->addAction(QStringLiteral("Quit Wendlethorn"));
    quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    quit->setMenuRole(QAction::QuitRole);
    // Queued, so the quit runs from the event loop after the menu has finished handling the click.
    connect(quit, &QAction::triggered, qApp, &QCoreApplication::quit, Qt::QueuedConnection);

    QMenu* edit = bar->addMenu(QStringLiteral("&Edit"));
    // Undo and Redo step through the grid's edit history (a text field being edited takes its
    // own Ctrl+Z first); the other items go to the focused widget.
    undoItem_ = edit->addAction(QStringLiteral("Undo"));
    undoItem_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Z));
    connect(undoItem_, &QAction::triggered, this, &AppDelegate::undo);
    redoItem_ = edit->addAction(QStringLiteral("Redo"));
    redoItem_->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z));
    connect(redoItem_, &QAction::triggered, this, &AppDelegate::redo);
    // The controller is still null at this point, so both items start out disabled.
    updateUndoItems();
    edit->addSeparator();
    struct EditItem {
        const char* title;
        QKeySequence keys;
        const char* method;
    };
    const EditItem items[] = {
        {"Cut", QKeySequence(Qt::CTRL | Qt::Key_X), "cut"},
        {"Copy", QKeySequence(Qt::CTRL | Qt::Key_C), "copy"},
        {"Paste", QKeySequence(Qt::CTRL | Qt::Key_V), "paste"},
        {"Select All", QKeySequence(Qt::CTRL | Qt::Key_A), "selectAll"},
    };
    for (const EditItem& item : items) {
        QAction* action = edit->addAction(QString::fromLatin1(item.title));
        action->setShortcut(item.keys);
        // The lambda outlives the items array, so it captures the pointer itself; the string
        // literal it points to lasts as long as the program.
        const char* method = item.method;
        connect(action, &QAction::triggered, this, [method] { sendToFocusWidget(method); });
    }
    return bar;
}

// The order matters: the menu bar comes first, then the controller, whose own menus are added to
// that bar, and last the window, which takes over both.
void AppDelegate::applicationDidFinishLaunching() {
    std::unique_ptr<QMenuBar> mainMenu = buildMainMenu();
    // Created without a parent; the window becomes its owner at setCentralWidget() below.
    hostVC = new HostViewController(services_);
    // Position 1 is the Edit menu at this point, so File lands between the application menu and
    // Edit.
    mainMenu->insertMenu(mainMenu->actions().value(1), hostVC->fileMenu->menu());
    // From here on a change in the grid's history refreshes Undo and Redo; until the first such
    // change they keep the disabled state set while the menu was built.
    connect(hostVC, &HostViewController::gridHistoryChanged, this, &AppDelegate::updateUndoItems);
    mainMenu->addMenu(hostVC->studioControls->midiMenu());
    mainMenu->addMenu(hostVC->patternMenu->menu());

    window = std::make_unique<QMainWindow>();
    window->setWindowTitle(QStringLiteral("Wendlethorn"));
    window->setWindowIcon(applicationIcon());
    // The window takes ownership of the bar, so the unique_ptr has to give it up or it would be
    // deleted twice.
    window->setMenuBar(mainMenu.release());
    hostVC->setMinimumSize(kMinimumContentWidth, kMinimumContentHeight);
    window->setCentralWidget(hostVC);
    // Lets eventFilter() see the window's close event without a QMainWindow subclass.
    window->installEventFilter(this);
    // The menu bar takes its height from the window, so it is added on top to leave the content
    // its full initial height.
    window->resize(HostViewController::kInitialWidth,
                   HostViewController::kInitialHeight + window->menuBar()->sizeHint().height());
    // Centres the window in the part of the screen that panels and docks leave free, before it is
    // first shown, so it does not jump.
    if (const QScreen* screen = window->screen()) {
        QRect frame = window->frameGeometry();
        frame.moveCenter(screen->availableGeometry().center());
        window->move(frame.topLeft());
    }
    window->show();
    window->raise();
    window->activateWindow();
}

bool AppDelegate::eventFilter(QObject* watched, QEvent* event) {
    // The filter sees the close event before the window does. Queuing the quit lets that event be
    // delivered first, and the call below passes it on rather than swallowing it.
    if (window && watched == window.get() && event->type() == QEvent::Close) {
        // The help window alone would keep the music playing with nothing left to stop it.
        QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection);
    }
    return QObject::eventFilter(watched, event);
}

void AppDelegate::showAbout() {
    if (hostVC != nullptr) {
        hostVC->showHelp(0);
    }
}

void AppDelegate::undo() {
    if (hostVC != nullptr) {
        hostVC->undoTapped();
    }
}

void AppDelegate::redo() {
    if (hostVC != nullptr) {
        hostVC->redoTapped();
    }
}

// Called once while the menu is built and then on each gridHistoryChanged, so it has to cope with
// a null controller, which counts as nothing to undo or redo.
void AppDelegate::updateUndoItems() {
    if (undoItem_ != nullptr) {
        undoItem_->setEnabled(hostVC != nullptr && hostVC->canUndo());
    }
    if (redoItem_ != nullptr) {
        redoItem_->setEnabled(hostVC != nullptr && hostVC->canRedo());
    }
}

void AppDelegate::applyDarkAppearance() {
    // The style goes in first and the palette last, so the dark colours are applied on top of the
    // style. QApplication takes ownership of the style object.
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    QPalette dark;
    const QColor window(45, 45, 45);
    const QColor base(30, 30, 30);
    const QColor text(235, 235, 235);
    const QColor disabled(127, 127, 127);
    dark.setColor(QPalette::Window, window);
    dark.setColor(QPalette::WindowText, text);
    dark.setColor(QPalette::Base, base);
    dark.setColor(QPalette::AlternateBase, window);
    dark.setColor(QPalette::ToolTipBase, base);
    dark.setColor(QPalette::ToolTipText, text);
    dark.setColor(QPalette::Text, text);
    dark.setColor(QPalette::Button, window);
    dark.setColor(QPalette::ButtonText, text);
    dark.setColor(QPalette::BrightText, Qt::red);
    dark.setColor(QPalette::Link, QColor(42, 130, 218));
    dark.setColor(QPalette::Highlight, QColor(42, 130, 218));
    dark.setColor(QPalette::HighlightedText, Qt::black);
    dark.setColor(QPalette::PlaceholderText, disabled);
    // The setColor() calls above, which name no group, fill the active, inactive and disabled
    // groups alike. This loop must therefore follow them, or the grey for disabled text would be
    // overwritten.
    for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
        dark.setColor(QPalette::Disabled, role, disabled);
    }
    QApplication::setPalette(dark);
}

} // namespace wendlethorn::host
