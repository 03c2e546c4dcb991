// The help window, which is also the About box: a segmented control over four pages.
#pragma once

#include <QColor>
#include <QString>
#include <QWidget>

#include <memory>
#include <vector>

class QTabBar;

namespace wendlethorn::host {

class AutoLayoutBlockerView;

// Owns the help window. The window is built once and only hidden when closed; the owner keeps
// the controller for the rest of the run (see showHelp). Main thread only.
class HelpWindowController {
public:
    // Content size the window opens at, and the smallest it can be made, in points.
    static constexpr int kContentWidth = 760;
    static constexpr int kContentHeight = 640;
    static constexpr int kMinContentWidth = 480;
    static constexpr int kMinContentHeight = 380;

    HelpWindowController();
    ~HelpWindowController();
    HelpWindowController(const HelpWindowController&) = delete;
    HelpWindowController& operator=(const HelpWindowController&) = delete;

    const QColor textColor = QColor::fromRgbF(1, 1, 1, 1);
    const QColor dimColor = QColor::fromRgbF(1, 1, 1, 0.55F);
    const QColor accentColor = QColor::fromRgbF(1, 1, 1, 0.22F);

    // Built with the content; owned by the window.
    QTabBar* segmented = nullptr;
    QWidget* pageContainer = nullptr;
    // Page views in segment order; index 0 is the About page.
    std::vector<QWidget*> pages;

    [[nodiscard]] QWidget* window() const { return window_.get(); }

    // Shows the window; a window that was hidden is centred on the screen first. A window that
    // is already visible stays where it is.
    void showWindow();
    // Shows page `index` and hides the others; an index outside the pages does nothing.
    void selectPage(int index);
    // The segmented control's action.
    void segmentChanged(int index);

private:
    void windowSetUp();
    void buildContent();
    void layoutContent();

    std::unique_ptr<QWidget> window_;
    AutoLayoutBlockerView* contentView = nullptr;
};

// "v" + short version + " (" + build version + ")", with "?" for a missing string.
[[nodiscard]] QString helpVersionLine(const QString& shortVersion, const QString& buildVersion);

// Opens the help window at `pageIndex`: creates the controller on first use, shows the window,
// selects the page and brings the window to the front. The help button, the About menu item
// and the first launch call this with 0.
void showHelp(std::unique_ptr<HelpWindowController>& controller, int pageIndex);

} // namespace wendlethorn::host
