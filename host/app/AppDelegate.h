// The desktop program's shell: the menu bar and the one main window around HostViewController.
#pragma once

#include "host/app/HostViewController.h"

#include <QMainWindow>
#include <QObject>

#include <memory>

class QAction;
class QMenuBar;

namespace wendlethorn::host {

// Main thread only. Owns the main window (and through it the controller) for the life of the
// process.
class AppDelegate : public QObject {
    Q_OBJECT

public:
    static constexpr int kMinimumContentWidth = 480;
    static constexpr int kMinimumContentHeight = 404;

    explicit AppDelegate(HostServices services = {});
    ~AppDelegate() override;

    std::unique_ptr<QMainWindow> window;
    // The window's content; owned by the window.
    HostViewController* hostVC = nullptr;

    // Builds the menus and the window, shows it and brings it to the front.
    void applicationDidFinishLaunching();
    // The About item: the help window at its first page.
    void showAbout();
    // The Edit menu's Undo and Redo: a step back or forward in the grid's edit history.
    void undo();
    void redo();

    // The Fusion style with a dark palette, for the whole application.
    static void applyDarkAppearance();

protected:
    // Closing the main window quits the program, whatever other window is open.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    [[nodiscard]] std::unique_ptr<QMenuBar> buildMainMenu();

    // Enables Undo and Redo exactly when the grid's history has a step for them.
    void updateUndoItems();

    HostServices services_;
    QAction* undoItem_ = nullptr;
    QAction* redoItem_ = nullptr;
};

} // namespace wendlethorn::host
