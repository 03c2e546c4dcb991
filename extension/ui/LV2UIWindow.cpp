// Embedding, the window of its own and the Qt events of an LV2 UI.
#include "extension/ui/LV2UIWindow.h"

#include "extension/LV2Features.h"
#include "extension/ui/UIApplication.h"

#include <QApplication>
#include <QWidget>
#include <QWindow>

namespace wendlethorn::extension {

// Places an editor it does not own in the host's window or in one of its own, and holds the Qt
// application meanwhile. place comes first, as resize, show and hide return 1 until it has set the
// editor. Whether a host window was found there decides later if show opens a separate window,
// whose closing idle then reports.
LV2UIWindow::LV2UIWindow() : ownsApplication_(acquireUIApplication()) {}

LV2UIWindow::~LV2UIWindow() {
    // The embedded editor's native window is a child of this one and would be deleted with it.
    hostWindow_.reset();
    releaseUIApplication();
}

void LV2UIWindow::place(QWidget& editor, QSize size, const QString& title, LV2UI_Widget* widget,
                        const LV2_Feature* const* features) {
    editor_ = &editor;
    title_ = title;
    editor.resize(size);
    const auto parent = reinterpret_cast<WId>(findFeature(features, LV2_UI__parent));
    // The feature's pointer value is itself the window id, not an address to read from.
    if (parent != 0) {
        hostWindow_.reset(QWindow::fromWinId(parent));
        // Called for its effect: it creates the native window, without which windowHandle() would
        // be null.
        editor.winId();
        editor.windowHandle()->setParent(hostWindow_.get());
        editor.show();
    }
    if (widget != nullptr) {
        *widget = reinterpret_cast<LV2UI_Widget>(editor.winId());
    }
    if (const auto* hostResize =
            static_cast<const LV2UI_Resize*>(findFeature(features, LV2_UI__resize));
        hostResize != nullptr && hostResize->ui_resize != nullptr) {
        hostResize->ui_resize(hostResize->handle, size.width(), size.height());
    }
}

int LV2UIWindow::idle() {
    // When the application is not ours, its owner runs the events.
    if (ownsApplication_) {
        QApplication::processEvents();
    }
    // After show(), a closed window is no longer visible, which gives 1; after hide() the flag is
    // clear, so the same invisibility gives 0.
    return shownAsWindow_ && editor_ != nullptr && !editor_->isVisible() ? 1 : 0;
}

int LV2UIWindow::resize(int width, int height) {
    if (width <= 0 || height <= 0 || editor_ == nullptr) {
        return 1;
    }
    editor_->resize(width, height);
    return 0;
}

int LV2UIWindow::show() {
    if (editor_ == nullptr) {
        return 1;
    }
    // An embedded editor never sets the flag, so its being invisible is not reported as closed.
    if (hostWindow_ == nullptr) {
        editor_->setWindowTitle(title_);
        shownAsWindow_ = true;
    }
    editor_->show();
    editor_->raise();
    return 0;
}

int LV2UIWindow::hide() {
    if (editor_ == nullptr) {
        return 1;
    }
    editor_->hide();
    shownAsWindow_ = false;
    return 0;
}

} // namespace wendlethorn::extension
