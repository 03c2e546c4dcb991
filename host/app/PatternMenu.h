// The desktop program's "Pattern" menu: "Lock Pattern" (every play-through the same), "New
// Seed" with the seed's code beside it, and "Copy Pattern" / "Paste Pattern" as one line of text
// on the clipboard.
#pragma once

#include <QMessageBox>
#include <QObject>
#include <QPointer>

#include <cstdint>
#include <functional>
#include <memory>

class QAction;
class QMenu;

namespace wendlethorn::host {

class HostViewController;

// Main thread only. Owned by the controller (a child QObject); the menu is owned here and shown
// by the application's menu bar. The lock, the seed and a paste are grid edits: each is one step
// of the grid's undo history.
class PatternMenu : public QObject {
    Q_OBJECT

public:
    explicit PatternMenu(HostViewController& host);
    ~PatternMenu() override;

    [[nodiscard]] QMenu* menu() const noexcept { return menu_.get(); }
    QAction* lockItem = nullptr;    // "Lock Pattern", checked while locked
    QAction* newSeedItem = nullptr; // "New Seed"
    QAction* seedItem = nullptr;    // "Seed " and the seed's code; shows, does nothing
    QAction* copyItem = nullptr;    // "Copy Pattern"
    QAction* pasteItem = nullptr;   // "Paste Pattern"

    // Where new seeds come from; the default draws from the system's random device.
    std::function<std::uint64_t()> seedSource;

    // Locking restarts the pattern from the top, so that what plays is the locked pattern;
    // unlocking lets it play on.
    void setLocked(bool locked);
    // A seed from seedSource; while locked the pattern restarts with it.
    void newSeed();
    // The grid, settings, lock, seed and tempo to the clipboard as one line.
    void copyPattern();
    // The clipboard's line to the grid, settings, lock, seed and tempo, as a preset load is
    // (the pattern restarts, the preset name goes); anything else is refused with a message.
    void pastePattern();
    // Shows the engine's lock and seed in the items (after undo, redo, preset loads).
    void showPatternLock();

    // The message box a refused paste opened, while it is open.
    QPointer<QMessageBox> messageBox;

private:
    HostViewController& host_;
    std::unique_ptr<QMenu> menu_;
};

} // namespace wendlethorn::host
