// Where an LV2 UI's editor lives: inside the host's parent window when the host embeds it, or
// in a window of its own that the host opens and closes through the show interface. Holds the
// Qt application for the UI's lifetime.
#pragma once

#include <lv2/ui/ui.h>

#include <QSize>
#include <QString>

#include <memory>

class QWidget;
class QWindow;

namespace wendlethorn::extension {

// UI thread only: every call comes from the host's UI thread.
class LV2UIWindow {
public:
    // Takes the host's Qt application, or creates one when the host has none.
    LV2UIWindow();
    // Lets go of the host's parent window, then of the application. The editor must be gone.
    ~LV2UIWindow();
    LV2UIWindow(const LV2UIWindow&) = delete;
    LV2UIWindow& operator=(const LV2UIWindow&) = delete;

    // Puts the editor (size in pixels) into the host's parent window when the features offer
    // one and shows it there; otherwise it stays hidden until show(). Reports its X11 window
    // through widget and asks the host to take the size. title names the window of its own.
    void place(QWidget& editor, QSize size, const QString& title, LV2UI_Widget* widget,
               const LV2_Feature* const* features);

    // The idle interface: runs the Qt events when the application is ours (made by any of our UI
    // libraries, so that every editor's idle runs the events of all); 1 once the window
    // of its own, opened by show(), was closed, else 0.
    int idle();
    // The host resized the UI (pixels); 1 for a size that is not positive.
    int resize(int width, int height);
    // The show interface: the editor as a window of its own (or shown in the parent).
    int show();
    int hide();

private:
    bool ownsApplication_ = false;
    bool shownAsWindow_ = false;
    QWidget* editor_ = nullptr;
    QString title_;
    std::unique_ptr<QWindow> hostWindow_;
};

} // namespace wendlethorn::extension
